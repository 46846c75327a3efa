/*
 * Carries the transport interface over a QWebSocket. Signals of the socket are turned into the
 * three callbacks, and both ways a connection can end, a disconnect or an early error, meet in
 * finish(), which reports the end at most once. close() instead cuts the signals first, so an end
 * asked for by the owner stays silent. After close() the socket pointer is null and the transport
 * cannot be opened again.
 */
#include "CentrifugeTransport.h"

#include <QNetworkRequest>
#include <QPointer>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>

namespace {

class WebSocketTransport final : public CentrifugeTransport
{
public:
    // The socket is the context object of each connection, so the lambdas holding `this` go away
    // with it.
    explicit WebSocketTransport(QObject *parent)
        : m_socket(new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, parent))
    {
        QObject::connect(m_socket, &QWebSocket::connected, m_socket, [this] {
            if (onOpened) {
                onOpened();
            }
        });
        QObject::connect(m_socket, &QWebSocket::binaryMessageReceived, m_socket, [this](const QByteArray &message) {
            if (onBinaryMessage) {
                onBinaryMessage(message);
            }
        });
        // A text frame is not this protocol; handing it on as bytes lets the reader refuse it.
        QObject::connect(m_socket, &QWebSocket::textMessageReceived, m_socket, [this](const QString &message) {
            if (onBinaryMessage) {
                onBinaryMessage(message.toUtf8());
            }
        });
        QObject::connect(m_socket, &QWebSocket::disconnected, m_socket,
                         [this] { finish(m_socket->closeCode(), m_socket->closeReason()); });
        QObject::connect(m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), m_socket, [this] {
            // Errors before the handshake completed come without a disconnected signal.
            if (m_socket->state() == QAbstractSocket::UnconnectedState) {
                finish(QWebSocketProtocol::CloseCodeAbnormalDisconnection, m_socket->errorString());
            }
        });
        QObject::connect(m_socket, &QWebSocket::sslErrors, m_socket, [this](const QList<QSslError> &errors) {
            // Kept for finish(), where it replaces the more general reason of the failure that
            // follows.
            m_sslError = errors.isEmpty() ? QString() : errors.first().errorString();
        });
    }

    ~WebSocketTransport() override { close(); }

    void open(const Request &request) override
    {
        QNetworkRequest networkRequest(request.url);
        for (const auto &[name, value] : request.headers) {
            networkRequest.setRawHeader(name, value);
        }
        if (request.url.scheme() == QLatin1String("wss")) {
            networkRequest.setSslConfiguration(request.sslConfiguration);
        }
        // Zero or less leaves Qt's own limits in place.
        if (request.maxMessageBytes > 0) {
            m_socket->setMaxAllowedIncomingMessageSize(static_cast<quint64>(request.maxMessageBytes));
            m_socket->setMaxAllowedIncomingFrameSize(static_cast<quint64>(request.maxMessageBytes));
        }
        QWebSocketHandshakeOptions options;
        options.setSubprotocols({request.subprotocol});
        m_socket->open(networkRequest, options);
    }

    // Must not be called after close(), which clears m_socket.
    void sendBinary(const QByteArray &message) override { m_socket->sendBinaryMessage(message); }

    qint64 bytesToWrite() const override { return m_socket == nullptr ? 0 : m_socket->bytesToWrite(); }

    void close() override
    {
        if (m_socket == nullptr) {
            return;
        }
        m_finished = true;
        // Clearing the member first makes a second close(), such as the destructor's, return
        // early.
        QWebSocket *socket = std::exchange(m_socket, nullptr);
        socket->disconnect();
        socket->close(QWebSocketProtocol::CloseCodeNormal);
        // The close frame leaves now: the thread may end before the socket would write it.
        socket->flush();
        // Deferred, since close() may be called from a callback that one of the socket's signals
        // is still running.
        socket->deleteLater();
    }

private:
    void finish(int code, QString reason)
    {
        if (m_finished) {
            return;
        }
        // Set before the callback, so an end signalled again while it runs is dropped.
        m_finished = true;
        if (!m_sslError.isEmpty()) {
            reason = m_sslError;
        }
        if (onClosed) {
            onClosed(code, reason);
        }
    }

    QWebSocket *m_socket;
    QString m_sslError;
    bool m_finished = false;
};

} // namespace

std::unique_ptr<CentrifugeTransport> createWebSocketTransport(QObject *parent)
{
    return std::make_unique<WebSocketTransport>(parent);
}
