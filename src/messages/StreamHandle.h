#pragma once

#include "Error.h"
#include "Status.h"
#include "StreamCallbacks.h"

#include <memory>

// The adapter between one service stream and the stream controller. Each service subclasses it,
// subscribes to its own stream object and reports through the callbacks below, which keep the
// promises of StreamCallbacks; they may be invoked on the service's thread. An empty callback drops
// the event.
class StreamHandle
{
public:
    using Callbacks = StreamCallbacks<std::shared_ptr<Status>>;
    using StatusCallback = Callbacks::StatusCallback;
    using ErrorCallback = Callbacks::ErrorCallback;
    using EventCallback = Callbacks::EventCallback;
    using DeletionCallback = Callbacks::DeletionCallback;

    StreamHandle() = default;
    virtual ~StreamHandle() = default;
    StreamHandle(const StreamHandle &) = delete;
    StreamHandle &operator=(const StreamHandle &) = delete;

    void setOnStatus(StatusCallback callback) { m_callbacks.setOnStatus(std::move(callback)); }
    void setOnError(ErrorCallback callback) { m_callbacks.setOnError(std::move(callback)); }
    void setOnConnected(EventCallback callback) { m_callbacks.setOnConnected(std::move(callback)); }
    void setOnDisconnected(EventCallback callback) { m_callbacks.setOnDisconnected(std::move(callback)); }
    // A status the stream delivered earlier was deleted (its service's own ID) or edited (the new
    // version, whose statusID is the old one's); a service that tells of neither never calls them.
    void setOnStatusDeleted(DeletionCallback callback) { m_callbacks.setOnStatusDeleted(std::move(callback)); }
    void setOnStatusEdited(StatusCallback callback) { m_callbacks.setOnStatusEdited(std::move(callback)); }
    // Drops every callback; nothing is reported afterwards, and none is still running elsewhere.
    void clearCallbacks() { m_callbacks.clear(); }

    // Closes the stream. Must not report the requested close through the callbacks.
    virtual void disconnect() {}

    // For subclasses, from any thread.
    void reportStatus(const std::shared_ptr<Status> &status) const { m_callbacks.reportStatus(status); }
    void reportError(const Error &error) const { m_callbacks.reportError(error); }
    void reportConnected() const { m_callbacks.reportConnected(); }
    void reportDisconnected() const { m_callbacks.reportDisconnected(); }
    void reportStatusDeleted(const QString &statusID) const { m_callbacks.reportStatusDeleted(statusID); }
    void reportStatusEdited(const std::shared_ptr<Status> &status) const { m_callbacks.reportStatusEdited(status); }

private:
    Callbacks m_callbacks;
};
