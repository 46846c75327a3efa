#include "LXMastodonEmoji.h"

LXMastodonEmoji::LXMastodonEmoji(QString shortcode, QUrl staticURL, QUrl URL)
    : m_shortcode(std::move(shortcode)), m_staticURL(std::move(staticURL)), m_URL(std::move(URL))
{}

LXMastodonEmoji::LXMastodonEmoji(const QJsonObject &json)
    : m_shortcode(json.value(QLatin1String("shortcode")).toString())
    , m_staticURL(json.value(QLatin1String("static_url")).toString())
    , m_URL(json.value(QLatin1String("url")).toString())
{}

QList<LXMastodonEmoji> LXMastodonEmoji::listFromJSON(const QJsonArray &array)
{
    QList<LXMastodonEmoji> emojis;
    emojis.reserve(array.size());
    for (const QJsonValue &value : array) {
        if (value.isObject()) {
            emojis.append(LXMastodonEmoji(value.toObject()));
        }
    }
    return emojis;
}
