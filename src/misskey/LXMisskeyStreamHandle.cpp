#include "LXMisskeyStreamHandle.h"

#include "Clock.h"
#include "Dispatch.h"
#include "GuardedStreamCallbacks.h"
#include "LXMisskeyAccount.h"
#include "LXMisskeyClient.h"
#include "LXMisskeyStatus.h"
#include "MisskeyLogging.h"
#include "NetworkLimits.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QUuid>
#include <QWebSocket>

#include <atomic>

using State = LXMisskeyStreamHandle::State;

namespace {

// The error of a socket that failed. Qt reports a refused WebSocket upgrade only in the error
// text ("… Unhandled http status code: 401 (Unauthorized)."); 401 and 403 there mean the server
// does not take the token.
Error socketError(QAbstractSocket::SocketError error, const QString &description, State state)
{
    if (state == State::Connecting && error == QAbstractSocket::ConnectionRefusedError) {
        static const QRegularExpression statusCode(QStringLiteral("status code: (\\d{3})\\b"));
        const QRegularExpressionMatch match = statusCode.match(description);
        const int status = match.hasMatch() ? match.captured(1).toInt() : 0;
        if (status == 401 || status == 403) {
            return Error(QString::fromLatin1(LXMisskeyStreamHandle::streamErrorDomain),
                         LXMisskeyStreamHandle::AuthenticationRejected,
                         {{QStringLiteral("description"), description}, {QStringLiteral("statusCode"), status}});
        }
    }
    return Error(QStringLiteral("QAbstractSocket"), static_cast<int>(error),
                 {{QStringLiteral("description"), description}});
}

Error streamError(LXMisskeyStreamHandle::StreamErrorCode code, const char *description)
{
    return Error(QString::fromLatin1(LXMisskeyStreamHandle::streamErrorDomain), code,
                 {{QStringLiteral("description"), QString::fromLatin1(description)}});
}

} // namespace

// Everything the socket's thread shares with the owner. The socket's handlers hold it weakly, so
// a released handle stops routing; `socket` is touched only on the queue.
struct LXMisskeyStreamHandle::Connection
{
    Connection(std::shared_ptr<LXMisskeyAccount> account, CallbackQueue &queue)
        : account(std::move(account)), queue(queue)
    {}

    // --- queue thread ---
    void open(const QUrl &url, const std::weak_ptr<Connection> &self);
    void subscribe();
    void received(const QString &message);
    void socketFailed(QAbstractSocket::SocketError error);
    void socketDisconnected();
    // Ends the stream with `error`, closing the socket when it is still up.
    void fail(const Error &error);
    void ping();
    void close();

    const std::shared_ptr<LXMisskeyAccount> account;
    CallbackQueue &queue;
    QPointer<QWebSocket> socket; // queue

    GuardedStreamCallbacks<std::shared_ptr<LXMisskeyStatus>> callbacks;

    std::atomic<State> state = State::Idle;
    std::atomic<bool> awaitingPong = false;
    std::atomic<int> pings = 0;
    std::atomic<int> pongs = 0;
    int connectingTicks = 0; // keep-alive timer's thread
};

void LXMisskeyStreamHandle::Connection::open(const QUrl &url, const std::weak_ptr<Connection> &self)
{
    State expected = State::Idle;
    if (!state.compare_exchange_strong(expected, State::Connecting)) {
        return; // disconnected before the connection started
    }
    // A child of the queue's context, so it dies on its thread even if the queue goes first.
    auto *webSocket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, queue.context());
    socket = webSocket;
    // One message is one event with its note: a larger one is a broken or hostile server.
    webSocket->setMaxAllowedIncomingMessageSize(NetworkLimits::StreamMessageBytes);
    webSocket->setMaxAllowedIncomingFrameSize(NetworkLimits::StreamMessageBytes);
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

void LXMisskeyStreamHandle::Connection::subscribe()
{
    if (state != State::Connecting || !socket) {
        return;
    }
    // The sources are read now, so a change made since the stream was created takes effect. The
    // subscription ids are not kept: channels are never unsubscribed one by one.
    const QList<LXMisskeyStreamSource> sources = account ? account->streamSources() : QList<LXMisskeyStreamSource>();
    for (const LXMisskeyStreamSource &source : sources) {
        const QString message = connectMessage(
            source.channelForAPI(), QUuid::createUuid().toString(QUuid::WithoutBraces), source.connectParams());
        const qint64 sent = socket->sendTextMessage(message);
        qCDebug(lcMisskey).noquote() << "sent message" << source.channelForAPI() << "bytes:" << sent;
    }
    State connecting = State::Connecting;
    if (state.compare_exchange_strong(connecting, State::Open)) {
        callbacks.reportConnected();
    }
}

void LXMisskeyStreamHandle::Connection::received(const QString &message)
{
    // After a failure the stream reads nothing more, even if frames were already queued.
    if (state != State::Open) {
        return;
    }
    // Stream frames are other people's notes: only their size goes to the log.
    qCDebug(lcMisskey) << "ws str:" << message.size() << "characters";
    const Parsed parsed = parseMessage(message);
    if (parsed.error) {
        callbacks.reportError(*parsed.error);
        return;
    }
    if (parsed.note) {
        // Built only when someone listens; the adapter renders it.
        callbacks.reportStatusMadeBy([&] { return std::make_shared<LXMisskeyStatus>(*parsed.note, account); });
    }
}

void LXMisskeyStreamHandle::Connection::socketFailed(QAbstractSocket::SocketError error)
{
    if (state == State::Open && error == QAbstractSocket::RemoteHostClosedError) {
        // The server ended the connection; the disconnected signal that follows reports it.
        return;
    }
    const QString description = socket ? socket->errorString() : QString();
    fail(socketError(error, description, state));
}

void LXMisskeyStreamHandle::Connection::socketDisconnected()
{
    qCDebug(lcMisskey) << "did close";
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
            streamError(ClosedBeforeOpen, "The server closed the connection before the handshake completed."));
    }
}

void LXMisskeyStreamHandle::Connection::fail(const Error &error)
{
    const State previous = state.exchange(State::Ended);
    if (socket && socket->state() != QAbstractSocket::UnconnectedState) {
        socket->abort();
    }
    if (previous != State::Ended) {
        callbacks.reportError(error);
    }
}

void LXMisskeyStreamHandle::Connection::ping()
{
    if (socket && state == State::Open) {
        socket->ping();
    }
}

void LXMisskeyStreamHandle::Connection::close()
{
    if (socket) {
        socket->close(QWebSocketProtocol::CloseCodeNormal);
    }
}

LXMisskeyStreamHandle::LXMisskeyStreamHandle(std::shared_ptr<LXMisskeyAccount> account, CallbackQueue &queue,
                                             Clock &clock)
    : m_connection(std::make_shared<Connection>(std::move(account), queue)), m_keepAlive(clock.createTimer())
{
    m_keepAlive->setCallback([this] { keepAliveTick(); });
    m_keepAlive->start(keepAliveInterval);
}

LXMisskeyStreamHandle::~LXMisskeyStreamHandle()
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

void LXMisskeyStreamHandle::setOnStatus(StatusCallback callback)
{
    m_connection->callbacks.setOnStatus(std::move(callback));
}

void LXMisskeyStreamHandle::setOnError(ErrorCallback callback)
{
    m_connection->callbacks.setOnError(std::move(callback));
}

void LXMisskeyStreamHandle::setOnConnected(EventCallback callback)
{
    m_connection->callbacks.setOnConnected(std::move(callback));
}

void LXMisskeyStreamHandle::setOnDisconnected(EventCallback callback)
{
    m_connection->callbacks.setOnDisconnected(std::move(callback));
}

void LXMisskeyStreamHandle::clearCallbacks()
{
    m_connection->callbacks.clear();
}

void LXMisskeyStreamHandle::open(const QUrl &url)
{
    if (m_connection->state != State::Idle) {
        return;
    }
    m_connection->queue.post([connection = m_connection, url] { connection->open(url, connection); });
}

void LXMisskeyStreamHandle::disconnect()
{
    m_connection->callbacks.requestClose();
    m_connection->state = State::Ended;
    m_connection->queue.post([connection = m_connection] { connection->close(); });
}

bool LXMisskeyStreamHandle::isAuthenticationFailure(const Error &error)
{
    return error.domain() == QLatin1String(streamErrorDomain) && error.code() == AuthenticationRejected;
}

LXMisskeyStreamHandle::State LXMisskeyStreamHandle::state() const
{
    return m_connection->state;
}

std::shared_ptr<LXMisskeyAccount> LXMisskeyStreamHandle::account() const
{
    return m_connection->account;
}

int LXMisskeyStreamHandle::keepAlivePings() const
{
    return m_connection->pings;
}

int LXMisskeyStreamHandle::keepAlivePongs() const
{
    return m_connection->pongs;
}

void LXMisskeyStreamHandle::keepAliveTick()
{
    Connection &connection = *m_connection;
    switch (connection.state.load()) {
    case State::Idle:
        return;
    case State::Ended:
        m_keepAlive->stop();
        return;
    case State::Connecting:
        if (++connection.connectingTicks >= handshakeTicks) {
            m_keepAlive->stop();
            connection.queue.post([connection = m_connection] {
                connection->fail(
                    streamError(HandshakeTimedOut, "The server did not complete the WebSocket handshake."));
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
            connection->fail(streamError(PongMissing, "The server did not answer the keep-alive ping."));
        });
        return;
    }
    ++connection.pings;
    connection.queue.post([connection = m_connection] { connection->ping(); });
}

QUrl LXMisskeyStreamHandle::streamingURL(const QString &hostName, const QString &accessToken)
{
    QUrl url(hostName);
    if (url.scheme() == QLatin1String("http")) {
        url.setScheme(QStringLiteral("ws"));
    } else if (url.scheme() == QLatin1String("https")) {
        url.setScheme(QStringLiteral("wss"));
    }
    url.setPath(QStringLiteral("/streaming"));
    // Encoded so that only unreserved characters stay literal ("+", "&" and "=" in a token too).
    url.setQuery(QStringLiteral("i=") + QString::fromLatin1(QUrl::toPercentEncoding(accessToken)), QUrl::StrictMode);
    url.setFragment(QString());
    return url;
}

QString LXMisskeyStreamHandle::connectMessage(const QString &channel, const QString &id, const QJsonObject &params)
{
    const QJsonObject message{
        {QStringLiteral("type"), QStringLiteral("connect")},
        {QStringLiteral("body"), QJsonObject{{QStringLiteral("channel"), channel},
                                             {QStringLiteral("id"), id},
                                             {QStringLiteral("params"), params}}},
    };
    return QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

LXMisskeyStreamHandle::Parsed LXMisskeyStreamHandle::parseMessage(const QString &message)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(message.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        return {.note = std::nullopt,
                .error = Error(QStringLiteral("QJsonParseError"), static_cast<int>(parseError.error),
                               {{QStringLiteral("description"), parseError.errorString()}})};
    }
    if (!document.isObject()) {
        const QVariant value = document.isArray() ? QVariant(document.array().toVariantList()) : QVariant();
        return {.note = std::nullopt,
                .error = Error(
                    QString::fromLatin1(LXMisskeyClient::errorDomain), 0,
                    {{QStringLiteral("message"), QStringLiteral("Not a dict")}, {QStringLiteral("value"), value}})};
    }
    const QJsonObject object = document.object();
    if (object.value(QLatin1String("type")).toString() != QLatin1String("channel")) {
        return {};
    }
    const QJsonValue body = object.value(QLatin1String("body"));
    if (!body.isObject()) {
        return {};
    }
    const QString event = body.toObject().value(QLatin1String("type")).toString();
    if (event != QLatin1String("note") && event != QLatin1String("reply") && event != QLatin1String("mention")) {
        return {};
    }
    // An event without a note object has nothing to show.
    const QJsonValue note = body.toObject().value(QLatin1String("body"));
    if (!note.isObject()) {
        return {};
    }
    return {.note = note.toObject(), .error = std::nullopt};
}
