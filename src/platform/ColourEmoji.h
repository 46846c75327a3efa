#pragma once

#include "RichText.h"

#include <QFont>
#include <QString>

#include <utility>
#include <vector>

// Emoji in the colour emoji font. Qt takes a character from the text's own font whenever that font
// has a glyph for it, and common text fonts carry black-and-white faces (DejaVu) or no emoji at
// all, so each emoji sequence gets a font that names the colour family first.
namespace ColourEmoji {

// The family fontconfig prefers for emoji, when that is a colour font; empty when there is none.
// Looked up once; any thread.
QString family();

// [start, length) in UTF-16 units of every emoji sequence of `text` that shows as an emoji: a
// character of emoji presentation or one made an emoji by U+FE0F, a keycap or a skin tone, with the
// modifiers, tags and joined emoji that follow it; a flag's two regional indicators. Adjacent
// sequences are one range. A character made text by U+FE0E stays text.
std::vector<std::pair<int, int>> sequences(const QString &text);

// `font` with `emojiFamily` named before its own families, taking every glyph from that family.
QFont withEmojiFamily(const QFont &font, const QString &emojiFamily);

// Gives every emoji sequence of `text` its run's font (or `base` where a run has none) with the
// colour emoji family in front; nothing changes when there is no colour emoji font.
void applyTo(RichText &text, const QFont &base);

} // namespace ColourEmoji
