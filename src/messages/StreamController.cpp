#include "StreamController.h"

#include "Clock.h"
#include "Dispatch.h"
#include "DummyStatus.h"
#include "MessagesLogging.h"
#include "RelayStreamingClient.h"
#include "StreamControllerDelegate.h"

#include <QCoreApplication>

StreamController::StreamController(AccountKindRegistry &registry, Clock &clock, QObject *parent)
    : QObject(parent), m_registry(registry), m_clock(clock)
{}

StreamController::~StreamController()
{
    for (auto &[identifier, state] : m_streams) {
        retire(std::move(state->handle));
    }
}

StreamController &StreamController::shared()
{
    static QPointer<StreamController> instance;
    if (instance.isNull()) {
        instance = new StreamController(AccountKindRegistry::shared(), Clock::system(), QCoreApplication::instance());
    }
    return *instance;
}

void StreamController::retire(std::unique_ptr<StreamHandle> handle)
{
    if (handle) {
        // Whatever the old stream still says after this is not ours to act on.
        handle->clearCallbacks();
        handle->disconnect();
    }
}

void StreamController::startStreamingWithAccount(const std::shared_ptr<Account> &account)
{
    if (!account) {
        return;
    }
    if (m_relayClient != nullptr && m_relayClient->isAccountUsingQuillfenServer(*account)) {
        m_relayClient->startStreamingWithAccount(account);
        return;
    }

    const QString identifier = account->identifier();
    std::shared_ptr<StreamState> &state = m_streams[identifier];
    if (state) {
        retire(std::move(state->handle));
    } else {
        state = std::make_shared<StreamState>(account);
    }
    state->account = account;

    const AccountKind *kind = m_registry.kind(account->kind());
    if (kind == nullptr || !kind->openStream || kind->wiring == StreamWiring::None) {
        qCDebug(lcStreams) << "No stream for account kind" << account->kind();
        return;
    }
    std::unique_ptr<StreamHandle> handle = kind->openStream(account);
    if (!handle) {
        return;
    }
    const quint64 generation = m_nextGeneration++;
    wireHandle(*handle, kind->wiring, account, generation);
    // The opener may have reported synchronously and changed the map; look the state up again.
    const auto it = m_streams.find(identifier);
    if (it == m_streams.end()) {
        retire(std::move(handle));
        return;
    }
    it->second->handle = std::move(handle);
    it->second->handleGeneration = generation;
}

void StreamController::wireHandle(StreamHandle &handle, StreamWiring wiring, const std::shared_ptr<Account> &account,
                                  quint64 generation)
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

    switch (wiring) {
    case StreamWiring::Mastodon:
        handle.setOnStatus([onController, identifier](const std::shared_ptr<Status> &status) {
            onController([status, identifier](StreamController &c) { c.showStatusOfAccount(status, identifier); });
        });
        handle.setOnConnected([onController, account] {
            onController([account](StreamController &c) {
                c.showConnectionNotice(QT_TRANSLATE_NOOP("StreamController", "Connecting to %1"), *account);
            });
        });
        handle.setOnDisconnected([onController, account] {
            onController([account](StreamController &c) {
                c.showConnectionNotice(QT_TRANSLATE_NOOP("StreamController", "Reconnecting to %1"), *account);
                c.reconnectAfterAWhileWithAccount(account);
            });
        });
        handle.setOnError([onController, account](const Error &) {
            onController([account](StreamController &c) {
                c.showConnectionNotice(QT_TRANSLATE_NOOP("StreamController", "Reconnecting to %1"), *account);
                c.reconnectAfterAWhileWithAccount(account);
            });
        });
        break;
    case StreamWiring::Misskey:
        handle.setOnStatus([onController, identifier](const std::shared_ptr<Status> &status) {
            onController([status, identifier](StreamController &c) { c.showStatusOfAccount(status, identifier); });
        });
        handle.setOnConnected([onController, account] {
            onController([account](StreamController &c) {
                c.showConnectionNotice(QT_TRANSLATE_NOOP("StreamController", "Connecting to %1"), *account);
            });
        });
        handle.setOnDisconnected([onController, account] {
            onController([account](StreamController &c) {
                c.showConnectionNotice(QT_TRANSLATE_NOOP("StreamController", "Disconnected from %1"), *account);
                c.reconnectAfterAWhileWithAccount(account);
            });
        });
        handle.setOnError([onController, account](const Error &) {
            onController([account](StreamController &c) { c.reconnectAfterAWhileWithAccount(account); });
        });
        break;
    case StreamWiring::Irc:
        handle.setOnStatus([onController](const std::shared_ptr<Status> &status) {
            const QString text = status ? status->text() : QString();
            onController([text](StreamController &c) { c.showNotificationWithText(text); });
        });
        break;
    case StreamWiring::None:
        break;
    }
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

void StreamController::showConnectionNotice(const char *format, const Account &account)
{
    showNotificationWithText(QCoreApplication::translate("StreamController", format).arg(account.displayName()));
}

void StreamController::disconnectStreamWithAccount(const std::shared_ptr<Account> &account)
{
    if (!account) {
        return;
    }
    if (m_relayClient != nullptr && m_relayClient->isAccountUsingQuillfenServer(*account)) {
        m_relayClient->stopStreamingWithAccount(account);
        return;
    }
    const auto it = m_streams.find(account->identifier());
    if (it == m_streams.end()) {
        return;
    }
    std::shared_ptr<StreamState> state = it->second;
    m_streams.erase(it);
    retire(std::move(state->handle));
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
    if (state->scheduledReconnect) {
        return;
    }
    state->scheduledReconnect = true;
    if (state->handle) {
        // The handle stays current until the restart replaces it, so a second failure report in
        // the meantime still shows its notice but does not schedule another restart.
        state->handle->disconnect();
    }
    std::weak_ptr<StreamState> weakState = state;
    m_clock.singleShot(ReconnectDelay, this, [this, weakState, account] {
        const std::shared_ptr<StreamState> state = weakState.lock();
        if (!state) {
            return;
        }
        state->scheduledReconnect = false;
        // The user may have stopped the stream while we waited; then it stays stopped.
        const auto current = m_streams.find(account->identifier());
        if (current == m_streams.end() || current->second != state) {
            return;
        }
        startStreamingWithAccount(account);
    });
}

void StreamController::showStatus(const std::shared_ptr<Status> &status)
{
    if (!status) {
        return;
    }
    if (auto *delegate = dynamic_cast<StreamControllerDelegate *>(m_delegate.data())) {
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

void StreamController::showNotificationWithText(const QString &text)
{
    showStatus(std::make_shared<DummyStatus>(text));
}
