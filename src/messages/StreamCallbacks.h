#pragma once

#include "Error.h"

#include <QMutexLocker>
#include <QRecursiveMutex>

#include <functional>
#include <memory>

// The callbacks a stream reports through, shared between the thread that reports and the
// thread that owns the stream. Every stream layer (the WebSocket core, a connection's handle, the
// controller's handles) keeps its callbacks here, so they all keep one promise:
// - A callback runs under the lock, so once clear() or requestClose() returns from another thread,
//   no callback is running and none will run: a callback may use what its owner is about to destroy.
// - The lock is recursive and each report calls a copy, so a callback may clear or replace the
//   callbacks, and the shared state outlives the report, so it may even destroy the owner.
// - Once a close was asked for nothing is reported: a close that was asked for is not news.
// A callback must not wait for another thread that reports through the same callbacks.
template<typename Payload>
class StreamCallbacks
{
public:
    using StatusCallback = std::function<void(const Payload &)>;
    using ErrorCallback = std::function<void(const Error &)>;
    using EventCallback = std::function<void()>;
    // The service's own ID of a status that was deleted.
    using DeletionCallback = std::function<void(const QString &)>;

    void setOnStatus(StatusCallback callback) { set(&State::onStatus, std::move(callback)); }
    void setOnError(ErrorCallback callback) { set(&State::onError, std::move(callback)); }
    void setOnConnected(EventCallback callback) { set(&State::onConnected, std::move(callback)); }
    void setOnDisconnected(EventCallback callback) { set(&State::onDisconnected, std::move(callback)); }
    void setOnStatusDeleted(DeletionCallback callback) { set(&State::onStatusDeleted, std::move(callback)); }
    // An edited status: the whole new version, with the ID of the one it replaces.
    void setOnStatusEdited(StatusCallback callback) { set(&State::onStatusEdited, std::move(callback)); }
    void clear()
    {
        QMutexLocker lock(&m_state->mutex);
        m_state->onStatus = nullptr;
        m_state->onError = nullptr;
        m_state->onConnected = nullptr;
        m_state->onDisconnected = nullptr;
        m_state->onStatusDeleted = nullptr;
        m_state->onStatusEdited = nullptr;
    }

    // From now on nothing is reported; returns once a report running right now has finished.
    void requestClose()
    {
        QMutexLocker lock(&m_state->mutex);
        m_state->closeRequested = true;
    }
    bool closeRequested() const
    {
        QMutexLocker lock(&m_state->mutex);
        return m_state->closeRequested;
    }

    void reportStatus(const Payload &status) const { report(&State::onStatus, status); }
    void reportError(const Error &error) const { report(&State::onError, error); }
    void reportConnected() const { report(&State::onConnected); }
    void reportDisconnected() const { report(&State::onDisconnected); }
    void reportStatusDeleted(const QString &statusID) const { report(&State::onStatusDeleted, statusID); }
    void reportStatusEdited(const Payload &status) const { report(&State::onStatusEdited, status); }

private:
    struct State
    {
        QRecursiveMutex mutex;
        StatusCallback onStatus;
        ErrorCallback onError;
        EventCallback onConnected;
        EventCallback onDisconnected;
        DeletionCallback onStatusDeleted;
        StatusCallback onStatusEdited;
        bool closeRequested = false;
    };

    template<typename Callback>
    void set(Callback State::*slot, Callback callback)
    {
        QMutexLocker lock(&m_state->mutex);
        (*m_state).*slot = std::move(callback);
    }

    template<typename Callback, typename... Args>
    void report(Callback State::*slot, const Args &...args) const
    {
        // The local reference keeps the lock and the copy alive if the callback destroys the owner.
        const std::shared_ptr<State> state = m_state;
        QMutexLocker lock(&state->mutex);
        if ((*state).*slot && !state->closeRequested) {
            const Callback callback = (*state).*slot;
            callback(args...);
        }
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};
