#pragma once

#include "AccountKindRegistry.h"
#include "CentrifugeTransport.h"
#include "QuillfenServerEnvironment.h"
#include "QuillfenSlackAccount.h"
#include "RelayAlert.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class CentrifugeClient;
class QuillfenAppSession;
class QuillfenChannelSubscriptions;
class QuillfenServerAPI;
class RelaySessionReconciler;
class SlackInfoCache;
class StreamController;
struct QuillfenSessionOverview;
struct QuillfenStreamEvent;

// The one real-time connection to the relay server for the whole app session, whatever the number
// of Slack workspaces: open while the app session has a token and some Slack account is listened
// to, closed otherwise. The server chooses the connection's channels; every forwarded Slack message
// becomes a SlackStatus handed to the stream controller. The server's own changes (a channel, a
// linkage or the session dropped) go to its RelaySessionReconciler, which applies them to the
// accounts and tells the user. A session the server turned away is not offered again until a
// Slack account is started anew.
//
// State lives on the main thread: the streaming requests and connection updates run there, and the
// connection's events that change state are moved there. Messages are read, checked and rendered
// on the connection's own thread, which only reads the accounts and hands statuses on.
class QuillfenEnterpriseClient : public QObject, public SharedStreamConnection
{
    Q_OBJECT
public:
    // Null store members mean the process's own; `streams` receives the statuses.
    QuillfenEnterpriseClient(QuillfenSlackAccount::Stores stores, QuillfenChannelSubscriptions &subscriptions,
                             StreamController &streams, QObject *parent = nullptr);
    ~QuillfenEnterpriseClient() override;

    // The process's client; made on first use with the process's stores.
    static QuillfenEnterpriseClient &shared();

    static bool accountNeedsAuthentication(const Account &account);

    // Shows the relay link's warnings; without one they are only logged.
    void setAlertPresenter(RelayAlertPresenter presenter);
    // The WebSocket of each new connection (the real one when empty).
    void setTransportFactory(CentrifugeTransportFactory factory) { m_transportFactory = std::move(factory); }
    // How long removals of channels are gathered into one announcement.
    void setLossAlertDelay(std::chrono::milliseconds delay);
    // The first wait before a connection the real-time client gave up on by itself is tried again;
    // it doubles with each such end in a row, up to five minutes.
    void setRevivalDelay(std::chrono::milliseconds delay) { m_revivalDelay = delay; }

    bool isSlackEnabled() const;
    bool isConnected() const { return m_isConnected; }
    // A real-time connection exists (connecting or connected).
    bool hasConnection() const;
    QString connectedToken() const { return m_connectedToken.value_or(QString()); }
    std::optional<QString> refusedToken() const { return m_refusedToken; }

    // Once at launch: the session check, the Slack info refresh and a connection update.
    void applicationDidFinishLaunching();
    void refreshSessionInBackground();
    void refreshSlackInfoInBackground();
    // Reconciles the accounts with the server's links and tells the user about the lost ones.
    void applyOverview(const QuillfenSessionOverview &overview);

    // Whether the account is a workspace that streams through this link.
    bool isAccountUsingQuillfenServer(const Account &account) const;

    // SharedStreamConnection: every Slack workspace streams through the relay's one connection.
    void startStreamingWithAccount(const std::shared_ptr<Account> &account) override;
    void stopStreamingWithAccount(const std::shared_ptr<Account> &account) override;
    void accountStreamingStateChangedWithAccount(const std::shared_ptr<Account> &account) override;

    // Queues one connection update for every request made before it runs.
    void scheduleConnectionUpdate();
    void updateConnection();
    void disconnect();
    // Closes the connection for good (the application quits). No event comes after it.
    void shutdown();

    // The handling of one payload, as done for each that arrives; any thread. `label` names where
    // it came from in the log.
    void handlePayload(const QByteArray &data, const QString &label);
    // A forwarded message was deleted: its drop and history row learn of it. Any thread.
    void deleteMessage(const QuillfenStreamEvent &event);

Q_SIGNALS:
    void connectedChanged(bool connected);
    // A connection update ran (tests wait for it).
    void connectionUpdated();

private:
    class Listener;
    struct Live;

    QString endpoint() const;
    void connect(const QString &token);
    void setConnected(bool connected);
    bool hasListenedAccount() const;
    // Notes the link of every account that needs no authentication; true when a listened one has a
    // link it did not have at the last look.
    bool rememberLinks();
    void accountsChanged();

    // Events of the connection of `generation`, on the main thread.
    void connectedEvent(quint64 generation);
    void connectingEvent(quint64 generation, std::uint32_t code);
    void disconnectedEvent(quint64 generation, std::uint32_t code, const QString &reason);
    void showNotice(const char *format);

    QuillfenSlackAccount::Stores m_stores;
    QuillfenChannelSubscriptions &m_subscriptions;
    StreamController &m_streams;
    QuillfenServerEnvironment m_environment;
    CentrifugeTransportFactory m_transportFactory;
    std::chrono::milliseconds m_revivalDelay{20000};

    // The session's reconciliation with the server and what the user is told of it.
    std::unique_ptr<RelaySessionReconciler> m_sessions;
    std::unique_ptr<Live> m_centrifuge;
    quint64 m_generation = 0;
    std::optional<QString> m_connectedToken;
    bool m_hasScheduledConnectionUpdate = false;
    std::optional<QString> m_refusedToken;
    bool m_isConnected = false;
    // Team ID → linkage of each account that needed no authentication at the last look.
    QHash<QString, std::optional<qint64>> m_links;
    // A connection the client gave up on for a reason that is not the server's refusal is tried
    // again after a while; the wait grows with each such end in a row.
    int m_revivals = 0;
    bool m_outageNoticeShown = false;
};
