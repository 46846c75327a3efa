#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// The tokens of one "/oauth/token" reply. A plain value.
class LXMastodonOAuthResult
{
public:
    LXMastodonOAuthResult() = default;
    LXMastodonOAuthResult(QString accessToken, std::optional<QString> refreshToken, std::optional<qint64> expiresIn);
    // Reads "access_token", "refresh_token" and "expires_in"; the last two may be missing.
    explicit LXMastodonOAuthResult(const QJsonObject &json);

    QString accessToken() const { return m_accessToken; }
    std::optional<QString> refreshToken() const { return m_refreshToken; }
    std::optional<qint64> expiresIn() const { return m_expiresIn; } // seconds

private:
    QString m_accessToken;
    std::optional<QString> m_refreshToken;
    std::optional<qint64> m_expiresIn;
};
