#include "QuillfenChannelSubscriptions.h"

#include "Dispatch.h"
#include "NotificationCenter.h"
#include "QuillfenServerAPI.h"
#include "RelayLogging.h"
#include "SettingManager.h"

#include <QCoreApplication>
#include <QPointer>

QuillfenChannelSubscriptions::QuillfenChannelSubscriptions(QuillfenSlackAccount::Stores stores,
                                                           SettingManager *settings, QObject *parent)
    : QObject(parent), m_stores(stores), m_settings(settings)
{
    // Reconciliation gives accounts their first channel set through here, so it is announced.
    QuillfenSlackAccount::replaceChannelsHook() = [this](QuillfenSlackAccount &account, const ChannelSet &channels) {
        replaceChannels(channels, account);
    };
}

QuillfenChannelSubscriptions::~QuillfenChannelSubscriptions()
{
    QuillfenSlackAccount::replaceChannelsHook() = nullptr;
}

QuillfenChannelSubscriptions &QuillfenChannelSubscriptions::shared()
{
    static QPointer<QuillfenChannelSubscriptions> instance;
    if (instance.isNull()) {
        instance = new QuillfenChannelSubscriptions(QuillfenSlackAccount::Stores::system(),
                                                    &SettingManager::sharedManager(), QCoreApplication::instance());
    }
    return *instance;
}

bool QuillfenChannelSubscriptions::isListeningTo(const Account &account) const
{
    // The streaming list lives in the thread-safe preferences store.
    return m_settings != nullptr && m_settings->isAccountStreaming(account);
}

void QuillfenChannelSubscriptions::postDidChange()
{
    NotificationCenter::defaultCenter().post(didChangeNotificationName());
}

QList<std::shared_ptr<QuillfenSlackAccount>> QuillfenChannelSubscriptions::listenedAccounts() const
{
    QList<std::shared_ptr<QuillfenSlackAccount>> listened;
    for (const auto &account : QuillfenSlackAccount::allAccounts(m_stores)) {
        if (!account->needsAuthentication() && isListeningTo(*account)) {
            listened.append(account);
        }
    }
    return listened;
}

void QuillfenChannelSubscriptions::scheduleSyncAskedFor(bool asked)
{
    m_scheduledSyncWasAskedFor = m_scheduledSyncWasAskedFor || asked;
    if (m_hasScheduledSync) {
        return;
    }
    m_hasScheduledSync = true;
    MainThread::postTo(this, [this] { runScheduledSync(); });
}

void QuillfenChannelSubscriptions::runScheduledSync()
{
    m_hasScheduledSync = false;
    const bool asked = std::exchange(m_scheduledSyncWasAskedFor, false);
    if (QuillfenSlackAccount::allAccounts(m_stores).isEmpty()) {
        return;
    }
    sync(std::nullopt, std::nullopt, [this, asked](auto, std::optional<RelayAPIError> error) {
        if (!error) {
            return;
        }
        qCWarning(lcRelay).noquote()
            << QStringLiteral("Quillfen: could not tell the server what to listen to: %1").arg(error->logDescription());
        if (asked && m_alertPresenter) {
            m_alertPresenter({RelayAlert::Presentation::sheetOnKeyWindow,
                              //: channel set failure
                              tr("Quillfen could not tell the server which channels to listen to."),
                              error->localizedDescription()});
        }
    });
}

void QuillfenChannelSubscriptions::sync(const std::optional<QString> &teamId, const std::optional<ChannelSet> &channels,
                                        SyncCompletion completion)
{
    ++m_statementsInFlight;
    postDidChange();
    // Runs once, however the sync ends: the count falls before anyone hears the result.
    SyncCompletion finish = [this,
                             completion = std::move(completion)](std::optional<QuillfenChannelMembershipUpdate> update,
                                                                 std::optional<RelayAPIError> error) {
        m_statementsInFlight = std::max(0, m_statementsInFlight - 1);
        postDidChange();
        if (completion) {
            completion(std::move(update), std::move(error));
        }
    };

    const QList<std::shared_ptr<QuillfenSlackAccount>> listened = listenedAccounts();
    const bool needsOverview = std::any_of(listened.begin(), listened.end(), [](const auto &account) {
        return !account->linkageId() || !account->channels();
    });
    if (!needsOverview) {
        send(teamId, channels, finish);
        return;
    }
    m_stores.serverAPIOrShared().sessionOverview(
        [this, teamId, channels, finish](std::optional<QuillfenSessionOverview> overview,
                                         std::optional<RelayAPIError> error) {
            if (!overview) {
                finish(std::nullopt, error);
                return;
            }
            if (m_overviewHandler) {
                m_overviewHandler(*overview);
            } else {
                QuillfenSlackAccount::applySessionOverview(*overview, m_stores);
            }
            send(teamId, channels, finish);
        },
        this);
}

void QuillfenChannelSubscriptions::send(const std::optional<QString> &teamId, const std::optional<ChannelSet> &channels,
                                        const SyncCompletion &finish)
{
    QHash<QString, ChannelSet> wanted;
    QList<QuillfenChannelMembershipPair> pairs;
    for (const auto &account : listenedAccounts()) {
        if (!account->linkageId()) {
            qCInfo(lcRelay).noquote() << QStringLiteral(
                                             "Quillfen: the server has no linkage for %1, leaving its channels out")
                                             .arg(account->teamId());
            continue;
        }
        const ChannelSet set =
            teamId && channels && *teamId == account->teamId() ? *channels : account->channels().value_or(ChannelSet());
        wanted.insert(account->teamId(), set);
        // A QMap iterates its IDs in ascending order.
        for (auto it = set.begin(); it != set.end(); ++it) {
            pairs.append({*account->linkageId(), it.key()});
        }
    }
    if (teamId && !wanted.contains(*teamId)) {
        finish(std::nullopt, RelayAPIError(QuillfenServerError(QuillfenServerError::notLinked)));
        return;
    }
    m_stores.serverAPIOrShared().setChannelMemberships(
        pairs,
        [this, wanted, finish](std::optional<QuillfenChannelMembershipUpdate> update,
                               std::optional<RelayAPIError> error) {
            if (!update) {
                finish(std::nullopt, error);
                return;
            }
            for (const auto &account : listenedAccounts()) {
                if (account->linkageId()) {
                    replaceChannels(update->channelsFor(*account->linkageId(), wanted.value(account->teamId())),
                                    *account);
                }
            }
            finish(update, std::nullopt);
        },
        this);
}

void QuillfenChannelSubscriptions::setChannels(const ChannelSet &channels,
                                               const std::shared_ptr<QuillfenSlackAccount> &account,
                                               SyncCompletion completion)
{
    if (isListeningTo(*account)) {
        sync(account->teamId(), channels, std::move(completion));
        return;
    }
    // Onto the account as stored now: the caller's copy may predate a linkage stored meanwhile,
    // which saving the copy would undo. A workspace removed meanwhile is not brought back.
    if (const auto stored = QuillfenSlackAccount::accountWithTeamId(account->teamId(), m_stores)) {
        stored->setChannels(channels);
        stored->save();
        postDidChange();
    }
    if (completion) {
        completion(std::nullopt, std::nullopt);
    }
}

bool QuillfenChannelSubscriptions::replaceChannels(const ChannelSet &channels, QuillfenSlackAccount &account)
{
    if (account.channels() == channels) {
        return false;
    }
    account.setChannels(channels);
    account.save();
    postDidChange();
    return true;
}

bool QuillfenChannelSubscriptions::removeChannel(const QString &channelId, QuillfenSlackAccount &account)
{
    if (!account.channels() || !account.channels()->contains(channelId)) {
        return false;
    }
    ChannelSet channels = *account.channels();
    channels.remove(channelId);
    return replaceChannels(channels, account);
}
