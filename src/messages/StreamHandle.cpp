#include "StreamHandle.h"

void StreamHandle::setOnStatus(StatusCallback callback)
{
    QMutexLocker lock(&m_mutex);
    m_onStatus = std::move(callback);
}

void StreamHandle::setOnError(ErrorCallback callback)
{
    QMutexLocker lock(&m_mutex);
    m_onError = std::move(callback);
}

void StreamHandle::setOnConnected(EventCallback callback)
{
    QMutexLocker lock(&m_mutex);
    m_onConnected = std::move(callback);
}

void StreamHandle::setOnDisconnected(EventCallback callback)
{
    QMutexLocker lock(&m_mutex);
    m_onDisconnected = std::move(callback);
}

void StreamHandle::clearCallbacks()
{
    QMutexLocker lock(&m_mutex);
    m_onStatus = nullptr;
    m_onError = nullptr;
    m_onConnected = nullptr;
    m_onDisconnected = nullptr;
}

// Each report copies the callback under the lock and calls it outside, so a callback may replace
// callbacks or destroy other handles without deadlocking.
void StreamHandle::reportStatus(const std::shared_ptr<Status> &status) const
{
    StatusCallback callback;
    {
        QMutexLocker lock(&m_mutex);
        callback = m_onStatus;
    }
    if (callback) {
        callback(status);
    }
}

void StreamHandle::reportError(const Error &error) const
{
    ErrorCallback callback;
    {
        QMutexLocker lock(&m_mutex);
        callback = m_onError;
    }
    if (callback) {
        callback(error);
    }
}

void StreamHandle::reportConnected() const
{
    EventCallback callback;
    {
        QMutexLocker lock(&m_mutex);
        callback = m_onConnected;
    }
    if (callback) {
        callback();
    }
}

void StreamHandle::reportDisconnected() const
{
    EventCallback callback;
    {
        QMutexLocker lock(&m_mutex);
        callback = m_onDisconnected;
    }
    if (callback) {
        callback();
    }
}
