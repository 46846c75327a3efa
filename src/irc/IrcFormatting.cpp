#include "IrcFormatting.h"

#include <QFont>

#include <array>

namespace {

// 0-15 the classic colours, 16-98 the extended ones (six rows of twelve hues, then eleven greys).
constexpr std::array<QRgb, 99> Palette{
    0xffffff, 0x000000, 0x00007f, 0x009300, 0xff0000, 0x7f0000, 0x9c009c, 0xfc7f00, 0xffff00, 0x00fc00, 0x009393,
    0x00ffff, 0x0000fc, 0xff00ff, 0x7f7f7f, 0xd2d2d2, 0x470000, 0x472100, 0x474700, 0x324700, 0x004700, 0x00472c,
    0x004747, 0x002747, 0x000047, 0x2e0047, 0x470047, 0x47002a, 0x740000, 0x743a00, 0x747400, 0x517400, 0x007400,
    0x007449, 0x007474, 0x004074, 0x000074, 0x4b0074, 0x740074, 0x740045, 0xb50000, 0xb56300, 0xb5b500, 0x7db500,
    0x00b500, 0x00b571, 0x00b5b5, 0x0063b5, 0x0000b5, 0x7500b5, 0xb500b5, 0xb5006b, 0xff0000, 0xff8c00, 0xffff00,
    0xb2ff00, 0x00ff00, 0x00ffa0, 0x00ffff, 0x008cff, 0x0000ff, 0xa500ff, 0xff00ff, 0xff0098, 0xff5959, 0xffb459,
    0xffff71, 0xcfff60, 0x6fff6f, 0x65ffc9, 0x6dffff, 0x59b4ff, 0x5959ff, 0xc459ff, 0xff66ff, 0xff59bc, 0xff9c9c,
    0xffd39c, 0xffff9c, 0xe2ff9c, 0x9cff9c, 0x9cffdb, 0x9cffff, 0x9cd3ff, 0x9c9cff, 0xdc9cff, 0xff9cff, 0xff94d3,
    0x000000, 0x131313, 0x282828, 0x363636, 0x4d4d4d, 0x656565, 0x818181, 0x9f9f9f, 0xbcbcbc, 0xe2e2e2, 0xffffff,
};

enum Code : char16_t
{
    Bold = 0x02,
    Colour = 0x03,
    HexColour = 0x04,
    Reset = 0x0F,
    Monospace = 0x11,
    Reverse = 0x16,
    Italic = 0x1D,
    StrikeThrough = 0x1E,
    Underline = 0x1F,
};

struct Style
{
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeThrough = false;
    bool monospace = false;
    bool reverse = false;
    std::optional<QColor> foreground;
    std::optional<QColor> background;

    RichTextAttributes attributes() const
    {
        RichTextAttributes attributes;
        if (bold || italic || underline || strikeThrough || monospace) {
            QFont font;
            font.setBold(bold);
            font.setItalic(italic);
            font.setUnderline(underline);
            font.setStrikeOut(strikeThrough);
            if (monospace) {
                font.setFamilies({QStringLiteral("monospace")});
                font.setStyleHint(QFont::Monospace);
                font.setFixedPitch(true);
            }
            attributes.font = font;
        }
        // Reversed, the text takes the background colour; without one it keeps the default.
        attributes.foregroundColor = reverse ? background : foreground;
        return attributes;
    }
};

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isHexDigit(QChar c)
{
    return isAsciiDigit(c) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// Reads a colour number of one or two digits at `at`; moves `at` past it. -1 when there is none.
int readNumber(QStringView text, qsizetype &at)
{
    int number = -1;
    for (int digits = 0; digits < 2 && at < text.size() && isAsciiDigit(text.at(at)); ++digits, ++at) {
        number = (number < 0 ? 0 : number * 10) + (text.at(at).unicode() - u'0');
    }
    return number;
}

// Reads six hex digits at `at`; moves `at` past them. None when there are fewer.
std::optional<QColor> readHexColour(QStringView text, qsizetype &at)
{
    if (text.size() - at < 6) {
        return std::nullopt;
    }
    for (qsizetype i = at; i < at + 6; ++i) {
        if (!isHexDigit(text.at(i))) {
            return std::nullopt;
        }
    }
    const QRgb rgb = text.sliced(at, 6).toUInt(nullptr, 16);
    at += 6;
    return QColor(rgb);
}

// After a colour code's foreground: ",<background>" when a colour follows the comma; a comma
// without one is text.
template<typename ReadColour>
void readBackground(QStringView text, qsizetype &at, Style &style, ReadColour read)
{
    if (at + 1 >= text.size() || text.at(at) != QLatin1Char(',')) {
        return;
    }
    qsizetype next = at + 1;
    if (const std::optional<std::optional<QColor>> colour = read(next)) {
        style.background = *colour;
        at = next;
    }
}

} // namespace

std::optional<QColor> IrcFormatting::paletteColor(int number)
{
    if (number < 0 || number >= static_cast<int>(Palette.size())) {
        return std::nullopt;
    }
    return QColor(Palette[static_cast<std::size_t>(number)]);
}

RichText IrcFormatting::richText(QStringView text)
{
    RichText result;
    Style style;
    QString pending;
    auto flush = [&] {
        if (!pending.isEmpty()) {
            result.append(pending, style.attributes());
            pending.clear();
        }
    };
    // A colour number as the code reads it: none when there are no digits, else the colour (none
    // again for 99, the default).
    auto readPaletteColour = [&text](qsizetype &at) -> std::optional<std::optional<QColor>> {
        const int number = readNumber(text, at);
        if (number < 0) {
            return std::nullopt;
        }
        return IrcFormatting::paletteColor(number);
    };
    auto readHex = [&text](qsizetype &at) -> std::optional<std::optional<QColor>> {
        if (const std::optional<QColor> colour = readHexColour(text, at)) {
            return colour;
        }
        return std::nullopt;
    };

    qsizetype at = 0;
    while (at < text.size()) {
        const char16_t c = text.at(at).unicode();
        ++at;
        if (c >= 0x20 && c != 0x7F) {
            pending.append(QChar(c));
            continue;
        }
        if (c == u'\t') {
            pending.append(QLatin1Char(' '));
            continue;
        }
        flush();
        switch (c) {
        case Bold:
            style.bold = !style.bold;
            break;
        case Italic:
            style.italic = !style.italic;
            break;
        case Underline:
            style.underline = !style.underline;
            break;
        case StrikeThrough:
            style.strikeThrough = !style.strikeThrough;
            break;
        case Monospace:
            style.monospace = !style.monospace;
            break;
        case Reverse:
            style.reverse = !style.reverse;
            break;
        case Reset:
            style = Style();
            break;
        case Colour:
        case HexColour: {
            const auto read = [&](qsizetype &position) {
                return c == Colour ? readPaletteColour(position) : readHex(position);
            };
            if (const std::optional<std::optional<QColor>> foreground = read(at)) {
                style.foreground = *foreground;
                readBackground(text, at, style, read);
            } else {
                // The code alone ends both colours.
                style.foreground.reset();
                style.background.reset();
            }
            break;
        }
        default:
            break; // any other control character is left out
        }
    }
    flush();
    return result;
}
