/*
 * Keeps Slack accounts as entries of one dictionary in the user defaults, keyed by team id, with
 * each access token held in the keychain. The static methods load fresh account objects from that
 * dictionary, change them and write them back with save(), so a change that is not saved is
 * invisible to the next load. applySessionOverview() matches the stored accounts against what the
 * server reports, while appSessionEnded() detaches them all from a finished session. Deleting an
 * account clears its local data first and then tells the server, if the account has a linkage
 * there.
 */
#include "QuillfenSlackAccount.h"

#include "ApplicationImage.h"
#include "Dispatch.h"
#include "Keychain.h"
#include "NaturalOrder.h"
#include "NotificationCenter.h"
#include "QuillfenAppSession.h"
#include "QuillfenKeychain.h"
#include "QuillfenServerAPI.h"
#include "QuillfenWireRecords.h"
#include "SlackInfoCache.h"
#include "SlackLogging.h"
#include "UserDefaults.h"

#include <QCollator>
#include <QCoreApplication>

#include <algorithm>

// A null pointer in Stores selects the process-wide instance. The choice is made at each call, as
// in the three accessors below.
UserDefaults &QuillfenSlackAccount::Stores::defaultsOrStandard() const
{
    return defaults != nullptr ? *defaults : UserDefaults::standard();
}

QuillfenServerAPI &QuillfenSlackAccount::Stores::serverAPIOrShared() const
{
    return serverAPI != nullptr ? *serverAPI : QuillfenServerAPI::shared();
}

QuillfenAppSession &QuillfenSlackAccount::Stores::appSessionOrShared() const
{
    return appSession != nullptr ? *appSession : QuillfenAppSession::shared();
}

SlackInfoCache &QuillfenSlackAccount::Stores::infoCacheOrShared() const
{
    return infoCache != nullptr ? *infoCache : SlackInfoCache::shared();
}

namespace {

// Accepts text only: a stored number 42 gives nullopt and not "42", and so does a missing key.
std::optional<QString> textIn(const QVariantMap &map, const QString &key)
{
    const QVariant value = map.value(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

} // namespace

QuillfenSlackAccount::QuillfenSlackAccount(QString teamId, QString teamName, std::optional<QString> teamDomain,
                                           QString slackUserId, std::optional<QString> slackUserName, Stores stores)
    : m_teamId(std::move(teamId))
    , m_teamName(std::move(teamName))
    , m_teamDomain(std::move(teamDomain))
    , m_slackUserId(std::move(slackUserId))
    , m_slackUserName(std::move(slackUserName))
    , m_environment(QuillfenServerEnvironment::production, stores.defaults)
    , m_stores(stores)
{}

// The hook is returned by reference so that other code can assign it. It starts empty, and callers
// here test it before calling.
std::function<void()> &QuillfenSlackAccount::updateConnectionHook()
{
    static std::function<void()> hook;
    return hook;
}

std::function<void(QuillfenSlackAccount &, const QMap<QString, QString> &)> &QuillfenSlackAccount::replaceChannelsHook()
{
    static std::function<void(QuillfenSlackAccount &, const QMap<QString, QString> &)> hook;
    return hook;
}

// Returns null unless both the team id and the user id are stored as text. The account takes its
// id from inside the entry; the outer key only stands in for a missing team name, so an entry
// under "T1" without a name is called "T1".
std::shared_ptr<QuillfenSlackAccount> QuillfenSlackAccount::fromStored(const QString &teamId, const QVariantMap &entry,
                                                                       const Stores &stores)
{
    const auto storedTeamId = textIn(entry, QStringLiteral("teamId"));
    const auto slackUserId = textIn(entry, QStringLiteral("slackUserId"));
    if (!storedTeamId || !slackUserId)
        return nullptr;
    auto account = std::make_shared<QuillfenSlackAccount>(*storedTeamId,
                                                          textIn(entry, QStringLiteral("teamName")).value_or(teamId),
                                                          textIn(entry, QStringLiteral("teamDomain")), *slackUserId,
                                                          textIn(entry, QStringLiteral("slackUserName")), stores);
    if (entry.contains(QStringLiteral("linkageId"))) {
        const QVariant linkage = entry.value(QStringLiteral("linkageId"));
        // A boolean is not accepted as an id; the linkage then stays unset.
        if (linkage.typeId() != QMetaType::Bool)
            account->m_linkageId = UserDefaults::integerValue(linkage);
    }
    const QVariant channels = entry.value(QStringLiteral("channels"));
    if (channels.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = channels.toMap();
        QMap<QString, QString> names;
        // Channels are taken all or not at all. With C1 as "general" and C2 as the number 5, the
        // whole map is dropped and the channels stay unset, which lets applySessionOverview() fill
        // them again.
        bool allTexts = true;
        for (auto it = map.begin(); it != map.end(); ++it) {
            if (it.value().typeId() != QMetaType::QString) {
                allTexts = false;
                break;
            }
            names.insert(it.key(), it.value().toString());
        }
        if (allTexts)
            account->m_channels = names;
    }
    const QVariant needs = entry.value(QStringLiteral("needsAuthentication"));
    // Only a stored boolean true counts; a missing value or one of another type reads as false.
    account->m_needsAuthentication = needs.typeId() == QMetaType::Bool && needs.toBool();
    return account;
}

// Each call builds new objects from the defaults, so accounts from two calls share no state.
// Entries that are not dictionaries or that fromStored() rejects are skipped.
QList<std::shared_ptr<QuillfenSlackAccount>> QuillfenSlackAccount::allAccounts(const Stores &stores)
{
    const QVariantMap stored = stores.defaultsOrStandard().dictionaryForKey(QString::fromLatin1(defaultsKey));
    QList<std::shared_ptr<QuillfenSlackAccount>> accounts;
    // QVariantMap keeps its keys in ascending order.
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        if (it.value().typeId() != QMetaType::QVariantMap)
            continue;
        if (auto account = fromStored(it.key(), it.value().toMap(), stores))
            accounts.append(std::move(account));
    }
    return accounts;
}

std::shared_ptr<QuillfenSlackAccount> QuillfenSlackAccount::accountWithTeamId(const QString &teamId,
                                                                              const Stores &stores)
{
    const auto accounts = allAccounts(stores);
    // Compares the id held in the account, not the dictionary key, and gives null when none
    // matches.
    const auto found = std::find_if(accounts.begin(), accounts.end(),
                                    [&](const auto &account) { return account->teamId() == teamId; });
    return found == accounts.end() ? nullptr : *found;
}

void QuillfenSlackAccount::postAccountsChanged()
{
    // Goes to the default center whichever Stores the caller uses.
    NotificationCenter::defaultCenter().post(accountsChangedNotificationName());
}

void QuillfenSlackAccount::markAllNeedAuthentication(const Stores &stores)
{
    for (const auto &account : allAccounts(stores)) {
        // Only accounts whose flag changes are written. The notification follows once after the
        // loop, even when nothing changed.
        if (!account->needsAuthentication()) {
            account->setNeedsAuthentication(true);
            account->save();
        }
    }
    postAccountsChanged();
}

void QuillfenSlackAccount::appSessionEnded(const Stores &stores)
{
    stores.appSessionOrShared().clearToken();
    for (const auto &account : allAccounts(stores)) {
        // The cleared linkage must be saved here, because markAllNeedAuthentication() loads the
        // accounts again and writes whole entries: an unsaved change would be lost and the old id
        // would remain.
        account->setLinkageId(std::nullopt);
        account->save();
    }
    markAllNeedAuthentication(stores);
    // Runs last, when the token is cleared and the accounts are stored in their new state.
    if (const auto &updateConnection = updateConnectionHook())
        updateConnection();
}

// Returns the accounts that lost their linkage with this overview. One that already needed
// authentication is not reported again, so applying the same overview twice yields an empty list
// the second time.
QList<std::shared_ptr<QuillfenSlackAccount>>
QuillfenSlackAccount::applySessionOverview(const QuillfenSessionOverview &overview, const Stores &stores)
{
    QList<std::shared_ptr<QuillfenSlackAccount>> lost;
    for (const auto &account : allAccounts(stores)) {
        const auto linkage = overview.linkageFor(account->teamId(), account->slackUserId());
        if (linkage) {
            account->setLinkageId(linkage->id);
            account->setNeedsAuthentication(false);
            // Only unset channels are filled from the server. An empty map counts as a choice
            // already made and is kept.
            if (!account->channels()) {
                QMap<QString, QString> channels;
                for (const auto &membership : linkage->memberships) {
                    // A channel without a name is listed under its id, so C1 with an empty name is
                    // stored as C1 with the name "C1".
                    const QString name = membership.name.value_or(QString());
                    channels.insert(membership.channelId, name.isEmpty() ? membership.channelId : name);
                }
                // The hook, when set, takes the place of setChannels(). It receives an account
                // whose new linkage is set but not yet saved.
                if (const auto &replaceChannels = replaceChannelsHook())
                    replaceChannels(*account, channels);
                else
                    account->setChannels(channels);
            }
            // Empty names from the server do not overwrite the stored ones.
            if (const QString name = linkage->workspace.name.value_or(QString()); !name.isEmpty())
                account->setTeamName(name);
            if (linkage->displayName && !linkage->displayName->isEmpty())
                account->setSlackUserName(linkage->displayName);
        } else {
            // Must be tested before the flag is set below, or no account would ever be reported as
            // lost.
            if (!account->needsAuthentication())
                lost.append(account);
            account->setNeedsAuthentication(true);
        }
        account->save();
    }
    postAccountsChanged();
    return lost;
}

std::optional<QString> QuillfenSlackAccount::accessToken() const
{
    return QuillfenKeychain(m_stores.keychain).read(m_environment.keychainServer(), accessTokenItemName());
}

void QuillfenSlackAccount::setAccessToken(const std::optional<QString> &token)
{
    QuillfenKeychain(m_stores.keychain).write(token, m_environment.keychainServer(), accessTokenItemName());
}

// Reading and writing the token both use this name, so each team has its own keychain item.
QString QuillfenSlackAccount::accessTokenItemName() const
{
    return QString::fromLatin1(accessTokenItemPrefix) + m_teamId;
}

// Unset channels and an empty map both give an empty set; use channels() where the difference
// matters.
QSet<QString> QuillfenSlackAccount::subscribedChannelIds() const
{
    QSet<QString> ids;
    if (m_channels) {
        for (auto it = m_channels->begin(); it != m_channels->end(); ++it)
            ids.insert(it.key());
    }
    return ids;
}

QStringList QuillfenSlackAccount::sortedChannelNames() const
{
    QStringList names = m_channels ? m_channels->values() : QStringList();
    const QCollator collator;
    // The names arrive in order of channel id, and the stable sort keeps that order for names that
    // compare equal.
    std::stable_sort(names.begin(), names.end(),
                     [&](const QString &a, const QString &b) { return naturalCompare(a, b, collator) < 0; });
    return names;
}

// Optional values are left out when unset, and fromStored() reads their absence the same way. An
// empty channel map is still written, so it does not come back as unset.
QVariantMap QuillfenSlackAccount::storedDictionary() const
{
    QVariantMap entry{{QStringLiteral("teamId"), m_teamId},
                      {QStringLiteral("teamName"), m_teamName},
                      {QStringLiteral("slackUserId"), m_slackUserId}};
    if (m_teamDomain)
        entry.insert(QStringLiteral("teamDomain"), *m_teamDomain);
    if (m_slackUserName)
        entry.insert(QStringLiteral("slackUserName"), *m_slackUserName);
    if (m_linkageId)
        entry.insert(QStringLiteral("linkageId"), *m_linkageId);
    if (m_channels) {
        QVariantMap channels;
        for (auto it = m_channels->begin(); it != m_channels->end(); ++it)
            channels.insert(it.key(), it.value());
        entry.insert(QStringLiteral("channels"), channels);
    }
    if (m_needsAuthentication)
        entry.insert(QStringLiteral("needsAuthentication"), true);
    return entry;
}

void QuillfenSlackAccount::save()
{
    UserDefaults &defaults = m_stores.defaultsOrStandard();
    const QVariantMap entry = storedDictionary();
    // Works on the dictionary as it is stored now and replaces just this team's entry, so the
    // other teams are kept. The entry is replaced whole: saving an account object loaded earlier
    // overwrites newer values of the same team.
    defaults.update(QString::fromLatin1(defaultsKey), [&](const QVariant &stored) {
        QVariantMap accounts = stored.toMap();
        accounts.insert(m_teamId, entry);
        return QVariant(accounts);
    });
    defaults.synchronize();
}

// Removes the account's entry, its token and its cached team information. It posts no notification
// itself.
void QuillfenSlackAccount::removeLocally()
{
    UserDefaults &defaults = m_stores.defaultsOrStandard();
    defaults.update(QString::fromLatin1(defaultsKey), [&](const QVariant &stored) {
        QVariantMap accounts = stored.toMap();
        accounts.remove(m_teamId);
        return QVariant(accounts);
    });
    defaults.synchronize();
    setAccessToken(std::nullopt);
    m_stores.infoCacheOrShared().removeTeam(m_teamId);
}

void QuillfenSlackAccount::deleteAccount()
{
    // The callbacks below may run after this account object is gone, so they capture copies and
    // never the object.
    const Stores stores = m_stores;
    // Without a linkage there is nothing to drop on the server. The session is ended here only if
    // this was the last stored account.
    if (!m_linkageId) {
        removeLocally();
        if (allAccounts(stores).isEmpty())
            MainThread::runOn(qApp, [stores] { appSessionEnded(stores); });
        return;
    }
    const qint64 linkageId = *m_linkageId;
    const QString teamId = m_teamId;
    // The local data goes before the request is sent, so the account stays deleted even if the
    // server cannot be reached.
    removeLocally();
    stores.serverAPIOrShared().deleteLinkage(
        linkageId, [stores, teamId](std::optional<QuillfenLinkageRemoval> removal, std::optional<RelayAPIError> error) {
            // Delivered on the main thread.
            if (removal) {
                // On success the server's answer decides whether the session is over, not the
                // number of accounts left here.
                if (removal->sessionDeleted)
                    appSessionEnded(stores);
                return;
            }
            qCWarning(lcSlack).noquote() << QStringLiteral("Quillfen: could not tell the server to drop %1: %2")
                                                .arg(teamId, error ? error->debugDescription() : QString());
            // Without an answer the local count decides: deleting one of two accounts keeps the
            // session, deleting the last one ends it.
            if (allAccounts(stores).isEmpty())
                appSessionEnded(stores);
        });
}

QString QuillfenSlackAccount::displayName() const
{
    return QStringLiteral("(Slack) ") + m_teamName;
}

// Rests on the team id, so it stays the same when applySessionOverview() brings a new team name,
// unlike displayName().
QString QuillfenSlackAccount::identifier() const
{
    return QString::fromLatin1(identifierPrefix) + m_teamId;
}

QIcon QuillfenSlackAccount::serviceImage() const
{
    return ApplicationImage::icon(QStringLiteral("Slack"));
}
