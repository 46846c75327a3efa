#pragma once

#include "Account.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class Keychain;
class UserDefaults;

// An IRC server connection as one of the user's accounts. Host, port, TLS, nick and channels are
// kept in the user defaults under "LXIrcAccount" (a list of dictionaries, in the order first saved);
// the password lives only in the keychain (server "host:port", account = nick, type "pass").
// A short-lived snapshot: the settings store rebuilds the list after every change.
class LXIrcAccount : public Account
{
public:
    static inline const QString DefaultsKey = QStringLiteral("LXIrcAccount");

    explicit LXIrcAccount(Keychain &keychain, UserDefaults &defaults);
    LXIrcAccount();

    // Every stored account, in stored order; nothing stored gives an empty list.
    static QList<std::shared_ptr<LXIrcAccount>> allAccounts(UserDefaults &defaults, Keychain &keychain);
    static QList<std::shared_ptr<LXIrcAccount>> allAccounts();
    // An account from its stored dictionary, with its password looked up in the keychain.
    static std::shared_ptr<LXIrcAccount> accountWithDict(const QVariantMap &dict, Keychain &keychain,
                                                         UserDefaults &defaults);

    // Writes the password (or removes it when empty) and the dictionary, replacing the entry with
    // the same uuid or appending a new one.
    void save();
    // The stored form; an account without a uuid gets a fresh one in it.
    QVariantMap dictionaryRepresentation() const;
    void deleteAccount() override;

    QString identifier() const override { return m_uuid; }
    QString displayName() const override;
    QString shortDisplayName() const override { return displayName(); }
    QIcon serviceImage() const override;
    QString kind() const override { return DefaultsKey; }

    QString uuid() const { return m_uuid; }
    void setUuid(const QString &uuid) { m_uuid = uuid; }
    QString host() const { return m_host; }
    void setHost(const QString &host) { m_host = host; }
    int port() const { return m_port; }
    void setPort(int port) { m_port = port; }
    bool tls() const { return m_tls; }
    void setTls(bool tls) { m_tls = tls; }
    QString nick() const { return m_nick; }
    void setNick(const QString &nick) { m_nick = nick; }
    // Empty when there is none, or when the keyring could not say (lacksUnreadSecret()).
    QString pass() const { return m_pass; }
    void setPass(const QString &pass)
    {
        m_pass = pass;
        m_passUnread = false;
    }
    // Most servers take no password, so the account streams without one meanwhile.
    bool lacksUnreadSecret() const override { return m_passUnread; }
    QStringList channels() const { return m_channels; }
    void setChannels(const QStringList &channels) { m_channels = channels; }

    // The keychain server of this account: "host:port".
    QString keychainServer() const;

private:
    Keychain &m_keychain;
    UserDefaults &m_defaults;
    QString m_uuid;
    QString m_host;
    int m_port = 0;
    bool m_tls = false;
    QString m_nick;
    QString m_pass;
    bool m_passUnread = false; // the keyring did not answer: the stored password is unknown
    QStringList m_channels;
};
