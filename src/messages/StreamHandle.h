#pragma once

#include "Error.h"
#include "Status.h"

#include <QMutex>

#include <functional>
#include <memory>

// The adapter between one service stream and the stream controller. Each service subclasses it,
// subscribes to its own stream object and reports through the callbacks below; the callbacks may be
// invoked on the service's thread. An empty callback drops the event.
class StreamHandle
{
public:
    using StatusCallback = std::function<void(const std::shared_ptr<Status> &)>;
    using ErrorCallback = std::function<void(const Error &)>;
    using EventCallback = std::function<void()>;

    StreamHandle() = default;
    virtual ~StreamHandle() = default;
    StreamHandle(const StreamHandle &) = delete;
    StreamHandle &operator=(const StreamHandle &) = delete;

    void setOnStatus(StatusCallback callback);
    void setOnError(ErrorCallback callback);
    void setOnConnected(EventCallback callback);
    void setOnDisconnected(EventCallback callback);
    // Drops every callback; nothing is reported afterwards.
    void clearCallbacks();

    // Closes the stream. Must not report the requested close through the callbacks.
    virtual void disconnect() {}

    // For subclasses, from any thread.
    void reportStatus(const std::shared_ptr<Status> &status) const;
    void reportError(const Error &error) const;
    void reportConnected() const;
    void reportDisconnected() const;

private:
    mutable QMutex m_mutex;
    StatusCallback m_onStatus;
    ErrorCallback m_onError;
    EventCallback m_onConnected;
    EventCallback m_onDisconnected;
};
