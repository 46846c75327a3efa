#pragma once

#include "LXMastodonEmoji.h"
#include "RichText.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <memory>

class LXMastodonAccount;

// The author of a Mastodon-family status, read from the server's account JSON. Immutable after
// construction; shared by its status and the status's adapter.
class LXMastodonUser
{
public:
    // Reads the account JSON; missing members stay empty.
    LXMastodonUser(const QJsonObject &json, std::shared_ptr<LXMastodonAccount> account);

    // The signed-in account through which the user was seen.
    std::shared_ptr<LXMastodonAccount> account() const { return m_account; }
    QString username() const { return m_username; }
    // The name with server as the server gives it ("acct").
    QString accountName() const { return m_accountName; }
    // Plain text that may hold custom emoji short codes.
    QString displayName() const { return m_displayName; }
    QString userID() const { return m_userID; }
    // HTML.
    QString note() const { return m_note; }
    QUrl profileImageURL() const { return m_profileImageURL; }
    QUrl URL() const { return m_URL; }
    QList<LXMastodonEmoji> emojis() const { return m_emojis; }

    // The display name, escaped, with the user's emoji as images.
    RichText attributedScreenName() const;

private:
    std::shared_ptr<LXMastodonAccount> m_account;
    QString m_username;
    QString m_accountName;
    QString m_displayName;
    QString m_userID;
    QString m_note;
    QUrl m_profileImageURL;
    QUrl m_URL;
    QList<LXMastodonEmoji> m_emojis;
};
