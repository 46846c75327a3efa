#pragma once

#include <QHash>
#include <QString>

namespace EmojiCodes {

// `html` with every ":code:" whose case-folded code is a key of `images` replaced by its value (an
// img element), in one pass, so an inserted element is never searched again. A closing colon that
// ends no known code may open the next one. Keys are case-folded and contain no colon.
QString replaced(const QString &html, const QHash<QString, QString> &images);

} // namespace EmojiCodes
