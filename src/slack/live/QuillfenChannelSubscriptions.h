#pragma once

#include "QuillfenServerError.h"
#include "QuillfenSlackAccount.h"
#include "QuillfenWireRecords.h"
#include "RelayAlert.h"

#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Account;
class SettingManager;

// Keeps the channels each Slack workspace listens to and the relay server's channel memberships in
// step: sends the complete wanted set of every listened workspace (one request for a burst of
// changes), applies the server's answer back to the accounts, and announces every change with
// "QuillfenChannelSubscriptionsDidChange". A workspace is listened to while the settings store
// streams its account. Lives on the main thread; only isListeningTo() may be asked from others.
class QuillfenChannelSubscriptions : public QObject
{
    Q_OBJECT
public:
    using ChannelSet = QMap<QString, QString>; // channel ID → name
    using SyncCompletion =
        std::function<void(std::optional<QuillfenChannelMembershipUpdate>, std::optional<RelayAPIError>)>;

    // `settings` tells which accounts stream (none: no account does). Null store members mean the
    // process's own.
    QuillfenChannelSubscriptions(QuillfenSlackAccount::Stores stores, SettingManager *settings,
                                 QObject *parent = nullptr);
    ~QuillfenChannelSubscriptions() override;

    // The process's instance, on the process's stores and settings.
    static QuillfenChannelSubscriptions &shared();
    static QString didChangeNotificationName() { return QStringLiteral("QuillfenChannelSubscriptionsDidChange"); }

    // The settings store streams the account. Reads the preferences only, so any thread may ask.
    bool isListeningTo(const Account &account) const;
    // Some channel-set request (with its session check and the application of its answer) is under way.
    bool isStating() const { return m_statementsInFlight > 0; }

    // Queues one sync for every request made before it runs; `asked` when the user caused it, so
    // that its failure is shown.
    void scheduleSyncAskedFor(bool asked);
    // Sends the wanted channels of every listened workspace, with `channels` in place of the stored
    // set of `teamId` when both are given.
    void sync(const std::optional<QString> &teamId, const std::optional<ChannelSet> &channels,
              SyncCompletion completion);
    // The channel picker's save: through the server for a listened workspace, locally onto the
    // stored account for another (which completes with no update).
    void setChannels(const ChannelSet &channels, const std::shared_ptr<QuillfenSlackAccount> &account,
                     SyncCompletion completion);
    // Stores the set on the account and announces it; false (and nothing posted) when it is unchanged.
    bool replaceChannels(const ChannelSet &channels, QuillfenSlackAccount &account);
    // Takes one channel off the account's set; false when it was not in it.
    bool removeChannel(const QString &channelId, QuillfenSlackAccount &account);

    // The relay client's reconciliation with a session overview; without one the accounts are
    // reconciled directly.
    void setOverviewHandler(std::function<void(const QuillfenSessionOverview &)> handler)
    {
        m_overviewHandler = std::move(handler);
    }
    void setAlertPresenter(RelayAlertPresenter presenter) { m_alertPresenter = std::move(presenter); }

private:
    QList<std::shared_ptr<QuillfenSlackAccount>> listenedAccounts() const;
    void send(const std::optional<QString> &teamId, const std::optional<ChannelSet> &channels,
              const SyncCompletion &finish);
    void runScheduledSync();
    void postDidChange();

    QuillfenSlackAccount::Stores m_stores;
    SettingManager *m_settings;
    bool m_hasScheduledSync = false;
    bool m_scheduledSyncWasAskedFor = false;
    int m_statementsInFlight = 0;
    std::function<void(const QuillfenSessionOverview &)> m_overviewHandler;
    RelayAlertPresenter m_alertPresenter;
};
