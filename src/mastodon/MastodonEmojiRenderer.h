#pragma once

#include "LXMastodonEmoji.h"
#include "RichText.h"

#include <QList>
#include <QString>

// Turns the text of Mastodon-family records into rich text: custom emoji short codes become inline
// images (their pictures are fetched later by the overlay's image store) and HTML becomes runs.
// Stateless; safe on any thread, and used on the client's callback queue.
class MastodonEmojiRenderer
{
public:
    // `html` with every ":shortcode:" of a listed emoji (letter case ignored, the first emoji of a
    // short code winning) replaced by an img element showing the emoji's animated `URL`. Emoji
    // whose URL is not http(s) are left as text, so server data never points us at local files.
    static QString htmlWithEmojisReplaced(const QString &html, const QList<LXMastodonEmoji> &emojis);

    // Server HTML (a status's "content") rendered with its emoji as images.
    static RichText attributedStringWithEmojisReplaced(const QString &html, const QList<LXMastodonEmoji> &emojis);

    // Plain text (a display name, a content warning) rendered with its emoji as images: the text
    // is HTML-escaped first, so markup in it shows literally and only our emoji images are markup.
    static RichText attributedPlainTextWithEmojisReplaced(const QString &text, const QList<LXMastodonEmoji> &emojis);
};
