#include "LXMastodonUser.h"

#include "MastodonEmojiRenderer.h"

#include <QJsonArray>

LXMastodonUser::LXMastodonUser(const QJsonObject &json, std::shared_ptr<LXMastodonAccount> account)
    : m_account(std::move(account))
    , m_username(json.value(QLatin1String("username")).toString())
    , m_accountName(json.value(QLatin1String("acct")).toString())
    , m_displayName(json.value(QLatin1String("display_name")).toString())
    , m_userID(json.value(QLatin1String("id")).toString())
    , m_note(json.value(QLatin1String("note")).toString())
    , m_profileImageURL(json.value(QLatin1String("avatar")).toString())
    , m_URL(json.value(QLatin1String("url")).toString())
    , m_emojis(LXMastodonEmoji::listFromJSON(json.value(QLatin1String("emojis")).toArray()))
{}

RichText LXMastodonUser::attributedScreenName() const
{
    return MastodonEmojiRenderer::attributedPlainTextWithEmojisReplaced(m_displayName, m_emojis);
}
