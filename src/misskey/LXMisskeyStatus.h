#pragma once

#include "LXMisskeyEmoji.h"
#include "LXMisskeyUser.h"
#include "RichText.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class LXMisskeyAccount;

// One Misskey note read from the server's JSON, with the account it arrived through and, for a
// renote or a quote, the note it renotes. Built on the client's callback queue, then read-only.
class LXMisskeyStatus
{
public:
    // Reads the note JSON: "user" when it is an object, "emojis" when it is an array (absent
    // otherwise, not empty), "id", "text" and "cw" when they are text (empty otherwise), and
    // "renote" when it is an object, by the same rules and with the same account. The pictures the
    // note carries for its codes come from "emojis" as an object, "reactionEmojis" and the user's
    // "emojis".
    LXMisskeyStatus(const QJsonObject &json, std::shared_ptr<LXMisskeyAccount> account);
    LXMisskeyStatus(const LXMisskeyStatus &) = delete;
    LXMisskeyStatus &operator=(const LXMisskeyStatus &) = delete;

    std::shared_ptr<LXMisskeyAccount> account() const { return m_account; }
    // Null when the note had no "user" object.
    std::shared_ptr<LXMisskeyUser> user() const { return m_user; }
    std::optional<QList<LXMisskeyEmoji>> emojis() const { return m_emojis; }
    // The pictures the server sent with the note for its codes, looked at before any other: the
    // note's own, then its author's, then its reactions'. For an author of another server they are
    // that server's emoji, which the account's own table must not stand in for.
    LXMisskeyEmoji::URLMap emojiURLs() const { return m_emojiURLs; }
    QString statusID() const { return m_statusID; }
    // Plain text.
    QString text() const { return m_text; }
    QString contentWarning() const { return m_contentWarning; }
    // "<hostName>/notes/<id>" on the account's server; empty without an account.
    QUrl url() const { return m_url; }
    // The note's own address: "uri" for a note from another server, else its page on the account's.
    QString uri() const { return m_uri; }
    std::shared_ptr<LXMisskeyStatus> renote() const { return m_renote; }

    RichText attributedStringWithEmojisReplaced() const;
    RichText attributedContentWarningWithEmojisReplaced() const;

private:
    LXMisskeyStatus(const QJsonObject &json, std::shared_ptr<LXMisskeyAccount> account,
                    std::shared_ptr<LXMisskeyStatus> renote);
    std::optional<QString> authorHost() const;

    std::shared_ptr<LXMisskeyAccount> m_account;
    std::shared_ptr<LXMisskeyUser> m_user;
    std::optional<QList<LXMisskeyEmoji>> m_emojis;
    LXMisskeyEmoji::URLMap m_emojiURLs;
    QString m_statusID;
    QString m_text;
    QString m_contentWarning;
    QUrl m_url;
    QString m_uri;
    std::shared_ptr<LXMisskeyStatus> m_renote;
};
