#pragma once

#include "AccountKindRegistry.h"
#include "StreamControllerDelegate.h"
#include "StreamState.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <concepts>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class Clock;

// Owns the live stream of every streamed account: opens it through the account kind's service,
// turns connection events into notices, reconnects after a failure and hands every status to the
// delegate. A failed stream is retried 10 seconds later, then after growing, jittered delays of up
// to five minutes until it connects again; an outage gets one notice, not one per attempt. A
// stream whose service refuses the account's credentials is not retried: the account needs
// authentication until it is started anew. Lives on the main thread; stream events from service
// threads are moved there before they touch the map.
class StreamController : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::seconds ReconnectDelay{10};
    static constexpr std::chrono::seconds MaxReconnectDelay{300};

    StreamController(AccountKindRegistry &registry, Clock &clock, QObject *parent = nullptr);
    ~StreamController() override;

    static StreamController &shared();

    // The wait before the next attempt after `failedAttempts` attempts have failed in a row: 10 s
    // after the first failure, then doubling up to five minutes, of which the upper half is spread
    // by `jitter` (0 to 1) so that many accounts do not all come back at once.
    static std::chrono::milliseconds reconnectDelay(int failedAttempts, double jitter);
    // Where the jitter comes from; uniform random numbers in [0, 1) unless tests fix them.
    void setJitterSource(std::function<double()> source) { m_jitter = std::move(source); }

    // The receiver of every status, held weakly: a QObject that is a StreamControllerDelegate, so a
    // wrong one does not compile, and one that is destroyed receives nothing.
    template<typename Delegate>
    requires std::derived_from<Delegate, QObject> && std::derived_from<Delegate, StreamControllerDelegate>
    void setDelegate(Delegate *delegate)
    {
        m_delegateObject = delegate;
        m_delegate = delegate;
    }
    void setDelegate(std::nullptr_t)
    {
        m_delegateObject = nullptr;
        m_delegate = nullptr;
    }
    StreamControllerDelegate *delegate() const { return m_delegateObject ? m_delegate : nullptr; }

    // The shared connection the account streams through (see AccountKind); null for an account
    // with a stream of its own, which this controller keeps.
    SharedStreamConnection *sharedConnectionFor(const Account &account) const
    {
        return m_registry.sharedConnectionFor(account);
    }

    // Starts (or restarts) the account's stream anew: a pending reconnect is dropped, and an
    // account that needed authentication tries again.
    void startStreamingWithAccount(const std::shared_ptr<Account> &account);
    void disconnectStreamWithAccount(const std::shared_ptr<Account> &account);
    void reconnectAfterAWhileWithAccount(const std::shared_ptr<Account> &account);
    // May be called from any thread (a shared connection hands statuses over from a thread of its
    // own): it only reads the delegate, which is set before any stream opens and outlives them.
    void showStatus(const std::shared_ptr<Status> &status);
    // A status from the stream of the account with `accountIdentifier`: tagged with it, then shown.
    void showStatusOfAccount(const std::shared_ptr<Status> &status, const QString &accountIdentifier);
    void showNotificationWithText(const QString &text);
    // A status shown earlier was deleted, or edited into `status` (its identity set): passed on to
    // the delegate. From any thread, like showStatus. A shared connection calls them directly; the
    // streams of this controller through their handles.
    void deleteStatus(const StatusIdentity &identity);
    void showEditedStatus(const std::shared_ptr<Status> &status);

    // Ends every stream at once, for quitting: nothing reconnects, and which accounts stream stays
    // recorded in the settings for the next start.
    void disconnectAllStreams();

    // Whether the account's service refused its credentials, so it must sign in again.
    bool accountNeedsAuthentication(const Account &account) const;

    const std::map<QString, std::shared_ptr<StreamState>> &streams() const { return m_streams; }

Q_SIGNALS:
    // An account started or stopped needing authentication.
    void accountNeedsAuthenticationChanged(const QString &identifier);

private:
    void openStream(const std::shared_ptr<StreamState> &state);
    void wireHandle(StreamHandle &handle, const StreamWiring &wiring, const std::shared_ptr<Account> &account,
                    quint64 generation);
    // Runs `event` on the controller's thread if the handle of `generation` is still the account's.
    void onCurrentHandle(const QString &identifier, quint64 generation, std::function<void()> event);
    void streamConnected(const std::shared_ptr<Account> &account, StreamNotice notice);
    void streamFailed(const std::shared_ptr<Account> &account, StreamNotice notice, const StreamWiring &wiring,
                      const std::optional<Error> &error);
    void stopForAuthentication(const std::shared_ptr<StreamState> &state);
    void showConnectionNotice(StreamNotice notice, const Account &account);
    void setNeedsAuthentication(StreamState &state, bool needed);
    static void retire(std::unique_ptr<StreamHandle> handle);
    static void cancelReconnect(StreamState &state);

    AccountKindRegistry &m_registry;
    Clock &m_clock;
    QPointer<QObject> m_delegateObject; // tells whether m_delegate still exists
    StreamControllerDelegate *m_delegate = nullptr;
    std::map<QString, std::shared_ptr<StreamState>> m_streams;
    quint64 m_nextGeneration = 1;
    std::function<double()> m_jitter;
};
