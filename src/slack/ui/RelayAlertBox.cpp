#include "RelayAlertBox.h"

#include "OutsideText.h"

#include <QApplication>
#include <QMessageBox>

void RelayAlertBox::present(const RelayAlert &alert)
{
    QWidget *keyWindow =
        alert.presentation == RelayAlert::Presentation::sheetOnKeyWindow ? QApplication::activeWindow() : nullptr;
    show(alert.message, alert.informativeText, keyWindow);
}

QMessageBox *RelayAlertBox::show(const QString &message, const QString &informativeText, QWidget *window)
{
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quillfen"), QString(), QMessageBox::Ok, window);
    OutsideText::setPlainTexts(box, message, informativeText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (window != nullptr) {
        box->setWindowModality(Qt::WindowModal);
        box->open();
        return box;
    }
    box->setWindowModality(Qt::ApplicationModal);
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    box->show();
    box->raise();
    box->activateWindow();
    return box;
}

void RelayAlertBox::beginSheet(QWidget *sheet, QWidget *parent)
{
    if (parent != nullptr) {
        sheet->setParent(parent->window(), sheet->windowFlags());
        sheet->setWindowModality(Qt::WindowModal);
    }
    sheet->show();
    sheet->raise();
    sheet->activateWindow();
}
