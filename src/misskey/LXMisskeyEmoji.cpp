#include "LXMisskeyEmoji.h"

#include <QJsonArray>

LXMisskeyEmoji::LXMisskeyEmoji(const QJsonObject &json)
    : m_name(json.value(QLatin1String("name")).toString()), m_URL(json.value(QLatin1String("url")).toString())
{}

LXMisskeyEmoji::URLMap LXMisskeyEmoji::urlMap(const QJsonValue &value)
{
    URLMap urls;
    const auto add = [&urls](const QString &code, const QJsonValue &url) {
        if (!code.isEmpty() && url.isString() && !urls.contains(code)) {
            urls.insert(code, QUrl(url.toString()));
        }
    };
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto member = object.constBegin(); member != object.constEnd(); ++member) {
            add(member.key(), member.value());
        }
    } else if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (const QJsonValue &element : array) {
            const QJsonObject emoji = element.toObject();
            add(emoji.value(QLatin1String("name")).toString(), emoji.value(QLatin1String("url")));
        }
    }
    return urls;
}
