#include "LXMastodonApp.h"

#include "Keychain.h"
#include "MastodonLogging.h"

#include <QUrlQuery>

LXMastodonApp::LXMastodonApp(QString hostName, QString clientId, QString clientSecret)
    : m_hostName(std::move(hostName)), m_clientId(std::move(clientId)), m_clientSecret(std::move(clientSecret))
{}

std::shared_ptr<LXMastodonApp> LXMastodonApp::appWithHostname(const QString &hostName, Keychain &keychain)
{
    const Keychain::FindResult found =
        keychain.findOne({.server = hostName, .account = std::nullopt, .type = KeychainItemType::AppRegistration});
    if (found.status != KeychainStatus::Success || !found.item) {
        return nullptr;
    }
    const KeychainItem &item = *found.item;
    return std::make_shared<LXMastodonApp>(item.attributes.server.value_or(hostName),
                                           item.attributes.account.value_or(QString()), item.secret);
}

void LXMastodonApp::save(Keychain &keychain) const
{
    const KeychainAttributes item{
        .server = m_hostName, .account = m_clientId, .type = KeychainItemType::AppRegistration};
    // Stored before anything is removed: a keyring that refuses the write keeps the registrations
    // it has.
    const KeychainStatus stored = keychain.store(item, m_clientSecret);
    qCDebug(lcMastodon, "err2 %d", static_cast<int>(stored));
    if (stored != KeychainStatus::Success) {
        return;
    }
    // One registration per server, or a later look-up may find an older one; the new one stays
    // in place throughout.
    const KeychainStatus removed = keychain.removeOthers(
        {.server = m_hostName, .account = std::nullopt, .type = KeychainItemType::AppRegistration}, item);
    qCDebug(lcMastodon, "err1 %d", static_cast<int>(removed));
}

QUrl LXMastodonApp::authorisationURL(const QString &state) const
{
    QUrl url = authorisationURL();
    url.setQuery(url.query(QUrl::FullyEncoded) + QStringLiteral("&state=") +
                     QString::fromLatin1(QUrl::toPercentEncoding(state)),
                 QUrl::StrictMode);
    return url;
}

QUrl LXMastodonApp::authorisationURL() const
{
    QUrl url(m_hostName);
    url.setPath(QStringLiteral("/oauth/authorize"));
    QUrlQuery query;
    // QUrlQuery leaves some reserved characters alone; encode every value fully so a client id
    // holding "&" or "+" reaches the server unchanged.
    const auto add = [&query](const QString &name, const QString &value) {
        query.addQueryItem(name, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    add(QStringLiteral("response_type"), QStringLiteral("code"));
    add(QStringLiteral("client_id"), m_clientId);
    add(QStringLiteral("redirect_uri"), QString::fromLatin1(redirectUri));
    add(QStringLiteral("scope"), QStringLiteral("read write"));
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}
