#pragma once

#include "RichText.h"

#include <QColor>
#include <QStringView>

#include <optional>

// The formatting codes IRC clients put in message text, read into rich text: bold (0x02), italic
// (0x1D), underline (0x1F), strike-through (0x1E) and monospace (0x11) become the runs' font,
// colours (0x03 with one or two digits for the foreground and optionally a comma and one or two
// for the background, or 0x04 with six hex digits each) their text colour, reverse (0x16) swaps the
// two colours, and 0x0F ends all of it. The codes and their digits never reach the text, and
// neither does any other control character (a tab becomes a space). The words themselves are only
// ever text: nothing in them is read as markup. Any thread.
namespace IrcFormatting {

RichText richText(QStringView text);

// The colour of a colour code's number: the sixteen classic colours and the 83 extended ones;
// none for 99 (the default colour) and for numbers out of range.
std::optional<QColor> paletteColor(int number);

} // namespace IrcFormatting
