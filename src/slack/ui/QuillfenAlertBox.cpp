/*
 * Shows warnings and sheets without blocking: present picks the window and show builds the box,
 * while beginSheet handles a ready-made widget.
 */
#include "QuillfenAlertBox.h"

#include "OutsideText.h"

#include <QApplication>
#include <QMessageBox>

void QuillfenAlertBox::present(const QuillfenAlert &alert)
{
    QWidget *keyWindow =
        alert.presentation == QuillfenAlert::Presentation::sheetOnKeyWindow ? QApplication::activeWindow() : nullptr;
    show(alert.message, alert.informativeText, keyWindow);
}

QMessageBox *QuillfenAlertBox::show(const QString &message, const QString &informativeText, QWidget *window)
{
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quillfen"), QString(), QMessageBox::Ok, window);
    OutsideText::setPlainTexts(box, message, informativeText);
    // The box deletes itself on closing, so a caller must not hold on to the returned pointer
    // beyond that.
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

void QuillfenAlertBox::beginSheet(QWidget *sheet, QWidget *parent)
{
    if (parent != nullptr) {
        // The flags are passed along because setParent without them would turn the sheet into an
        // embedded child. Reparenting also hides it, so show has to follow.
        sheet->setParent(parent->window(), sheet->windowFlags());
        sheet->setWindowModality(Qt::WindowModal);
    }
    sheet->show();
    sheet->raise();
    sheet->activateWindow();
}
