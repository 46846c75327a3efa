#include "LXMisskeyEmoji.h"

LXMisskeyEmoji::LXMisskeyEmoji(const QJsonObject &json)
    : m_name(json.value(QLatin1String("name")).toString()), m_URL(json.value(QLatin1String("url")).toString())
{}
