/*
 * Renders text in stages that feed one another: plain text is escaped into HTML, short codes in
 * HTML become img elements, and the result is parsed into rich text.
 */
#include "MastodonEmojiRenderer.h"

#include "EmojiCodes.h"

#include <QHash>

namespace {

bool isWebURL(const QUrl &url)
{
    return url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

} // namespace

QString MastodonEmojiRenderer::htmlWithEmojisReplaced(const QString &html, const QList<LXMastodonEmoji> &emojis)
{
    // Short code (case-folded) → img element; the first emoji listed for a short code wins, as it
    // would when replacing emoji by emoji in list order.
    QHash<QString, QString> images;
    for (const LXMastodonEmoji &emoji : emojis) {
        const QString key = emoji.shortcode().toCaseFolded();
        // QHash::insert would overwrite, so the contains() test is what keeps the first emoji:
        // "Blob" and then "blob" both fold to "blob", and the second is skipped.
        if (key.isEmpty() || key.contains(QLatin1Char(':')) || !isWebURL(emoji.URL()) || images.contains(key)) {
            continue;
        }
        // Escaping turns an "&" in the URL's query into "&amp;" and keeps a quote from ending the
        // src attribute.
        images.insert(key,
                      QStringLiteral("<img src=\"%1\">").arg(emoji.URL().toString(QUrl::FullyEncoded).toHtmlEscaped()));
    }
    return EmojiCodes::replaced(html, images);
}

RichText MastodonEmojiRenderer::attributedStringWithEmojisReplaced(const QString &html,
                                                                   const QList<LXMastodonEmoji> &emojis)
{
    return RichText::fromHtml(htmlWithEmojisReplaced(html, emojis));
}

RichText MastodonEmojiRenderer::attributedPlainTextWithEmojisReplaced(const QString &text,
                                                                      const QList<LXMastodonEmoji> &emojis)
{
    // Escaping has to come before the replacement; afterwards it would turn the img elements
    // themselves into visible text.
    return attributedStringWithEmojisReplaced(text.toHtmlEscaped(), emojis);
}
