#include "WebSocketStream.h"

#include "Clock.h"
#include "Dispatch.h"
#include "NetworkLimits.h"
#include "StreamCallbacks.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QWebSocket>

#include <atomic>

using State = WebSocketStream::State;

// Everything the socket's thread shares with the owner. The socket's handlers hold it weakly, so
// a released stream stops routing; its members marked "queue" are touched only on the queue.
struct WebSocketStream::Connection : std::enable_shared_from_this<Connection>
{
    Connection(Service service, CallbackQueue &queue) : service(std::move(service)), queue(queue) {}

    // --- any thread ---
    // The token step's outcome: opens the socket on the queue, or reports `error` there.
    void start(const QUrl &url);
    void end(const Error &error);

    // --- queue thread ---
    void open(const QUrl &url);
    void subscribe();
    void received(const QString &message);
    void socketFailed(QAbstractSocket::SocketError error);
    void socketDisconnected();
    // Ends the stream with `error`, closing the socket when it is still up.
    void fail(const Error &error);
    void ping();
    void close();

    Error streamError(ErrorCode code, const QString &description, const QVariantMap &details = {}) const;
    Error socketError(QAbstractSocket::SocketError error, const QString &description, State state) const;

    const Service service;
    CallbackQueue &queue;
    QPointer<QWebSocket> socket; // queue

    StreamCallbacks<QJsonObject> callbacks;

    std::atomic<State> state = State::WaitingForToken;
    std::atomic<bool> awaitingPong = false;
    std::atomic<int> pings = 0;
    std::atomic<int> pongs = 0;
    std::atomic<int> unreadableFrames = 0;
};

void WebSocketStream::Connection::start(const QUrl &url)
{
    if (state != State::WaitingForToken) {
        return;
    }
    queue.post([connection = shared_from_this(), url] { connection->open(url); });
}

void WebSocketStream::Connection::end(const Error &error)
{
    State expected = State::WaitingForToken;
    if (!state.compare_exchange_strong(expected, State::Ended)) {
        return;
    }
    // Reported on the queue like every other event of the stream.
    queue.post([connection = shared_from_this(), error] { connection->callbacks.reportError(error); });
}

void WebSocketStream::Connection::open(const QUrl &url)
{
    State expected = State::WaitingForToken;
    if (!state.compare_exchange_strong(expected, State::Connecting)) {
        return; // disconnected while the token was pending
    }
    // A child of the queue's context, so it dies on its thread even if the queue goes first.
    auto *webSocket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, queue.context());
    socket = webSocket;
    // One message is one event with its status: a larger one is a broken or hostile server, and the
    // socket closes.
    webSocket->setMaxAllowedIncomingMessageSize(NetworkLimits::StreamMessageBytes);
    webSocket->setMaxAllowedIncomingFrameSize(NetworkLimits::StreamMessageBytes);
    const std::weak_ptr<Connection> self = weak_from_this();
    QObject::connect(webSocket, &QWebSocket::connected, webSocket, [self] {
        if (const auto connection = self.lock()) {
            connection->subscribe();
        }
    });
    QObject::connect(webSocket, &QWebSocket::textMessageReceived, webSocket, [self](const QString &message) {
        if (const auto connection = self.lock()) {
            connection->received(message);
        }
    });
    QObject::connect(webSocket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), webSocket,
                     [self](QAbstractSocket::SocketError error) {
                         if (const auto connection = self.lock()) {
                             connection->socketFailed(error);
                         }
                     });
    QObject::connect(webSocket, &QWebSocket::disconnected, webSocket, [self] {
        if (const auto connection = self.lock()) {
            connection->socketDisconnected();
        }
    });
    QObject::connect(webSocket, &QWebSocket::pong, webSocket, [self](quint64, const QByteArray &) {
        if (const auto connection = self.lock()) {
            connection->awaitingPong = false;
            ++connection->pongs;
        }
    });
    // A plain request: the token travels only in the query.
    webSocket->open(QNetworkRequest(url));
}

void WebSocketStream::Connection::subscribe()
{
    if (state != State::Connecting || !socket) {
        return;
    }
    const QStringList messages = service.subscriptionMessages ? service.subscriptionMessages() : QStringList();
    for (const QString &message : messages) {
        const qint64 sent = socket->sendTextMessage(message);
        qCDebug(service.logCategory) << "sent subscription, bytes:" << sent;
    }
    State connecting = State::Connecting;
    if (state.compare_exchange_strong(connecting, State::Open)) {
        callbacks.reportConnected();
    }
}

void WebSocketStream::Connection::received(const QString &message)
{
    // After a failure the stream reads nothing more, even if frames were already queued.
    if (state != State::Open) {
        return;
    }
    // Stream frames are other people's posts: only their size goes to the log.
    qCDebug(service.logCategory) << "ws str:" << message.size() << "characters";
    const Frame frame = service.parseFrame(message);
    if (frame.error) {
        // One frame a server got wrong is not an outage: ending the stream for it would lose every
        // post until the reconnect. Only a receive error or a close ends the stream.
        ++unreadableFrames;
        qCWarning(service.logCategory).nospace()
            << "Dropped a stream frame that could not be read (" << message.size()
            << " characters): " << frame.error->domain() << " " << frame.error->code();
        return;
    }
    if (frame.deletedStatusID) {
        callbacks.reportStatusDeleted(*frame.deletedStatusID);
    }
    if (frame.status) {
        if (frame.edited) {
            callbacks.reportStatusEdited(*frame.status);
        } else {
            callbacks.reportStatus(*frame.status);
        }
    }
}

void WebSocketStream::Connection::socketFailed(QAbstractSocket::SocketError error)
{
    if (state == State::Open && error == QAbstractSocket::RemoteHostClosedError) {
        // The server ended the connection; the disconnected signal that follows reports it.
        return;
    }
    const QString description = socket ? socket->errorString() : QString();
    fail(socketError(error, description, state));
}

void WebSocketStream::Connection::socketDisconnected()
{
    if (socket) {
        qCDebug(service.logCategory).noquote() << "did close, reason" << socket->closeReason();
    }
    const State previous = state.exchange(State::Ended);
    if (previous == State::Ended) {
        return;
    }
    if (previous == State::Open) {
        callbacks.reportDisconnected();
    } else if (socket && socket->error() != QAbstractSocket::UnknownSocketError) {
        // A refused connection can end before its error signal arrives; the socket knows why.
        callbacks.reportError(socketError(socket->error(), socket->errorString(), previous));
    } else {
        callbacks.reportError(
            streamError(ClosedBeforeOpen, QStringLiteral("The server closed the connection before the "
                                                         "handshake completed.")));
    }
}

void WebSocketStream::Connection::fail(const Error &error)
{
    const State previous = state.exchange(State::Ended);
    if (socket && socket->state() != QAbstractSocket::UnconnectedState) {
        socket->abort();
    }
    if (previous != State::Ended) {
        callbacks.reportError(error);
    }
}

void WebSocketStream::Connection::ping()
{
    if (socket && state == State::Open) {
        socket->ping();
    }
}

void WebSocketStream::Connection::close()
{
    if (socket) {
        socket->close(QWebSocketProtocol::CloseCodeNormal);
    }
}

Error WebSocketStream::Connection::streamError(ErrorCode code, const QString &description,
                                               const QVariantMap &details) const
{
    QVariantMap userInfo = details;
    userInfo.insert(QStringLiteral("description"), description);
    return Error(service.errorDomain, code, userInfo);
}

// Qt reports a refused WebSocket upgrade only in the error text ("… Unhandled http status code: 401
// (Unauthorized)."); 401 and 403 there mean the server does not take the token.
Error WebSocketStream::Connection::socketError(QAbstractSocket::SocketError error, const QString &description,
                                               State state) const
{
    if (state == State::Connecting && error == QAbstractSocket::ConnectionRefusedError) {
        static const QRegularExpression statusCode(QStringLiteral("status code: (\\d{3})\\b"));
        const QRegularExpressionMatch match = statusCode.match(description);
        const int status = match.hasMatch() ? match.captured(1).toInt() : 0;
        if (status == 401 || status == 403) {
            return streamError(AuthenticationRejected, description, {{QStringLiteral("statusCode"), status}});
        }
    }
    return Error(QStringLiteral("QAbstractSocket"), static_cast<int>(error),
                 {{QStringLiteral("description"), description}});
}

WebSocketStream::WebSocketStream(Service service, CallbackQueue &queue, Clock &clock)
    : m_connection(std::make_shared<Connection>(std::move(service), queue)), m_keepAlive(clock.createTimer())
{
    m_keepAlive->setCallback([this] { keepAliveTick(); });
    m_keepAlive->start(keepAliveInterval);
}

WebSocketStream::~WebSocketStream()
{
    m_keepAlive.reset();
    m_connection->callbacks.requestClose();
    clearCallbacks();
    // The connection dies with its last reference, after the queue has closed its socket.
    m_connection->queue.post([connection = m_connection] {
        if (connection->socket) {
            QWebSocket *socket = connection->socket;
            socket->close(QWebSocketProtocol::CloseCodeNormal);
            socket->deleteLater();
        }
    });
}

void WebSocketStream::setOnStatus(StatusCallback callback)
{
    m_connection->callbacks.setOnStatus(std::move(callback));
}

void WebSocketStream::setOnError(ErrorCallback callback)
{
    m_connection->callbacks.setOnError(std::move(callback));
}

void WebSocketStream::setOnConnected(EventCallback callback)
{
    m_connection->callbacks.setOnConnected(std::move(callback));
}

void WebSocketStream::setOnDisconnected(EventCallback callback)
{
    m_connection->callbacks.setOnDisconnected(std::move(callback));
}

void WebSocketStream::setOnStatusDeleted(DeletionCallback callback)
{
    m_connection->callbacks.setOnStatusDeleted(std::move(callback));
}

void WebSocketStream::setOnStatusEdited(StatusCallback callback)
{
    m_connection->callbacks.setOnStatusEdited(std::move(callback));
}

void WebSocketStream::clearCallbacks()
{
    m_connection->callbacks.clear();
}

void WebSocketStream::open(const QUrl &url)
{
    m_connection->start(url);
}

void WebSocketStream::failWithError(const Error &error)
{
    m_connection->end(error);
}

WebSocketStream::Opener WebSocketStream::weakOpener() const
{
    return [weak = std::weak_ptr<Connection>(m_connection)](const std::variant<QUrl, Error> &outcome) {
        const std::shared_ptr<Connection> connection = weak.lock();
        if (!connection) {
            return;
        }
        if (const QUrl *url = std::get_if<QUrl>(&outcome)) {
            connection->start(*url);
        } else {
            connection->end(std::get<Error>(outcome));
        }
    };
}

void WebSocketStream::disconnect()
{
    m_connection->callbacks.requestClose();
    m_connection->state = State::Ended;
    m_connection->queue.post([connection = m_connection] { connection->close(); });
}

State WebSocketStream::state() const
{
    return m_connection->state;
}

int WebSocketStream::keepAlivePings() const
{
    return m_connection->pings;
}

int WebSocketStream::keepAlivePongs() const
{
    return m_connection->pongs;
}

int WebSocketStream::unreadableFrames() const
{
    return m_connection->unreadableFrames;
}

void WebSocketStream::keepAliveTick()
{
    Connection &connection = *m_connection;
    switch (connection.state.load()) {
    case State::WaitingForToken:
        // The token step has its own transfer timeout; this bounds whatever else it waits on.
        if (connection.service.tokenStepDeadline && ++m_waitingTicks >= handshakeTicks) {
            m_keepAlive->stop();
            connection.end(
                connection.streamError(TokenStepTimedOut, QStringLiteral("The access token did not arrive.")));
        }
        return;
    case State::Ended:
        m_keepAlive->stop();
        return;
    case State::Connecting:
        if (++m_connectingTicks >= handshakeTicks) {
            m_keepAlive->stop();
            connection.queue.post([connection = m_connection] {
                connection->fail(connection->streamError(HandshakeTimedOut,
                                                         QStringLiteral("The server did not complete the WebSocket "
                                                                        "handshake.")));
            });
        }
        return;
    case State::Open:
        break;
    }
    // The pong of the previous ping never came: the connection is dead even if the socket has
    // not noticed yet, so end it the way a failed receive would.
    if (connection.awaitingPong.exchange(true)) {
        m_keepAlive->stop();
        connection.queue.post([connection = m_connection] {
            connection->fail(
                connection->streamError(PongMissing, QStringLiteral("The server did not answer the keep-alive ping.")));
        });
        return;
    }
    ++connection.pings;
    connection.queue.post([connection = m_connection] { connection->ping(); });
}

QUrl WebSocketStream::webSocketURL(const QString &hostName, const QString &path, const QString &encodedQuery)
{
    QUrl url(hostName);
    if (url.scheme() == QLatin1String("http")) {
        url.setScheme(QStringLiteral("ws"));
    } else if (url.scheme() == QLatin1String("https")) {
        url.setScheme(QStringLiteral("wss"));
    }
    url.setPath(path);
    url.setQuery(encodedQuery, QUrl::StrictMode);
    url.setFragment(QString());
    return url;
}

WebSocketStream::Frame
WebSocketStream::parseObjectFrame(const QString &message, const QString &notObjectDomain,
                                  const std::function<std::optional<QJsonObject>(const QJsonObject &)> &statusOf)
{
    Frame frame;
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(message.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        frame.error = Error(QStringLiteral("QJsonParseError"), static_cast<int>(parseError.error),
                            {{QStringLiteral("description"), parseError.errorString()}});
        return frame;
    }
    if (!document.isObject()) {
        const QVariant value = document.isArray() ? QVariant(document.array().toVariantList()) : QVariant();
        frame.error =
            Error(notObjectDomain, 0,
                  {{QStringLiteral("message"), QStringLiteral("Not a dict")}, {QStringLiteral("value"), value}});
        return frame;
    }
    frame.status = statusOf(document.object());
    return frame;
}
