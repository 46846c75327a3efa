#include "LXMisskeyUser.h"

#include "LXMisskeyAccount.h"

LXMisskeyUser::LXMisskeyUser(const QJsonObject &json, std::shared_ptr<LXMisskeyAccount> account)
    : m_account(std::move(account))
    , m_username(json.value(QLatin1String("username")).toString())
    , m_userID(json.value(QLatin1String("id")).toString())
    , m_profileImageURL(json.value(QLatin1String("avatarUrl")).toString())
    , m_emojiURLs(LXMisskeyEmoji::urlMap(json.value(QLatin1String("emojis"))))
{
    const QJsonValue name = json.value(QLatin1String("name"));
    m_displayName = name.isString() ? name.toString() : m_username;
    const QJsonValue host = json.value(QLatin1String("host"));
    if (host.isString()) {
        m_host = host.toString();
    }
}

RichText LXMisskeyUser::attributedScreenName() const
{
    return LXMisskeyAccount::attributedString(m_account.get(), m_displayName, m_host, std::nullopt, m_emojiURLs);
}
