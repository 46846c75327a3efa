#pragma once

#include <QString>
#include <QUrl>

#include <memory>

class Keychain;

// One OAuth application registration on one Mastodon-family server. Registrations are kept in the
// keyring, one item per server, and reused by every later sign-in there; a new registration of the
// server replaces the one before. Instances are immutable values shared by the accounts of that
// server.
class LXMastodonApp
{
public:
    // Where the server sends the browser back after sign-in; caught by the sign-in window.
    static constexpr const char *redirectUri = "quillfen://oauth";

    LXMastodonApp(QString hostName, QString clientId, QString clientSecret);

    // The stored registration for the server `hostName`, or null when there is none.
    static std::shared_ptr<LXMastodonApp> appWithHostname(const QString &hostName, Keychain &keychain);

    QString hostName() const { return m_hostName; }
    QString clientId() const { return m_clientId; }
    QString clientSecret() const { return m_clientSecret; }

    // Stores the registration item in the keyring, then removes the server's other registrations.
    // Failures are only logged: the next sign-in on that server then registers again.
    void save(Keychain &keychain) const;

    // The server's sign-in page for this registration.
    QUrl authorisationURL() const;
    // The same with a "state" item last, which the server hands back with its answer, so that
    // the answer can be told to belong to this sign-in.
    QUrl authorisationURL(const QString &state) const;

private:
    QString m_hostName; // scheme and host, no trailing slash
    QString m_clientId;
    QString m_clientSecret;
};
