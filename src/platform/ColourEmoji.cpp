#include "ColourEmoji.h"

#include <QStringList>

#include <fontconfig/fontconfig.h>
#include <unicode/uchar.h>

namespace ColourEmoji {

namespace {

constexpr char32_t ZeroWidthJoiner = 0x200D;
constexpr char32_t TextPresentation = 0xFE0E;
constexpr char32_t EmojiPresentation = 0xFE0F;
constexpr char32_t CombiningKeycap = 0x20E3;

bool has(char32_t c, UProperty property)
{
    return u_hasBinaryProperty(static_cast<UChar32>(c), property) != 0;
}

bool isModifier(char32_t c)
{
    return has(c, UCHAR_EMOJI_MODIFIER);
}

bool isEmoji(char32_t c)
{
    return has(c, UCHAR_EMOJI);
}

// Whether `c`, followed by `next`, begins an emoji that is shown as one (not as text).
bool startsEmoji(char32_t c, char32_t next)
{
    if (next == TextPresentation) {
        return false;
    }
    return has(c, UCHAR_EMOJI_PRESENTATION) ||
           (isEmoji(c) && (next == EmojiPresentation || next == CombiningKeycap || isModifier(next)));
}

bool isTag(char32_t c)
{
    return c >= 0xE0020 && c <= 0xE007F;
}

QString lookUpFamily()
{
    // The generic "emoji" family, as fontconfig's own rules and the user's resolve it, asking for
    // colour; the best match may still be a plain text font when no colour font is installed.
    FcPattern *pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>("emoji"));
    FcPatternAddBool(pattern, FC_COLOR, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern *match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    QString family;
    if (match != nullptr) {
        FcBool colour = FcFalse;
        FcChar8 *name = nullptr;
        if (FcPatternGetBool(match, FC_COLOR, 0, &colour) == FcResultMatch && colour == FcTrue &&
            FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name != nullptr) {
            family = QString::fromUtf8(reinterpret_cast<const char *>(name));
        }
        FcPatternDestroy(match);
    }
    return family;
}

} // namespace

QString family()
{
    static const QString found = lookUpFamily();
    return found;
}

std::vector<std::pair<int, int>> sequences(const QString &text)
{
    const int size = static_cast<int>(text.size());
    // The code point at `index` and its length in UTF-16 units; 0 past the end.
    const auto at = [&](int index, int *units = nullptr) -> char32_t {
        if (index >= size) {
            if (units != nullptr) {
                *units = 0;
            }
            return 0;
        }
        const QChar first = text.at(index);
        if (first.isHighSurrogate() && index + 1 < size && text.at(index + 1).isLowSurrogate()) {
            if (units != nullptr) {
                *units = 2;
            }
            return QChar::surrogateToUcs4(first, text.at(index + 1));
        }
        if (units != nullptr) {
            *units = 1;
        }
        return first.unicode();
    };

    std::vector<std::pair<int, int>> ranges;
    int index = 0;
    while (index < size) {
        int units = 0;
        const char32_t c = at(index, &units);
        int end = index + units;
        int nextUnits = 0;
        const char32_t next = at(end, &nextUnits);
        const bool regional = has(c, UCHAR_REGIONAL_INDICATOR);
        if (regional && has(next, UCHAR_REGIONAL_INDICATOR)) {
            end += nextUnits; // a flag
        }
        if (!regional && !startsEmoji(c, next)) {
            index = end;
            continue;
        }
        for (;;) {
            int followingUnits = 0;
            const char32_t following = at(end, &followingUnits);
            if (following == EmojiPresentation || following == CombiningKeycap || isModifier(following) ||
                isTag(following)) {
                end += followingUnits;
                continue;
            }
            if (following == ZeroWidthJoiner) {
                int joinedUnits = 0;
                const char32_t joined = at(end + followingUnits, &joinedUnits);
                if (joined != 0 && isEmoji(joined)) {
                    end += followingUnits + joinedUnits;
                    continue;
                }
            }
            break;
        }
        if (!ranges.empty() && ranges.back().first + ranges.back().second == index) {
            ranges.back().second += end - index;
        } else {
            ranges.emplace_back(index, end - index);
        }
        index = end;
    }
    return ranges;
}

QFont withEmojiFamily(const QFont &font, const QString &emojiFamily)
{
    QStringList families = font.families();
    if (families.isEmpty()) {
        families.append(font.family());
    }
    families.removeAll(emojiFamily);
    families.prepend(emojiFamily);
    QFont result = font;
    result.setFamilies(families);
    // The colour fonts leave U+FE0F out of their character maps; merging would take it from
    // another font and break the sequence around it (a keycap, a rainbow flag) in two.
    result.setStyleStrategy(QFont::StyleStrategy(result.styleStrategy() | QFont::NoFontMerging));
    return result;
}

void applyTo(RichText &text, const QFont &base)
{
    const QString emojiFamily = family();
    if (emojiFamily.isEmpty()) {
        return;
    }
    for (const auto &[start, length] : sequences(text.string())) {
        for (const RichText::Run &run : text.mid(start, length).runs()) {
            RichTextAttributes look;
            look.font = withEmojiFamily(run.attributes.font.value_or(base), emojiFamily);
            text.addAttributes(start + run.start, run.length, look);
        }
    }
}

} // namespace ColourEmoji
