#pragma once

#include "QuillfenSlackAccount.h"
#include "RelayAlert.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

class QuillfenChannelSubscriptions;
struct QuillfenSessionOverview;
struct QuillfenStreamEvent;

// Keeps the Slack accounts in step with what the relay server holds for the app session: asks the
// server about the session at launch and when the keyring can answer again, applies the server's
// own changes (a channel, a linkage or the whole session dropped) to the accounts, and tells the
// user what was lost, removals of channels gathered into one announcement. Main thread. Made and
// owned by the relay link (QuillfenEnterpriseClient), whose connection it asks to update or close.
class RelaySessionReconciler : public QObject
{
    Q_OBJECT
public:
    // What the reconciliation needs of the connection.
    struct Actions
    {
        std::function<void()> updateConnection;
        std::function<void()> disconnect;
    };

    RelaySessionReconciler(QuillfenSlackAccount::Stores stores, QuillfenChannelSubscriptions &subscriptions,
                           Actions actions, QObject *parent = nullptr);

    // Shows the warnings; without one they are only logged.
    void setAlertPresenter(RelayAlertPresenter presenter) { m_alertPresenter = std::move(presenter); }
    void setLossAlertDelay(std::chrono::milliseconds delay) { m_lossAlertDelay = delay; }

    void refreshSessionInBackground();
    void refreshSlackInfoInBackground();
    // Reconciles the accounts with the server's links and tells the user about the lost ones.
    void applyOverview(const QuillfenSessionOverview &overview);
    // A change the server announced on the connection.
    void handleStreamEvent(const QuillfenStreamEvent &event);

    // A new connection starts: the session's end may be told again.
    void connectionStarted() { m_hasSaidTheSessionIsGone = false; }
    // Tells the user, once, that the server no longer knows the session.
    void presentSessionGoneAlert();

private:
    void recordLostChannel(const QString &name, const QuillfenSlackAccount &account);
    void presentLostChannelAlerts();
    void presentLinkageRemovedAlert(const QList<std::shared_ptr<QuillfenSlackAccount>> &accounts);
    void present(const RelayAlert &alert);

    QuillfenSlackAccount::Stores m_stores;
    QuillfenChannelSubscriptions &m_subscriptions;
    Actions m_actions;
    RelayAlertPresenter m_alertPresenter;
    std::chrono::milliseconds m_lossAlertDelay{500};
    bool m_hasSaidTheSessionIsGone = false;
    QHash<QString, QStringList> m_lostChannelNames;
    QStringList m_lostTeamOrder;
    bool m_hasScheduledLossAlert = false;
};
