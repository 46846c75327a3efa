#include "LXMastodonAccount.h"

#include "AccountEntries.h"
#include "AccountTokens.h"
#include "ApplicationImage.h"
#include "Clock.h"
#include "Keychain.h"
#include "LXMastodonOAuthResult.h"
#include "LXMastodonStreamSource.h"
#include "MastodonLogging.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QTimeZone>

#include <limits>

namespace {

// The stored server software; 0 (Mastodon) when missing or not a number an unsigned can hold.
unsigned softwareValue(const QVariant &value)
{
    const qint64 software = UserDefaults::integerValue(value).value_or(0);
    return software >= 0 && software <= std::numeric_limits<unsigned>::max() ? static_cast<unsigned>(software) : 0;
}

QString tr(const char *text)
{
    return QCoreApplication::translate("LXMastodonAccount", text);
}

// The kind's accounts in the preferences: server → account id → entry.
AccountEntries savedAccounts(UserDefaults &defaults)
{
    return {defaults, QString::fromLatin1(LXMastodonAccount::kindName)};
}

AccountTokens savedTokens(Keychain &keychain, const QString &server, const QString &accountId)
{
    return {keychain, server, accountId, AccountTokens::Refresh::Kept, &lcMastodon};
}

} // namespace

LXMastodonAccount::Stores LXMastodonAccount::Stores::system()
{
    return {.keychain = &Keychain::system(), .defaults = &UserDefaults::standard(), .clock = &Clock::system()};
}

LXMastodonAccount::LXMastodonAccount(std::shared_ptr<LXMastodonApp> app, QString accountId, QString accessToken,
                                     std::optional<QString> refreshToken, const QVariantMap &dictionary, Stores stores)
    : m_app(std::move(app))
    , m_accountId(std::move(accountId))
    , m_url(dictionary.value(QStringLiteral("url")).toString())
    , m_displayName(dictionary.value(QStringLiteral("displayName")).toString())
    , m_accessToken(std::move(accessToken))
    , m_refreshToken(std::move(refreshToken))
    , m_expires(dictionary.value(QStringLiteral("expires")).toDateTime())
    , m_source(sourceWithStringRepresentation(dictionary.value(QStringLiteral("source")).toString()))
    , m_sourceHashtag(dictionary.value(QStringLiteral("hashtag")).toString())
    , m_sourceListId(dictionary.value(QStringLiteral("listId")).toString())
    , m_sourceListName(dictionary.value(QStringLiteral("listName")).toString())
    , m_software(softwareValue(dictionary.value(QStringLiteral("software"))))
    , m_stores(stores)
{}

LXMastodonAccount::LXMastodonAccount(std::shared_ptr<LXMastodonApp> app, QString accountId, QString url,
                                     QString displayName, const LXMastodonOAuthResult &oauthResult, Stores stores)
    : m_app(std::move(app))
    , m_accountId(std::move(accountId))
    , m_url(std::move(url))
    , m_displayName(std::move(displayName))
    , m_accessToken(oauthResult.accessToken())
    , m_refreshToken(oauthResult.refreshToken())
    , m_stores(stores)
{
    m_expires = expiryFor(oauthResult);
}

QList<std::shared_ptr<LXMastodonAccount>> LXMastodonAccount::allAccounts(const Stores &stores)
{
    QList<std::shared_ptr<LXMastodonAccount>> accounts;
    const QList<AccountEntries::Stored> stored = savedAccounts(*stores.defaults).all();
    for (const AccountEntries::Stored &entry : stored) {
        const QString host = entry.entry.value(QStringLiteral("host")).toString();
        const std::shared_ptr<LXMastodonApp> app = LXMastodonApp::appWithHostname(host, *stores.keychain);
        if (auto account = accountWithApp(app, entry.accountId, stores)) {
            accounts.append(std::move(account));
        }
    }
    return accounts;
}

std::shared_ptr<LXMastodonAccount> LXMastodonAccount::accountWithApp(const std::shared_ptr<LXMastodonApp> &app,
                                                                     const QString &accountId, const Stores &stores)
{
    if (!app) {
        return nullptr;
    }
    const std::optional<AccountTokens::Tokens> tokens =
        savedTokens(*stores.keychain, app->hostName(), accountId).load();
    if (!tokens) {
        return nullptr;
    }
    const QVariantMap entry = savedAccounts(*stores.defaults).entry(app->hostName(), accountId);
    if (!entry.contains(QStringLiteral("url")) || !entry.contains(QStringLiteral("host"))) {
        return nullptr;
    }
    return std::make_shared<LXMastodonAccount>(app, accountId, tokens->accessToken, tokens->refreshToken, entry,
                                               stores);
}

std::optional<QString> LXMastodonAccount::stringRepresentationForStreamSource(unsigned source)
{
    return MastodonStreamSources::queryParameterForStreamSource(source);
}

unsigned LXMastodonAccount::sourceWithStringRepresentation(const QString &text)
{
    const auto &names = MastodonStreamSources::streamNames;
    for (unsigned source = 0; source < names.size(); ++source) {
        if (text == QLatin1String(names[source])) {
            return source;
        }
    }
    return MastodonStreamSources::defaultSource;
}

QDateTime LXMastodonAccount::farFutureExpiry()
{
    return QDateTime(QDate(2121, 1, 1), QTime(0, 0), QTimeZone::utc());
}

QString LXMastodonAccount::accessToken() const
{
    const QMutexLocker locker(&m_tokenMutex);
    return m_accessToken;
}

std::optional<QString> LXMastodonAccount::refreshToken() const
{
    const QMutexLocker locker(&m_tokenMutex);
    return m_refreshToken;
}

QDateTime LXMastodonAccount::expires() const
{
    const QMutexLocker locker(&m_tokenMutex);
    return m_expires;
}

std::optional<LXMastodonInstanceInfo> LXMastodonAccount::instanceInfo() const
{
    const QMutexLocker locker(&m_instanceInfoMutex);
    return m_instanceInfo;
}

void LXMastodonAccount::setInstanceInfo(const LXMastodonInstanceInfo &info)
{
    const QMutexLocker locker(&m_instanceInfoMutex);
    m_instanceInfo = info;
}

QDateTime LXMastodonAccount::expiryFor(const LXMastodonOAuthResult &result) const
{
    if (!result.expiresIn()) {
        return farFutureExpiry();
    }
    return m_stores.clock->currentDateTime().addSecs(*result.expiresIn());
}

void LXMastodonAccount::renew(const LXMastodonOAuthResult &result)
{
    {
        const QMutexLocker locker(&m_tokenMutex);
        m_accessToken = result.accessToken();
        // A reply without a refresh token keeps the old one, as the keyring does (save leaves the
        // older item in place), so the account in memory matches the one loaded next time.
        if (result.refreshToken()) {
            m_refreshToken = result.refreshToken();
        }
        m_expires = expiryFor(result);
    }
    save();
}

void LXMastodonAccount::save()
{
    const QString server = m_app->hostName();
    savedTokens(*m_stores.keychain, server, m_accountId)
        .save({.accessToken = accessToken(), .refreshToken = refreshToken()});
    savedAccounts(*m_stores.defaults).save(server, m_accountId, dictionaryRepresentation());
}

QVariantMap LXMastodonAccount::dictionaryRepresentation() const
{
    return {
        {QStringLiteral("accountId"), m_accountId},
        {QStringLiteral("url"), m_url},
        {QStringLiteral("displayName"), m_displayName},
        {QStringLiteral("host"), m_app->hostName()},
        {QStringLiteral("expires"), expires()},
        {QStringLiteral("source"), stringRepresentationForStreamSource(m_source).value_or(QString())},
        {QStringLiteral("hashtag"), m_sourceHashtag},
        {QStringLiteral("listId"), m_sourceListId},
        {QStringLiteral("listName"), m_sourceListName},
        {QStringLiteral("software"), m_software},
    };
}

void LXMastodonAccount::deleteAccount()
{
    const QString server = m_app->hostName();
    savedAccounts(*m_stores.defaults).remove(server, m_accountId);

    savedTokens(*m_stores.keychain, server, m_accountId).remove();
}

std::optional<QString> LXMastodonAccount::displayNameForStreamSource() const
{
    switch (m_source) {
    case 0:
        return tr("Public");
    case 1:
        return tr("Public Local");
    case 2:
        return tr("Public Remote");
    case 3:
        return tr("Hashtag: %1").arg(m_sourceHashtag);
    case 4:
        return tr("Hashtag Local: %1").arg(m_sourceHashtag);
    case 5:
        return tr("User");
    case 6:
        return tr("User Notification");
    case 7:
        return tr("List: %1").arg(m_sourceListName);
    case 8:
        return tr("Direct");
    default:
        return std::nullopt;
    }
}

QString LXMastodonAccount::identifier() const
{
    return QStringLiteral("%1:%2").arg(m_app->hostName(), m_accountId);
}

QIcon LXMastodonAccount::serviceImage() const
{
    switch (m_software) {
    case 1:
        return ApplicationImage::icon(QStringLiteral("Pleroma"));
    case 2:
        return ApplicationImage::icon(QStringLiteral("Akkoma"));
    case 3:
        return ApplicationImage::icon(QStringLiteral("Hometown"));
    default:
        return ApplicationImage::icon(QStringLiteral("Mastodon"));
    }
}

QString LXMastodonAccount::kind() const
{
    return QString::fromLatin1(kindName);
}
