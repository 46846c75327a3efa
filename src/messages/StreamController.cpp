#include "StreamController.h"

#include "Clock.h"
#include "Dispatch.h"
#include "DummyStatus.h"
#include "MessagesLogging.h"
#include "StreamControllerDelegate.h"

#include <QCoreApplication>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace {

const char *noticeFormat(StreamNotice notice)
{
    switch (notice) {
    case StreamNotice::Connecting:
        return QT_TRANSLATE_NOOP("StreamController", "Connecting to %1");
    case StreamNotice::Reconnecting:
        return QT_TRANSLATE_NOOP("StreamController", "Reconnecting to %1");
    case StreamNotice::Disconnected:
        return QT_TRANSLATE_NOOP("StreamController", "Disconnected from %1");
    case StreamNotice::None:
        break;
    }
    return nullptr;
}

} // namespace

StreamController::StreamController(AccountKindRegistry &registry, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_registry(registry)
    , m_clock(clock)
    , m_jitter([] { return QRandomGenerator::global()->generateDouble(); })
{}

StreamController::~StreamController()
{
    disconnectAllStreams();
}

StreamController &StreamController::shared()
{
    static QPointer<StreamController> instance;
    if (instance.isNull()) {
        instance = new StreamController(AccountKindRegistry::shared(), Clock::system(), QCoreApplication::instance());
    }
    return *instance;
}

std::chrono::milliseconds StreamController::reconnectDelay(int failedAttempts, double jitter)
{
    using std::chrono::milliseconds;
    if (failedAttempts <= 0) {
        return ReconnectDelay;
    }
    // 10 s · 2^n, capped; the shift stays small so it cannot overflow.
    const milliseconds ceiling =
        std::min<milliseconds>(ReconnectDelay * (qint64{1} << std::min(failedAttempts, 10)), MaxReconnectDelay);
    const double spread = std::clamp(jitter, 0.0, 1.0) * static_cast<double>(ceiling.count()) / 2.0;
    return ceiling / 2 + milliseconds(std::llround(spread));
}

void StreamController::retire(std::unique_ptr<StreamHandle> handle)
{
    if (handle) {
        // Whatever the old stream still says after this is not ours to act on.
        handle->clearCallbacks();
        handle->disconnect();
    }
}

void StreamController::cancelReconnect(StreamState &state)
{
    state.scheduledReconnect = false;
    if (state.reconnectTimer) {
        state.reconnectTimer->stop();
    }
}

void StreamController::setNeedsAuthentication(StreamState &state, bool needed)
{
    if (state.needsAuthentication == needed) {
        return;
    }
    state.needsAuthentication = needed;
    Q_EMIT accountNeedsAuthenticationChanged(state.account->identifier());
}

void StreamController::startStreamingWithAccount(const std::shared_ptr<Account> &account)
{
    if (!account) {
        return;
    }
    if (SharedStreamConnection *connection = sharedConnectionFor(*account)) {
        connection->startStreamingWithAccount(account);
        return;
    }

    const QString identifier = account->identifier();
    std::shared_ptr<StreamState> &slot = m_streams[identifier];
    if (slot) {
        retire(std::move(slot->handle));
        // Started anew: a reconnect still pending would replace the new stream for nothing.
        cancelReconnect(*slot);
    } else {
        slot = std::make_shared<StreamState>(account);
    }
    const std::shared_ptr<StreamState> state = slot;
    state->account = account;
    state->failedAttempts = 0;
    state->outageNoticeShown = false;
    setNeedsAuthentication(*state, false);
    openStream(state);
}

void StreamController::openStream(const std::shared_ptr<StreamState> &state)
{
    const std::shared_ptr<Account> account = state->account;
    const AccountKind *kind = m_registry.kind(account->kind());
    if (kind == nullptr || !kind->openStream) {
        qCDebug(lcStreams) << "No stream for account kind" << account->kind();
        return;
    }
    std::unique_ptr<StreamHandle> handle = kind->openStream(account);
    if (!handle) {
        return;
    }
    const quint64 generation = m_nextGeneration++;
    wireHandle(*handle, kind->wiring, account, generation);
    // The opener may have changed the map (a stop from a nested event loop); look the state up again.
    const auto it = m_streams.find(account->identifier());
    if (it == m_streams.end() || it->second != state) {
        retire(std::move(handle));
        return;
    }
    state->handle = std::move(handle);
    state->handleGeneration = generation;
}

void StreamController::wireHandle(StreamHandle &handle, const StreamWiring &wiring,
                                  const std::shared_ptr<Account> &account, quint64 generation)
{
    const QString identifier = account->identifier();
    QPointer<StreamController> self(this);

    // Runs `action` with the controller on its thread, if the handle is still current.
    auto onController = [self, identifier, generation](std::function<void(StreamController &)> action) {
        if (StreamController *controller = self.data()) {
            controller->onCurrentHandle(identifier, generation, [self, action] {
                if (self) {
                    action(*self);
                }
            });
        }
    };

    if (wiring.statusesAsNotices) {
        handle.setOnStatus([onController](const std::shared_ptr<Status> &status) {
            const QString text = status ? status->text() : QString();
            onController([text](StreamController &c) { c.showNotificationWithText(text); });
        });
    } else {
        handle.setOnStatus([onController, identifier](const std::shared_ptr<Status> &status) {
            onController([status, identifier](StreamController &c) { c.showStatusOfAccount(status, identifier); });
        });
    }
    if (!wiring.statusesAsNotices) {
        // A notice is new every time: there is nothing earlier for a deletion or an edit to change.
        handle.setOnStatusDeleted([onController, identifier](const QString &statusID) {
            onController(
                [identity = StatusIdentity{identifier, statusID}](StreamController &c) { c.deleteStatus(identity); });
        });
        handle.setOnStatusEdited([onController, identifier](const std::shared_ptr<Status> &status) {
            onController([status, identifier](StreamController &c) {
                if (status) {
                    status->setAccountIdentifier(identifier);
                }
                c.showEditedStatus(status);
            });
        });
    }
    handle.setOnConnected([onController, account, notice = wiring.connectedNotice] {
        onController([account, notice](StreamController &c) { c.streamConnected(account, notice); });
    });
    handle.setOnDisconnected([onController, account, wiring] {
        onController([account, wiring](StreamController &c) {
            c.streamFailed(account, wiring.disconnectedNotice, wiring, std::nullopt);
        });
    });
    handle.setOnError([onController, account, wiring](const Error &error) {
        onController([account, wiring, error](StreamController &c) {
            c.streamFailed(account, wiring.errorNotice, wiring, error);
        });
    });
}

void StreamController::onCurrentHandle(const QString &identifier, quint64 generation, std::function<void()> event)
{
    MainThread::runOn(this, [this, identifier, generation, event = std::move(event)] {
        const auto it = m_streams.find(identifier);
        // Events may still be in flight from a handle that was stopped or replaced since.
        if (it == m_streams.end() || it->second->handleGeneration != generation || !it->second->handle) {
            return;
        }
        event();
    });
}

void StreamController::streamConnected(const std::shared_ptr<Account> &account, StreamNotice notice)
{
    const auto it = m_streams.find(account->identifier());
    if (it == m_streams.end()) {
        return;
    }
    // A successful connect ends the outage: the next failure is news again and retried soon.
    it->second->failedAttempts = 0;
    it->second->outageNoticeShown = false;
    showConnectionNotice(notice, *account);
}

void StreamController::streamFailed(const std::shared_ptr<Account> &account, StreamNotice notice,
                                    const StreamWiring &wiring, const std::optional<Error> &error)
{
    const auto it = m_streams.find(account->identifier());
    if (it == m_streams.end()) {
        return;
    }
    const std::shared_ptr<StreamState> state = it->second;
    if (error && wiring.isAuthenticationFailure && wiring.isAuthenticationFailure(*error)) {
        stopForAuthentication(state);
        return;
    }
    // One notice per outage: the attempts that fail after it are not news.
    if (notice != StreamNotice::None && !state->outageNoticeShown) {
        state->outageNoticeShown = true;
        showConnectionNotice(notice, *account);
    }
    reconnectAfterAWhileWithAccount(account);
}

void StreamController::stopForAuthentication(const std::shared_ptr<StreamState> &state)
{
    qCInfo(lcStreams) << "The server refused the credentials of" << state->account->identifier()
                      << "; not reconnecting";
    cancelReconnect(*state);
    retire(std::move(state->handle));
    if (!state->needsAuthentication) {
        showNotificationWithText(
            QCoreApplication::translate("StreamController", "Sign in to %1 again").arg(state->account->displayName()));
    }
    setNeedsAuthentication(*state, true);
}

void StreamController::showConnectionNotice(StreamNotice notice, const Account &account)
{
    if (const char *format = noticeFormat(notice)) {
        showNotificationWithText(QCoreApplication::translate("StreamController", format).arg(account.displayName()));
    }
}

void StreamController::disconnectStreamWithAccount(const std::shared_ptr<Account> &account)
{
    if (!account) {
        return;
    }
    if (SharedStreamConnection *connection = sharedConnectionFor(*account)) {
        connection->stopStreamingWithAccount(account);
        return;
    }
    const auto it = m_streams.find(account->identifier());
    if (it == m_streams.end()) {
        return;
    }
    std::shared_ptr<StreamState> state = it->second;
    m_streams.erase(it);
    cancelReconnect(*state);
    retire(std::move(state->handle));
    setNeedsAuthentication(*state, false);
}

void StreamController::disconnectAllStreams()
{
    std::map<QString, std::shared_ptr<StreamState>> streams;
    streams.swap(m_streams);
    for (auto &[identifier, state] : streams) {
        cancelReconnect(*state);
        retire(std::move(state->handle));
    }
}

bool StreamController::accountNeedsAuthentication(const Account &account) const
{
    const auto it = m_streams.find(account.identifier());
    return it != m_streams.end() && it->second->needsAuthentication;
}

void StreamController::reconnectAfterAWhileWithAccount(const std::shared_ptr<Account> &account)
{
    if (!account) {
        return;
    }
    const auto it = m_streams.find(account->identifier());
    if (it == m_streams.end()) {
        startStreamingWithAccount(account);
        return;
    }
    const std::shared_ptr<StreamState> state = it->second;
    if (state->scheduledReconnect || state->needsAuthentication) {
        return;
    }
    state->scheduledReconnect = true;
    if (state->handle) {
        // The handle stays current until the restart replaces it, so a second failure report in
        // the meantime does not schedule another restart.
        state->handle->disconnect();
    }
    const std::chrono::milliseconds delay = reconnectDelay(state->failedAttempts, m_jitter ? m_jitter() : 0.5);
    ++state->failedAttempts;
    qCDebug(lcStreams) << "Reconnecting" << account->identifier() << "in" << delay.count() << "ms";
    if (!state->reconnectTimer) {
        state->reconnectTimer = m_clock.createTimer();
        state->reconnectTimer->setSingleShot(true);
        std::weak_ptr<StreamState> weakState = state;
        // The timer belongs to the state, which the controller owns: `this` outlives it.
        state->reconnectTimer->setCallback([this, weakState] {
            const std::shared_ptr<StreamState> state = weakState.lock();
            if (!state || !state->scheduledReconnect) {
                return;
            }
            state->scheduledReconnect = false;
            // The user may have stopped the stream while we waited; then it stays stopped.
            const auto current = m_streams.find(state->account->identifier());
            if (current == m_streams.end() || current->second != state) {
                return;
            }
            retire(std::move(state->handle));
            openStream(state);
        });
    }
    state->reconnectTimer->start(delay);
}

void StreamController::showStatus(const std::shared_ptr<Status> &status)
{
    if (!status) {
        return;
    }
    if (StreamControllerDelegate *delegate = this->delegate()) {
        delegate->streamControllerDidReceivedStatus(*this, status);
    }
}

void StreamController::showStatusOfAccount(const std::shared_ptr<Status> &status, const QString &accountIdentifier)
{
    if (status) {
        // Status IDs are unique per server only; the overlay tells duplicates apart by account too.
        status->setAccountIdentifier(accountIdentifier);
    }
    showStatus(status);
}

void StreamController::deleteStatus(const StatusIdentity &identity)
{
    if (!identity.isValid()) {
        return;
    }
    if (StreamControllerDelegate *delegate = this->delegate()) {
        delegate->streamControllerDidDeleteStatus(*this, identity);
    }
}

void StreamController::showEditedStatus(const std::shared_ptr<Status> &status)
{
    if (!status || !status->identity().isValid()) {
        return;
    }
    if (StreamControllerDelegate *delegate = this->delegate()) {
        delegate->streamControllerDidEditStatus(*this, status);
    }
}

void StreamController::showNotificationWithText(const QString &text)
{
    showStatus(std::make_shared<DummyStatus>(text));
}
