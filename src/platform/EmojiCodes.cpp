/*
 * Copies the text into a new string from left to right, swapping known codes on the way; `done`
 * marks the first character not yet copied.
 */
#include "EmojiCodes.h"

#include <QStringView>

#include <algorithm>

QString EmojiCodes::replaced(const QString &html, const QHash<QString, QString> &images)
{
    if (images.isEmpty()) {
        return html;
    }
    qsizetype longest = 0;
    for (auto it = images.constBegin(); it != images.constEnd(); ++it) {
        longest = std::max(longest, it.key().size());
    }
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
        // Stretches longer than any key, such as prose between two distant colons, skip the copy
        // and case folding.
        const auto image = (length > 0 && length <= longest)
                               ? images.constFind(html.mid(open + 1, length).toCaseFolded())
                               : images.constEnd();
        if (image != images.constEnd()) {
            result.append(QStringView(html).mid(done, open - done));
            result.append(*image);
            done = close + 1;
        } else {
            result.append(QStringView(html).mid(done, close - done));
            // The closing colon stays uncopied so that it can open the next code: in "a:b:smile:"
            // the unknown "b" moves `done` to 3, where ":smile:" is then found.
            done = close;
        }
    }
    result.append(QStringView(html).mid(done));
    return result;
}
