#pragma once

#include "LXMisskeyEmoji.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// Turns the plain text of Misskey notes and names into HTML whose only markup is our emoji images:
// the text is HTML-escaped first (a name like "Bob <b>x</b>" shows those characters), then its
// emoji codes become img elements. Stateless; any thread.
namespace MisskeyEmojiRenderer {

// The URL of an emoji code as the account knows it; see LXMisskeyAccount::urlForEmoji.
using EmojiURLLookup = std::function<QUrl(const QString &code)>;

// `text`, escaped, with emoji codes replaced:
// - with a list (a note's "emojis"): every ":name:" of a listed emoji (letter case ignored, the
//   first emoji of a name winning) in one pass; an empty list replaces nothing;
// - without one: every ":name:" or ":name@host:" code matching the pattern, its URL from `lookup`.
// Only http(s) pictures are inserted; a code whose picture is elsewhere stays text.
QString htmlWithEmojisReplaced(const QString &text, const std::optional<QList<LXMisskeyEmoji>> &emojis,
                               const EmojiURLLookup &lookup);

} // namespace MisskeyEmojiRenderer
