#pragma once

#include "Account.h"
#include "LXMisskeyEmoji.h"
#include "LXMisskeyStreamSource.h"
#include "RichText.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <optional>

class Keychain;
class UserDefaults;

// A signed-in user on one Misskey server: the server, the user, the MiAuth token and the channels
// the account streams. The non-secret fields live in the preferences under "LXMisskeyAccount"
// (server → account id → entry), the token only in the keyring. Instances are snapshots shared by
// the settings store, the stream controller and the client; the source list may be read on the
// client's callback queue while the main thread edits it, so it is guarded.
//
// It also keeps the emoji table of the streams: per account, the server's custom emoji by name,
// replaced whenever a stream of the account starts and its emoji list arrives.
class LXMisskeyAccount : public Account
{
public:
    // Where accounts are kept; the process uses the system ones, tests their own.
    struct Stores
    {
        Keychain *keychain = nullptr;
        UserDefaults *defaults = nullptr;
        static Stores system();
    };

    static constexpr const char *kindName = "LXMisskeyAccount";
    using EmojiDict = QHash<QString, LXMisskeyEmoji>;

    // From stored parts: the three texts given and the defaults entry `dictionary` ("displayName",
    // and "streamSources" when it is an array).
    LXMisskeyAccount(QString hostName, QString accountId, QString accessToken, const QVariantMap &dictionary,
                     Stores stores);
    // A new account after MiAuth: displayName "@<username>@<host>", the home timeline as its one
    // source. Nothing is saved yet.
    static std::shared_ptr<LXMisskeyAccount> newAccount(const QString &hostName, const QString &accessToken,
                                                        const QString &accountId, const QString &username,
                                                        Stores stores);

    // Every saved account that loads, in stored order; entries that do not load stay in storage.
    static QList<std::shared_ptr<LXMisskeyAccount>> allAccounts(const Stores &stores = Stores::system());
    // The saved account, or null without a host name, a token item or an entry with "host".
    static std::shared_ptr<LXMisskeyAccount> accountWithHostName(const QString &hostName, const QString &accountId,
                                                                 const Stores &stores = Stores::system());

    // The server's base URL as absolute text (scheme and host).
    QString hostName() const { return m_hostName; }
    QString accountId() const { return m_accountId; }
    QString accessToken() const { return m_accessToken; }
    QList<LXMisskeyStreamSource> streamSources() const;
    void setStreamSources(const QList<LXMisskeyStreamSource> &sources);
    const Stores &stores() const { return m_stores; }

    // Replaces the token item (one step: a failed write keeps the previous token) and writes the
    // defaults entry; keyring failures are only logged.
    void save();
    // Saves an account a sign-in has just made over the one stored under the same server and id,
    // if any: the token and display name are the sign-in's, the stream sources the ones chosen
    // for the stored account (this account takes them on), so signing in again loses no choice.
    void saveSigningIn();
    QVariantMap dictionaryRepresentation() const;
    // Every source's display name, in order, joined with ", ".
    QString displayNameForStreamSource() const;

    // --- Emoji (run on the client's callback queue) ---
    // Stores the server's emoji for this account, replacing what an earlier stream loaded.
    void setEmojiDict(const EmojiDict &emojis);
    EmojiDict emojiDict() const;
    // The picture of a code ("name", or "name@host" naming its server; "@." is this server) written
    // by an author of `host` (absent: this server):
    // - the http(s) picture `carried` with the note or user under the code, or under the same emoji
    //   spelt the other way ("name" of the author's server is "name@host");
    // - for an emoji of another server, "<hostName>/emoji/<name>@<host>.webp": the account's server
    //   serves the emoji it has seen there. Our own table is never asked, since a remote author's
    //   ":blob:" is their server's blob, not ours;
    // - for one of ours, the table's http(s) picture for exactly this name, else
    //   "<hostName>/emoji/<name>.webp".
    QUrl urlForEmoji(const QString &code, const std::optional<QString> &host,
                     const LXMisskeyEmoji::URLMap &carried = {}) const;
    // Plain text rendered as rich text with its emoji codes as images: by the note's list when it
    // has one, otherwise by the code pattern and urlForEmoji. Without an account, codes stay text.
    static RichText attributedString(const LXMisskeyAccount *account, const QString &text,
                                     const std::optional<QString> &host,
                                     const std::optional<QList<LXMisskeyEmoji>> &emojis,
                                     const LXMisskeyEmoji::URLMap &carried = {});

    // Account
    QString displayName() const override { return m_displayName; }
    QString shortDisplayName() const override { return m_displayName; }
    QString identifier() const override; // "<hostName>:<accountId>"
    QIcon serviceImage() const override;
    void deleteAccount() override;
    QString kind() const override;

private:
    QString m_hostName;
    QString m_accountId;
    QString m_displayName;
    QString m_accessToken;
    mutable QMutex m_sourcesMutex;
    QList<LXMisskeyStreamSource> m_streamSources;
    Stores m_stores;
};
