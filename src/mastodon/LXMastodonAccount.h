#pragma once

#include "Account.h"
#include "LXMastodonApp.h"
#include "LXMastodonInstanceInfo.h"

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

class Clock;
class Keychain;
class LXMastodonOAuthResult;
class UserDefaults;

// A signed-in user on one Mastodon-family server: its registration, tokens, server software and
// the one timeline it streams. The non-secret fields live in the preferences under
// "LXMastodonAccount" (server → account id → entry), the tokens only in the keyring. Instances are
// snapshots shared by the settings store, the stream controller and the client; the tokens and the
// instance information may change on the client's callback queue, so they are guarded.
class LXMastodonAccount : public Account
{
public:
    // Where the account is kept and what "now" is; the process uses the system ones, tests their own.
    struct Stores
    {
        Keychain *keychain = nullptr;
        UserDefaults *defaults = nullptr;
        Clock *clock = nullptr;
        static Stores system();
    };

    static constexpr const char *kindName = "LXMastodonAccount";

    // Built from stored parts: the texts given and the defaults entry `dictionary`.
    LXMastodonAccount(std::shared_ptr<LXMastodonApp> app, QString accountId, QString accessToken,
                      std::optional<QString> refreshToken, const QVariantMap &dictionary, Stores stores);
    // A new account after sign-in; nothing is saved yet.
    LXMastodonAccount(std::shared_ptr<LXMastodonApp> app, QString accountId, QString url, QString displayName,
                      const LXMastodonOAuthResult &oauthResult, Stores stores);

    // Every saved account that loads, in stored order; entries that do not load stay in storage.
    static QList<std::shared_ptr<LXMastodonAccount>> allAccounts(const Stores &stores = Stores::system());
    // The saved account for that server and id, or null.
    static std::shared_ptr<LXMastodonAccount> accountWithApp(const std::shared_ptr<LXMastodonApp> &app,
                                                             const QString &accountId,
                                                             const Stores &stores = Stores::system());
    // The stream name of a source ("public", …, "direct"); nothing above 8.
    static std::optional<QString> stringRepresentationForStreamSource(unsigned source);
    // The source whose stream name is exactly `text`; anything else (a null text too) gives 5.
    static unsigned sourceWithStringRepresentation(const QString &text);
    // The expiry given to tokens whose reply had no "expires_in": 2121-01-01 00:00:00 UTC.
    static QDateTime farFutureExpiry();

    std::shared_ptr<LXMastodonApp> app() const { return m_app; }
    QString accountId() const { return m_accountId; }
    QString url() const { return m_url; }

    QString accessToken() const;
    std::optional<QString> refreshToken() const;
    QDateTime expires() const;

    unsigned source() const { return m_source; }
    void setSource(unsigned source) { m_source = source; }
    QString sourceHashtag() const { return m_sourceHashtag; }
    void setSourceHashtag(const QString &hashtag) { m_sourceHashtag = hashtag; }
    QString sourceListId() const { return m_sourceListId; }
    void setSourceListId(const QString &listId) { m_sourceListId = listId; }
    QString sourceListName() const { return m_sourceListName; }
    void setSourceListName(const QString &listName) { m_sourceListName = listName; }
    unsigned software() const { return m_software; }
    void setSoftware(unsigned software) { m_software = software; }

    // What the server said about itself when this account's stream first asked (where it streams),
    // kept for the stream's reconnects. Neither saved nor copied: an account loaded anew (the
    // settings store reloads them after every change) asks the server again.
    std::optional<LXMastodonInstanceInfo> instanceInfo() const;
    void setInstanceInfo(const LXMastodonInstanceInfo &info);

    const Stores &stores() const { return m_stores; }

    // Takes new tokens and their expiry, then saves.
    void renew(const LXMastodonOAuthResult &result);
    // Writes the keyring items and the defaults entry; keyring failures are only logged.
    void save();
    QVariantMap dictionaryRepresentation() const;
    // The localised name of the account's source; nothing for an unknown source.
    std::optional<QString> displayNameForStreamSource() const;

    // Account
    QString displayName() const override { return m_displayName; }
    QString shortDisplayName() const override { return m_displayName; }
    QString identifier() const override; // "<hostName>:<accountId>"
    QIcon serviceImage() const override;
    void deleteAccount() override;
    QString kind() const override;

private:
    QDateTime expiryFor(const LXMastodonOAuthResult &result) const;

    std::shared_ptr<LXMastodonApp> m_app;
    QString m_accountId;
    QString m_url;
    QString m_displayName;
    mutable QMutex m_tokenMutex;
    QString m_accessToken;
    std::optional<QString> m_refreshToken;
    QDateTime m_expires;
    unsigned m_source = 5; // the user's home timeline
    QString m_sourceHashtag;
    QString m_sourceListId;
    QString m_sourceListName;
    unsigned m_software = 0;
    mutable QMutex m_instanceInfoMutex;
    std::optional<LXMastodonInstanceInfo> m_instanceInfo;
    Stores m_stores;
};
