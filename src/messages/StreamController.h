#pragma once

#include "AccountKindRegistry.h"
#include "StreamState.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <map>
#include <memory>

class Clock;
class RelayStreamingClient;

// Owns the live stream of every streamed account: opens it through the account kind's service,
// turns connection events into notices, reconnects 10 seconds after a failure and hands every
// status to the delegate. Lives on the main thread; stream events from service threads are moved
// there before they touch the map.
class StreamController : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::seconds ReconnectDelay{10};

    StreamController(AccountKindRegistry &registry, Clock &clock, QObject *parent = nullptr);
    ~StreamController() override;

    static StreamController &shared();

    // `delegate` must implement StreamControllerDelegate to receive statuses; held weakly.
    void setDelegate(QObject *delegate) { m_delegate = delegate; }
    QObject *delegate() const { return m_delegate; }

    // Not owned; the relay client outlives the controller.
    void setRelayClient(RelayStreamingClient *client) { m_relayClient = client; }
    RelayStreamingClient *relayClient() const { return m_relayClient; }

    void startStreamingWithAccount(const std::shared_ptr<Account> &account);
    void disconnectStreamWithAccount(const std::shared_ptr<Account> &account);
    void reconnectAfterAWhileWithAccount(const std::shared_ptr<Account> &account);
    void showStatus(const std::shared_ptr<Status> &status);
    // A status from the stream of the account with `accountIdentifier`: tagged with it, then shown.
    void showStatusOfAccount(const std::shared_ptr<Status> &status, const QString &accountIdentifier);
    void showNotificationWithText(const QString &text);

    const std::map<QString, std::shared_ptr<StreamState>> &streams() const { return m_streams; }

private:
    void wireHandle(StreamHandle &handle, StreamWiring wiring, const std::shared_ptr<Account> &account,
                    quint64 generation);
    // Runs `event` on the controller's thread if the handle of `generation` is still the account's.
    void onCurrentHandle(const QString &identifier, quint64 generation, std::function<void()> event);
    void showConnectionNotice(const char *format, const Account &account);
    static void retire(std::unique_ptr<StreamHandle> handle);

    AccountKindRegistry &m_registry;
    Clock &m_clock;
    QPointer<QObject> m_delegate;
    RelayStreamingClient *m_relayClient = nullptr;
    std::map<QString, std::shared_ptr<StreamState>> m_streams;
    quint64 m_nextGeneration = 1;
};
