#pragma once

#include "Dispatch.h"

#include <QString>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;

// A service client's callback queue together with the network access manager that lives on it, so
// its replies' signals come on the queue's thread, where the client parses them. The manager is a
// child of the queue's context object and goes with it when the queue stops. Owned by the client.
class NetworkQueue
{
public:
    explicit NetworkQueue(const QString &name);
    ~NetworkQueue();
    NetworkQueue(const NetworkQueue &) = delete;
    NetworkQueue &operator=(const NetworkQueue &) = delete;

    CallbackQueue &queue() const { return *m_queue; }
    // Used on the queue's thread only.
    QNetworkAccessManager *network() const { return m_network; }

    // `path` on the server at `hostName` (scheme, host and port), without query or fragment.
    static QUrl urlWithHostName(const QString &hostName, const QString &path);

private:
    std::unique_ptr<CallbackQueue> m_queue;
    QNetworkAccessManager *m_network = nullptr;
};
