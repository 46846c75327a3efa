#pragma once

#include "Error.h"

#include <QMutexLocker>
#include <QRecursiveMutex>

#include <atomic>
#include <functional>

// The callbacks a service's stream connection reports through, shared between the socket's thread
// and the handle's owner. A callback runs under the lock, so clearing the callbacks or asking for
// the close waits for a running one, and nothing is reported once the close was asked for: a close
// that was asked for is not news to anyone. The lock is recursive and each report calls a copy, so
// a callback may clear or replace the callbacks.
template<typename StatusPtr>
class GuardedStreamCallbacks
{
public:
    using StatusCallback = std::function<void(const StatusPtr &)>;
    using ErrorCallback = std::function<void(const Error &)>;
    using EventCallback = std::function<void()>;

    void setOnStatus(StatusCallback callback)
    {
        QMutexLocker lock(&m_mutex);
        m_onStatus = std::move(callback);
    }
    void setOnError(ErrorCallback callback)
    {
        QMutexLocker lock(&m_mutex);
        m_onError = std::move(callback);
    }
    void setOnConnected(EventCallback callback)
    {
        QMutexLocker lock(&m_mutex);
        m_onConnected = std::move(callback);
    }
    void setOnDisconnected(EventCallback callback)
    {
        QMutexLocker lock(&m_mutex);
        m_onDisconnected = std::move(callback);
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_onStatus = nullptr;
        m_onError = nullptr;
        m_onConnected = nullptr;
        m_onDisconnected = nullptr;
    }

    // From now on nothing is reported; returns once a report running right now has finished.
    void requestClose()
    {
        QMutexLocker lock(&m_mutex);
        m_closeRequested = true;
    }
    bool closeRequested() const { return m_closeRequested; }

    void reportStatus(const StatusPtr &status)
    {
        reportStatusMadeBy([&status] { return status; });
    }
    // `make` builds the status only when someone listens.
    template<typename Make>
    void reportStatusMadeBy(Make &&make)
    {
        QMutexLocker lock(&m_mutex);
        if (m_onStatus && !m_closeRequested) {
            const StatusCallback callback = m_onStatus;
            callback(make());
        }
    }
    void reportError(const Error &error)
    {
        QMutexLocker lock(&m_mutex);
        if (m_onError && !m_closeRequested) {
            const ErrorCallback callback = m_onError;
            callback(error);
        }
    }
    void reportConnected() { reportEvent(&GuardedStreamCallbacks::m_onConnected); }
    void reportDisconnected() { reportEvent(&GuardedStreamCallbacks::m_onDisconnected); }

private:
    void reportEvent(EventCallback GuardedStreamCallbacks::*slot)
    {
        QMutexLocker lock(&m_mutex);
        if (this->*slot && !m_closeRequested) {
            const EventCallback callback = this->*slot;
            callback();
        }
    }

    QRecursiveMutex m_mutex;
    StatusCallback m_onStatus;
    ErrorCallback m_onError;
    EventCallback m_onConnected;
    EventCallback m_onDisconnected;
    std::atomic<bool> m_closeRequested = false;
};
