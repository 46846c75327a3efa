#pragma once

#include "Dispatch.h"
#include "Error.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QLoggingCategory;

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

    using JsonReply = std::function<void(const std::optional<QJsonDocument> &, const std::optional<Error> &)>;
    // Sends `request` from the queue's thread and gives the reply's JSON document, or why there is
    // none: a reply larger than `sizeCap`, no answer at all, or a body that is not JSON. A server
    // that answered with any HTTP status has its body read: what it says is the caller's to judge.
    // `completion` runs on the queue's thread; problems are logged in `log`, never with a query.
    void sendForJson(const QNetworkRequest &request, const QByteArray &method, const QByteArray &body, qint64 sizeCap,
                     const QLoggingCategory &log, JsonReply completion);

    // `path` on the server at `hostName` (scheme, host and port), without query or fragment.
    static QUrl urlWithHostName(const QString &hostName, const QString &path);

private:
    std::unique_ptr<CallbackQueue> m_queue;
    QNetworkAccessManager *m_network = nullptr;
};
