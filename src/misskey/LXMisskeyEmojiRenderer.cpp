#include "LXMisskeyEmojiRenderer.h"

#include <QHash>
#include <QRegularExpression>

namespace {

bool isWebURL(const QUrl &url)
{
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

QString imageElement(const QUrl &url)
{
    return QStringLiteral("<img src=\"%1\">").arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped());
}

QString replaceListed(const QString &html, const QList<LXMisskeyEmoji> &emojis)
{
    // Name (case-folded, as it reads in escaped text) → img element; the first emoji of a name wins,
    // as replacing emoji by emoji in list order would.
    QHash<QString, QString> images;
    qsizetype longest = 0;
    for (const LXMisskeyEmoji &emoji : emojis) {
        const QString key = emoji.name().toHtmlEscaped().toCaseFolded();
        if (key.isEmpty() || key.contains(QLatin1Char(':')) || !isWebURL(emoji.URL()) || images.contains(key)) {
            continue;
        }
        images.insert(key, imageElement(emoji.URL()));
        longest = std::max(longest, key.size());
    }
    if (images.isEmpty()) {
        return html;
    }
    // One pass, so an inserted element is never searched again.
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
            // The closing colon may open the next code.
            result.append(QStringView(html).mid(done, close - done));
            done = close;
        }
    }
    result.append(QStringView(html).mid(done));
    return result;
}

QString replacePattern(const QString &html, const LXMisskeyEmojiRenderer::EmojiURLLookup &lookup)
{
    // Escaping leaves colons, ASCII letters, digits, "_", "@", "-" and "." alone, so the codes read
    // the same before and after it. One expression per thread: notes render on several queues.
    static thread_local const QRegularExpression pattern(QStringLiteral(":([a-zA-Z0-9_]+(@[a-zA-Z0-9-.]+)?):"));
    QString result;
    qsizetype done = 0;
    QRegularExpressionMatchIterator matches = pattern.globalMatch(html);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const QUrl url = lookup ? lookup(match.captured(1)) : QUrl();
        if (!isWebURL(url)) {
            continue;
        }
        result.append(QStringView(html).mid(done, match.capturedStart() - done));
        result.append(imageElement(url));
        done = match.capturedEnd();
    }
    if (done == 0) {
        return html;
    }
    result.append(QStringView(html).mid(done));
    return result;
}

} // namespace

QString LXMisskeyEmojiRenderer::htmlWithEmojisReplaced(const QString &text,
                                                       const std::optional<QList<LXMisskeyEmoji>> &emojis,
                                                       const EmojiURLLookup &lookup)
{
    const QString html = text.toHtmlEscaped();
    if (emojis) {
        return replaceListed(html, *emojis);
    }
    return replacePattern(html, lookup);
}
