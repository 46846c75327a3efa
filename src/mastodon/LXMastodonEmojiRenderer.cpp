#include "LXMastodonEmojiRenderer.h"

#include <QHash>

namespace {

bool isWebURL(const QUrl &url)
{
    return url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

} // namespace

QString LXMastodonEmojiRenderer::htmlWithEmojisReplaced(const QString &html, const QList<LXMastodonEmoji> &emojis)
{
    // Short code (case-folded) → img element; the first emoji listed for a short code wins, as it
    // would when replacing emoji by emoji in list order.
    QHash<QString, QString> images;
    qsizetype longest = 0;
    for (const LXMastodonEmoji &emoji : emojis) {
        const QString key = emoji.shortcode().toCaseFolded();
        if (key.isEmpty() || key.contains(QLatin1Char(':')) || !isWebURL(emoji.URL()) || images.contains(key)) {
            continue;
        }
        images.insert(key,
                      QStringLiteral("<img src=\"%1\">").arg(emoji.URL().toString(QUrl::FullyEncoded).toHtmlEscaped()));
        longest = std::max(longest, key.size());
    }
    if (images.isEmpty()) {
        return html;
    }

    // One pass over the text, so an inserted img element is never searched again.
    QString result;
    result.reserve(html.size());
    qsizetype done = 0;
    for (;;) {
        const qsizetype open = html.indexOf(QLatin1Char(':'), done);
        if (open < 0) {
            break;
        }
        const qsizetype close = html.indexOf(QLatin1Char(':'), open + 1);
        if (close < 0) {
            break;
        }
        const qsizetype length = close - open - 1;
        const auto image = (length > 0 && length <= longest)
                               ? images.constFind(html.mid(open + 1, length).toCaseFolded())
                               : images.constEnd();
        if (image != images.constEnd()) {
            result.append(QStringView(html).mid(done, open - done));
            result.append(*image);
            done = close + 1;
        } else {
            // The closing colon may open the next short code.
            result.append(QStringView(html).mid(done, close - done));
            done = close;
        }
    }
    result.append(QStringView(html).mid(done));
    return result;
}

RichText LXMastodonEmojiRenderer::attributedStringWithEmojisReplaced(const QString &html,
                                                                     const QList<LXMastodonEmoji> &emojis)
{
    return RichText::fromHtml(htmlWithEmojisReplaced(html, emojis));
}

RichText LXMastodonEmojiRenderer::attributedPlainTextWithEmojisReplaced(const QString &text,
                                                                        const QList<LXMastodonEmoji> &emojis)
{
    return attributedStringWithEmojisReplaced(text.toHtmlEscaped(), emojis);
}
