#include "LXMastodonOAuthResult.h"

#include <QJsonValue>

LXMastodonOAuthResult::LXMastodonOAuthResult(QString accessToken, std::optional<QString> refreshToken,
                                             std::optional<qint64> expiresIn)
    : m_accessToken(std::move(accessToken)), m_refreshToken(std::move(refreshToken)), m_expiresIn(expiresIn)
{}

LXMastodonOAuthResult::LXMastodonOAuthResult(const QJsonObject &json)
    : m_accessToken(json.value(QLatin1String("access_token")).toString())
{
    const QJsonValue refresh = json.value(QLatin1String("refresh_token"));
    if (refresh.isString()) {
        m_refreshToken = refresh.toString();
    }
    const QJsonValue expiresIn = json.value(QLatin1String("expires_in"));
    if (expiresIn.isDouble()) {
        m_expiresIn = static_cast<qint64>(expiresIn.toDouble());
    } else if (expiresIn.isString()) {
        // Some servers send the number as text.
        bool ok = false;
        const qint64 seconds = expiresIn.toString().toLongLong(&ok);
        if (ok) {
            m_expiresIn = seconds;
        }
    }
}
