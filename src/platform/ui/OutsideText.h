#pragma once

#include <QString>

class QLabel;
class QMessageBox;

// Words from outside (a server's, an author's, a workspace's) in widgets: shown as the very text
// they are, never taken for markup, whatever they look like. Qt's labels, message boxes and tool
// tips guess rich text from the text itself; everything that shows outside words goes through here.
namespace OutsideText {

// From now on `label` shows its text literally.
void makePlain(QLabel *label);

// Sets the main and informative text of `box`, both shown literally (a message box gives its text
// format to the main text only, and makes its informative label on first use).
void setPlainTexts(QMessageBox *box, const QString &text, const QString &informativeText = {});

// A tool tip (widget or item role) that shows `text` literally: a tool tip that looks like markup
// is otherwise drawn as rich text, images and all. Empty for empty text, so no tip shows.
QString toolTip(const QString &text);

// A window title that shows `text` literally: Qt takes "[*]" in a title for the place of the
// modified marker and drops it; doubled, it shows as itself.
QString windowTitle(const QString &text);

} // namespace OutsideText
