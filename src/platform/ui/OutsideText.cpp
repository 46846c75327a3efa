/*
 * Switches Qt's markup guessing off where a widget has a text format, and escapes the text for
 * tool tips and window titles, which take only a string.
 */
#include "OutsideText.h"

#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>

namespace OutsideText {

void makePlain(QLabel *label)
{
    label->setTextFormat(Qt::PlainText);
    label->setOpenExternalLinks(false);
}

void setPlainTexts(QMessageBox *box, const QString &text, const QString &informativeText)
{
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    box->setInformativeText(informativeText);
    // Looked up last because setInformativeText creates this label; with an empty text there may
    // be none.
    if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"))) {
        makePlain(label);
    }
}

QString toolTip(const QString &text)
{
    if (text.isEmpty()) {
        return {};
    }
    // Always markup, escaped: the tool tip never guesses, and line breaks stay line breaks.
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

QString windowTitle(const QString &text)
{
    QString title = text;
    // Doubling is Qt's own escape: "a[*]b" becomes "a[*][*]b".
    return title.replace(QLatin1String("[*]"), QLatin1String("[*][*]"));
}

} // namespace OutsideText
