#include "LXMastodonStreamHandle.h"

#include "Clock.h"
#include "Dispatch.h"
#include "GuardedStreamCallbacks.h"
#include "LXMastodonAccount.h"
#include "LXMastodonApp.h"
#include "LXMastodonClient.h"
#include "LXMastodonStatus.h"
#include "LXMastodonStreamSource.h"
#include "MastodonLogging.h"
#include "NetworkLimits.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QWebSocket>

#include <atomic>

using State = LXMastodonStreamHandle::State;

namespace {

Error authenticationRejected(const QString &description, const QVariantMap &details = {})
{
    QVariantMap userInfo = details;
    userInfo.insert(QStringLiteral("description"), description);
    return Error(QString::fromLatin1(LXMastodonStreamHandle::streamErrorDomain),
                 LXMastodonStreamHandle::AuthenticationRejected, userInfo);
}

// The error of a socket that failed. Qt reports a refused WebSocket upgrade only in the error
// text ("… Unhandled http status code: 401 (Unauthorized)."); 401 and 403 there mean the server
// does not take the access token.
Error socketError(QAbstractSocket::SocketError error, const QString &description, State state)
{
    if (state == State::Connecting && error == QAbstractSocket::ConnectionRefusedError) {
        static const QRegularExpression statusCode(QStringLiteral("status code: (\\d{3})\\b"));
        const QRegularExpressionMatch match = statusCode.match(description);
        const int status = match.hasMatch() ? match.captured(1).toInt() : 0;
        if (status == 401 || status == 403) {
            return authenticationRejected(description, {{QStringLiteral("statusCode"), status}});
        }
    }
    return Error(QStringLiteral("QAbstractSocket"), static_cast<int>(error),
                 {{QStringLiteral("description"), description}});
}

// A token step that failed because the server answered the refresh with an OAuth error (invalid
// grant, client, scope, …) will fail the same way every time; anything else (no answer, a page
// that is no JSON) may pass later.
Error tokenError(const Error &error)
{
    if (error.domain() != QLatin1String(LXMastodonClient::errorDomain)) {
        return error;
    }
    const QVariant oauthError =
        error.userInfo().value(QStringLiteral("response")).toMap().value(QStringLiteral("error"));
    static const QStringList refusals{QStringLiteral("invalid_request"),        QStringLiteral("invalid_client"),
                                      QStringLiteral("invalid_grant"),          QStringLiteral("unauthorized_client"),
                                      QStringLiteral("unsupported_grant_type"), QStringLiteral("invalid_scope"),
                                      QStringLiteral("invalid_token"),          QStringLiteral("access_denied")};
    if (oauthError.typeId() == QMetaType::QString && refusals.contains(oauthError.toString())) {
        return authenticationRejected(QStringLiteral("The server refused to refresh the access token."),
                                      {{QStringLiteral("oauthError"), oauthError}});
    }
    return error;
}

} // namespace

// Everything the socket's thread shares with the owner. The socket's handlers hold it weakly, so
// a released handle stops routing; its members marked "queue" are touched only on the queue.
struct LXMastodonStreamHandle::Connection
{
    Connection(std::shared_ptr<LXMastodonAccount> account, unsigned source, CallbackQueue &queue)
        : account(std::move(account)), source(source), queue(queue)
    {}

    // --- queue thread ---
    void open(const QUrl &url, const std::weak_ptr<Connection> &self);
    void received(const QString &message);
    void socketFailed(QAbstractSocket::SocketError error);
    void socketDisconnected();
    // Ends the stream with `error`, closing the socket when it is still up.
    void fail(const Error &error);
    void ping();
    void close();

    const std::shared_ptr<LXMastodonAccount> account;
    const unsigned source;
    CallbackQueue &queue;
    QPointer<QWebSocket> socket; // queue

    GuardedStreamCallbacks<std::shared_ptr<LXMastodonStatus>> callbacks;

    std::atomic<State> state = State::WaitingForToken;
    std::atomic<bool> awaitingPong = false;
    std::atomic<int> pings = 0;
    std::atomic<int> pongs = 0;
    int waitingTicks = 0;    // keep-alive timer's thread
    int connectingTicks = 0; // keep-alive timer's thread
};

void LXMastodonStreamHandle::Connection::open(const QUrl &url, const std::weak_ptr<Connection> &self)
{
    State expected = State::WaitingForToken;
    if (!state.compare_exchange_strong(expected, State::Connecting)) {
        return; // disconnected while the token was pending
    }
    // A child of the queue's context, so it dies on its thread even if the queue goes first.
    auto *webSocket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, queue.context());
    socket = webSocket;
    // One event is one post: a larger message is a broken or hostile server, and the socket closes.
    webSocket->setMaxAllowedIncomingMessageSize(NetworkLimits::StreamMessageBytes);
    webSocket->setMaxAllowedIncomingFrameSize(NetworkLimits::StreamMessageBytes);
    QObject::connect(webSocket, &QWebSocket::connected, webSocket, [self] {
        if (const auto connection = self.lock()) {
            State connecting = State::Connecting;
            if (connection->state.compare_exchange_strong(connecting, State::Open)) {
                connection->callbacks.reportConnected();
            }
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

void LXMastodonStreamHandle::Connection::received(const QString &message)
{
    // After a failure the stream reads nothing more, even if frames were already queued.
    if (state != State::Open) {
        return;
    }
    // Stream frames are other people's posts: only their size goes to the log.
    qCDebug(lcMastodon) << "ws str:" << message.size() << "characters, error: none";

    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(message.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        callbacks.reportError(Error(QStringLiteral("QJsonParseError"), static_cast<int>(parseError.error),
                                    {{QStringLiteral("description"), parseError.errorString()}}));
        return;
    }
    if (!document.isObject()) {
        const QVariant value = document.isArray() ? QVariant(document.array().toVariantList()) : QVariant();
        callbacks.reportError(
            Error(QString::fromLatin1(LXMastodonClient::errorDomain), 0,
                  {{QStringLiteral("message"), QStringLiteral("Not a dict")}, {QStringLiteral("value"), value}}));
        return;
    }
    const std::optional<QJsonObject> statusJSON = findStatusDictionaryFromStreamEvent(document.object());
    if (!statusJSON) {
        return;
    }
    callbacks.reportStatus(std::make_shared<LXMastodonStatus>(*statusJSON, account));
}

void LXMastodonStreamHandle::Connection::socketFailed(QAbstractSocket::SocketError error)
{
    if (state == State::Open && error == QAbstractSocket::RemoteHostClosedError) {
        // The server ended the connection; the disconnected signal that follows reports it.
        return;
    }
    const QString description = socket ? socket->errorString() : QString();
    fail(socketError(error, description, state));
}

void LXMastodonStreamHandle::Connection::socketDisconnected()
{
    if (socket) {
        qCDebug(lcMastodon).noquote() << "reason" << socket->closeReason();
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
            Error(QString::fromLatin1(streamErrorDomain), ClosedBeforeOpen,
                  {{QStringLiteral("description"), QStringLiteral("The server closed the connection "
                                                                  "before the handshake completed.")}}));
    }
}

void LXMastodonStreamHandle::Connection::fail(const Error &error)
{
    const State previous = state.exchange(State::Ended);
    if (socket && socket->state() != QAbstractSocket::UnconnectedState) {
        socket->abort();
    }
    if (previous != State::Ended) {
        callbacks.reportError(error);
    }
}

void LXMastodonStreamHandle::Connection::ping()
{
    if (socket && state == State::Open) {
        socket->ping();
    }
}

void LXMastodonStreamHandle::Connection::close()
{
    if (socket) {
        socket->close(QWebSocketProtocol::CloseCodeNormal);
    }
}

LXMastodonStreamHandle::LXMastodonStreamHandle(std::shared_ptr<LXMastodonAccount> account, CallbackQueue &queue,
                                               Clock &clock)
    : m_connection(std::make_shared<Connection>(account, account ? account->source() : 0, queue))
    , m_keepAlive(clock.createTimer())
{
    m_keepAlive->setCallback([this] { keepAliveTick(); });
    m_keepAlive->start(keepAliveInterval);
}

LXMastodonStreamHandle::~LXMastodonStreamHandle()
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

void LXMastodonStreamHandle::setOnStatus(StatusCallback callback)
{
    m_connection->callbacks.setOnStatus(std::move(callback));
}

void LXMastodonStreamHandle::setOnError(ErrorCallback callback)
{
    m_connection->callbacks.setOnError(std::move(callback));
}

void LXMastodonStreamHandle::setOnConnected(EventCallback callback)
{
    m_connection->callbacks.setOnConnected(std::move(callback));
}

void LXMastodonStreamHandle::setOnDisconnected(EventCallback callback)
{
    m_connection->callbacks.setOnDisconnected(std::move(callback));
}

void LXMastodonStreamHandle::clearCallbacks()
{
    m_connection->callbacks.clear();
}

void LXMastodonStreamHandle::openWithAccessToken(const QString &accessToken)
{
    openConnection(m_connection, accessToken);
}

void LXMastodonStreamHandle::failWithError(const Error &error)
{
    failConnection(m_connection, error);
}

LXMastodonStreamHandle::TokenCompletion LXMastodonStreamHandle::tokenCompletion() const
{
    // Holds only the connection, so a late token never makes this thread the handle's last owner.
    return [weak = std::weak_ptr<Connection>(m_connection)](const std::optional<QString> &token,
                                                            const std::optional<Error> &error) {
        const std::shared_ptr<Connection> connection = weak.lock();
        if (!connection) {
            return;
        }
        if (token && !error) {
            openConnection(connection, *token);
        } else {
            failConnection(connection,
                           error ? tokenError(*error) : Error(QString::fromLatin1(streamErrorDomain), NoAccessToken));
        }
    };
}

void LXMastodonStreamHandle::openConnection(const std::shared_ptr<Connection> &connection, const QString &accessToken)
{
    if (connection->state != State::WaitingForToken) {
        return;
    }
    if (!connection->account || !connection->account->app()) {
        failConnection(connection, Error(QString::fromLatin1(streamErrorDomain), NoServer));
        return;
    }
    const LXMastodonAccount &account = *connection->account;
    const QUrl url = streamingURL(account.app()->hostName(), connection->source, account.sourceHashtag(),
                                  account.sourceListId(), accessToken);
    connection->queue.post([connection, url] { connection->open(url, connection); });
}

void LXMastodonStreamHandle::failConnection(const std::shared_ptr<Connection> &connection, const Error &error)
{
    State expected = State::WaitingForToken;
    if (!connection->state.compare_exchange_strong(expected, State::Ended)) {
        return;
    }
    // Reported on the queue like every other event of the stream.
    connection->queue.post([connection, error] { connection->callbacks.reportError(error); });
}

void LXMastodonStreamHandle::disconnect()
{
    m_connection->callbacks.requestClose();
    m_connection->state = State::Ended;
    m_connection->queue.post([connection = m_connection] { connection->close(); });
}

bool LXMastodonStreamHandle::isAuthenticationFailure(const Error &error)
{
    return error.domain() == QLatin1String(streamErrorDomain) && error.code() == AuthenticationRejected;
}

LXMastodonStreamHandle::State LXMastodonStreamHandle::state() const
{
    return m_connection->state;
}

std::shared_ptr<LXMastodonAccount> LXMastodonStreamHandle::account() const
{
    return m_connection->account;
}

int LXMastodonStreamHandle::keepAlivePings() const
{
    return m_connection->pings;
}

int LXMastodonStreamHandle::keepAlivePongs() const
{
    return m_connection->pongs;
}

void LXMastodonStreamHandle::keepAliveTick()
{
    Connection &connection = *m_connection;
    switch (connection.state.load()) {
    case State::WaitingForToken:
        // The token step has its own transfer timeout; this bounds whatever else it waits on.
        if (++connection.waitingTicks >= handshakeTicks) {
            m_keepAlive->stop();
            failConnection(m_connection, Error(QString::fromLatin1(streamErrorDomain), TokenStepTimedOut,
                                               {{QStringLiteral("description"),
                                                 QStringLiteral("The access token did not arrive.")}}));
        }
        return;
    case State::Ended:
        m_keepAlive->stop();
        return;
    case State::Connecting:
        if (++connection.connectingTicks >= handshakeTicks) {
            m_keepAlive->stop();
            connection.queue.post([connection = m_connection] {
                connection->fail(Error(QString::fromLatin1(streamErrorDomain), HandshakeTimedOut,
                                       {{QStringLiteral("description"),
                                         QStringLiteral("The server did not complete the WebSocket handshake.")}}));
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
            connection->fail(Error(
                QString::fromLatin1(streamErrorDomain), PongMissing,
                {{QStringLiteral("description"), QStringLiteral("The server did not answer the keep-alive ping.")}}));
        });
        return;
    }
    ++connection.pings;
    connection.queue.post([connection = m_connection] { connection->ping(); });
}

QUrl LXMastodonStreamHandle::streamingURL(const QString &hostName, unsigned source, const QString &hashtag,
                                          const QString &listId, const QString &accessToken)
{
    QUrl url(hostName);
    if (url.scheme() == QLatin1String("http")) {
        url.setScheme(QStringLiteral("ws"));
    } else if (url.scheme() == QLatin1String("https")) {
        url.setScheme(QStringLiteral("wss"));
    }
    url.setPath(QStringLiteral("/api/v1/streaming"));

    // Values encoded so that only unreserved characters stay literal ("+" and "&" in a hashtag too).
    auto item = [](const char *name, const QString &value) -> QString {
        return QString::fromLatin1(name) + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value));
    };
    QStringList query{item("access_token", accessToken)};
    if (const std::optional<QString> stream = LXMastodonStreamSources::queryParameterForStreamSource(source)) {
        query << item("stream", *stream);
    } else {
        query << QStringLiteral("stream");
    }
    if (LXMastodonStreamSources::usesHashtag(source) && !hashtag.isEmpty()) {
        query << item("tag", hashtag);
    }
    if (LXMastodonStreamSources::usesList(source) && !listId.isEmpty()) {
        query << item("list", listId);
    }
    url.setQuery(query.join(QLatin1Char('&')), QUrl::StrictMode);
    url.setFragment(QString());
    return url;
}

std::optional<QJsonObject> LXMastodonStreamHandle::findStatusDictionaryFromStreamEvent(const QJsonObject &event)
{
    const QJsonValue name = event.value(QLatin1String("event"));
    const QJsonValue payloadText = event.value(QLatin1String("payload"));
    if (!name.isString() || !payloadText.isString()) {
        return std::nullopt;
    }
    QJsonParseError parseError{};
    const QJsonDocument payloadDocument = QJsonDocument::fromJson(payloadText.toString().toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !payloadDocument.isObject()) {
        return std::nullopt;
    }
    const QJsonObject payload = payloadDocument.object();
    QJsonValue status;
    if (name.toString() == QLatin1String("update")) {
        status = payload;
    } else if (name.toString() == QLatin1String("notification")) {
        const QString type = payload.value(QLatin1String("type")).toString();
        if (type == QLatin1String("status") || type == QLatin1String("mention")) {
            status = payload.value(QLatin1String("status"));
        }
    } else if (name.toString() == QLatin1String("conversation")) {
        status = payload.value(QLatin1String("last_status"));
    }
    if (!status.isObject()) {
        return std::nullopt;
    }
    return status.toObject();
}
