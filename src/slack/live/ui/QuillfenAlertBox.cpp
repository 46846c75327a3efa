#include "QuillfenAlertBox.h"

#include <QApplication>
#include <QMessageBox>

void QuillfenAlertBox::present(const QuillfenAlert &alert)
{
    QWidget *keyWindow =
        alert.presentation == QuillfenAlert::Presentation::sheetOnKeyWindow ? QApplication::activeWindow() : nullptr;
    auto *box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Quillfen"), alert.message, QMessageBox::Ok, keyWindow);
    box->setInformativeText(alert.informativeText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (keyWindow != nullptr) {
        box->setWindowModality(Qt::WindowModal);
        box->open();
        return;
    }
    box->setWindowModality(Qt::ApplicationModal);
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    box->show();
    box->raise();
    box->activateWindow();
}
