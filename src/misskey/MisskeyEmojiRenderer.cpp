#include "MisskeyEmojiRenderer.h"

#include "EmojiCodes.h"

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
    for (const LXMisskeyEmoji &emoji : emojis) {
        const QString key = emoji.name().toHtmlEscaped().toCaseFolded();
        if (key.isEmpty() || key.contains(QLatin1Char(':')) || !isWebURL(emoji.URL()) || images.contains(key)) {
            continue;
        }
        images.insert(key, imageElement(emoji.URL()));
    }
    return EmojiCodes::replaced(html, images);
}

QString replacePattern(const QString &html, const MisskeyEmojiRenderer::EmojiURLLookup &lookup)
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

QString MisskeyEmojiRenderer::htmlWithEmojisReplaced(const QString &text,
                                                     const std::optional<QList<LXMisskeyEmoji>> &emojis,
                                                     const EmojiURLLookup &lookup)
{
    const QString html = text.toHtmlEscaped();
    if (emojis) {
        return replaceListed(html, *emojis);
    }
    return replacePattern(html, lookup);
}
