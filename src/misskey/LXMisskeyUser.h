#pragma once

#include "LXMisskeyEmoji.h"
#include "RichText.h"

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class LXMisskeyAccount;

// The author of a Misskey note, read from the server's user JSON, with the account through which
// it was seen. Shared by its note and the note's adapter; set up on one thread, then read-only.
class LXMisskeyUser
{
public:
    // Reads "username", "name" (the user name when it is not text), "id", "avatarUrl", "host"
    // (null or missing: a user of the account's own server) and the pictures of "emojis";
    // missing texts stay empty.
    LXMisskeyUser(const QJsonObject &json, std::shared_ptr<LXMisskeyAccount> account);

    std::shared_ptr<LXMisskeyAccount> account() const { return m_account; }
    void setAccount(std::shared_ptr<LXMisskeyAccount> account) { m_account = std::move(account); }
    QString username() const { return m_username; }
    // Plain text that may hold emoji codes.
    QString displayName() const { return m_displayName; }
    QString userID() const { return m_userID; }
    QUrl profileImageURL() const { return m_profileImageURL; }
    std::optional<QString> host() const { return m_host; }
    // The pictures the server sent with the user for the codes in the name; for a user of another
    // server they are that server's emoji.
    LXMisskeyEmoji::URLMap emojiURLs() const { return m_emojiURLs; }

    // The display name, escaped, with emoji codes as images by the pattern rules (a name carries no
    // list), the user's own pictures first.
    RichText attributedScreenName() const;

private:
    std::shared_ptr<LXMisskeyAccount> m_account;
    QString m_username;
    QString m_displayName;
    QString m_userID;
    QUrl m_profileImageURL;
    std::optional<QString> m_host;
    LXMisskeyEmoji::URLMap m_emojiURLs;
};
