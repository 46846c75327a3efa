#pragma once

#include <QByteArray>
#include <QList>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <utility>

class QObject;

// What the real-time client needs of a WebSocket: open with HTTP headers and a subprotocol, send
// binary messages, close, and the three things that happen to it. The client creates one per
// connection attempt on its own thread and drops it when the attempt ends; the callbacks run on
// that thread. Tests and benchmarks put their own in place of the real socket.
class CentrifugeTransport
{
public:
    struct Request
    {
        QUrl url;
        QList<std::pair<QByteArray, QByteArray>> headers;
        QString subprotocol;
        QSslConfiguration sslConfiguration;
        qint64 maxMessageBytes = 0;
    };

    std::function<void()> onOpened;
    std::function<void(const QByteArray &message)> onBinaryMessage;
    // The connection ended (or never opened): the close code and reason, 1006 and a description when
    // there was no close frame.
    std::function<void(int code, const QString &reason)> onClosed;

    virtual ~CentrifugeTransport() = default;
    virtual void open(const Request &request) = 0;
    virtual void sendBinary(const QByteArray &message) = 0;
    // What was handed to sendBinary and is not written to the network yet.
    virtual qint64 bytesToWrite() const = 0;
    // Closes without calling onClosed.
    virtual void close() = 0;
};

using CentrifugeTransportFactory = std::function<std::unique_ptr<CentrifugeTransport>(QObject *parent)>;

// The real transport, a QWebSocket.
std::unique_ptr<CentrifugeTransport> createWebSocketTransport(QObject *parent);
