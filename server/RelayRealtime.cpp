#include "RelayRealtime.h"

#include "RelayStore.h"

#include "CentrifugeFrame.h"
#include "client.pb.h"

#include <QNetworkRequest>
#include <QTimer>
#include <QUuid>
#include <QWebSocket>
#include <QWebSocketServer>

namespace proto = centrifugal::centrifuge::protocol;

namespace {

const QString Path = QStringLiteral("/connection/websocket");
const QString Subprotocol = QStringLiteral("centrifuge-protobuf");
constexpr qsizetype MaxClientMessageBytes = qsizetype{64} * 1024;

std::string toStd(const QString &text)
{
    return text.toStdString();
}

std::string toStd(const QByteArray &bytes)
{
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

QString toText(const std::string &text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QByteArray frameOf(const proto::Reply &reply)
{
    QByteArray frame;
    CentrifugeFrame::append(frame, reply);
    return frame;
}

} // namespace

struct RelayRealtime::Connection
{
    QPointer<QWebSocket> socket;
    QString token;
    QString key;
    QByteArray userAgent;
    QString client;
    QString name;
    QString version;
    QStringList channels;
    QHash<QString, std::uint64_t> delivered; // per channel, the latest offset this connection had
    bool connected = false;
    bool awaitingPong = false;
    int pongs = 0;
    QTimer *pingTimer = nullptr;
    QTimer *pongTimer = nullptr;
    QTimer *staleTimer = nullptr;
};

RelayRealtime::RelayRealtime(std::function<Channels(const QString &)> channelsOf, QObject *parent)
    : QObject(parent)
    , m_channelsOf(std::move(channelsOf))
    , m_server(new QWebSocketServer(QStringLiteral("quillfen-relay"), QWebSocketServer::NonSecureMode, this))
{
    m_server->setSupportedSubprotocols({Subprotocol});
    connect(m_server, &QWebSocketServer::newConnection, this, &RelayRealtime::accept);
}

RelayRealtime::~RelayRealtime()
{
    for (auto &[socket, connection] : m_connections) {
        socket->disconnect(this);
    }
}

bool RelayRealtime::listen(quint16 port, const QHostAddress &address)
{
    return m_server->listen(address, port);
}

quint16 RelayRealtime::port() const
{
    return m_server->serverPort();
}

void RelayRealtime::setBehaviour(const Behaviour &behaviour)
{
    m_behaviour = behaviour;
    for (auto &[socket, connection] : m_connections) {
        if (connection->connected) {
            connection->pingTimer->start(m_behaviour.pingIntervalSeconds * 1000);
        }
    }
}

QList<RelayRealtime::ConnectionInfo> RelayRealtime::connections() const
{
    QList<ConnectionInfo> infos;
    for (const auto &[socket, connection] : m_connections) {
        infos << ConnectionInfo{connection->token,    connection->key,     connection->client,
                                connection->name,     connection->version, connection->userAgent,
                                connection->channels, connection->pongs,   connection->connected};
    }
    return infos;
}

void RelayRealtime::accept()
{
    while (QWebSocket *socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        socket->setMaxAllowedIncomingMessageSize(MaxClientMessageBytes);
        auto connection = std::make_unique<Connection>();
        connection->socket = socket;
        // The bearer token of the upgrade request; the emulated headers of connect are never trusted.
        const QByteArray authorization = socket->request().rawHeader("Authorization");
        if (authorization.startsWith("Bearer ")) {
            connection->token = QString::fromUtf8(authorization.mid(7)).trimmed();
            connection->key = RelayStore::keyOf(connection->token);
        }
        connection->userAgent = socket->request().rawHeader("User-Agent");
        connection->pingTimer = new QTimer(socket);
        connection->pongTimer = new QTimer(socket);
        connection->pongTimer->setSingleShot(true);
        connection->staleTimer = new QTimer(socket);
        connection->staleTimer->setSingleShot(true);
        Connection *raw = connection.get();
        m_connections.emplace(socket, std::move(connection));

        connect(raw->pingTimer, &QTimer::timeout, this, [this, raw] { sendPing(*raw); });
        connect(raw->pongTimer, &QTimer::timeout, this, [this, raw] { close(*raw, 3012, QStringLiteral("no pong")); });
        connect(raw->staleTimer, &QTimer::timeout, this, [this, raw] { close(*raw, 3502, QStringLiteral("stale")); });
        connect(socket, &QWebSocket::binaryMessageReceived, this,
                [this, raw](const QByteArray &frame) { handleFrame(*raw, frame); });
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, raw] { close(*raw, 3501, QStringLiteral("bad request")); });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            const int code = socket->closeCode();
            m_connections.erase(socket);
            socket->deleteLater();
            Q_EMIT connectionClosed(code);
        });
        Q_EMIT connectionOpened();

        if (socket->requestUrl().path() != Path) {
            close(*raw, 3501, QStringLiteral("bad request"));
            continue;
        }
        if (socket->subprotocol() != Subprotocol) {
            close(*raw, 3506, QStringLiteral("inappropriate protocol"));
            continue;
        }
        raw->staleTimer->start(m_behaviour.staleMs);
    }
}

void RelayRealtime::handleFrame(Connection &connection, const QByteArray &frame)
{
    QString error;
    const std::vector<proto::Command> commands =
        CentrifugeFrame::read<proto::Command>(frame, MaxClientMessageBytes, &error);
    if (!error.isEmpty() || commands.empty()) {
        close(connection, 3501, QStringLiteral("bad request"));
        return;
    }
    const QPointer<QWebSocket> socket = connection.socket;
    for (const proto::Command &command : commands) {
        if (!socket || m_connections.count(socket) == 0 || socket->state() != QAbstractSocket::ConnectedState) {
            return;
        }
        if (command.id() == 0) {
            if (command.has_send()) {
                continue; // nothing here listens to data sent to the server
            }
            // An empty command is a pong; only one per ping is welcome.
            if (!connection.connected || (!connection.awaitingPong && m_behaviour.refuseUnexpectedPongs)) {
                close(connection, 3501, QStringLiteral("bad request"));
                return;
            }
            connection.awaitingPong = false;
            connection.pongTimer->stop();
            ++connection.pongs;
            Q_EMIT pongReceived();
            continue;
        }
        if (!connection.connected) {
            if (!command.has_connect()) {
                close(connection, 3501, QStringLiteral("bad request"));
                return;
            }
            handleConnect(connection, command.id(), command.connect());
            continue;
        }
        proto::Reply reply;
        reply.set_id(command.id());
        if (command.has_connect()) {
            close(connection, 3501, QStringLiteral("bad request"));
            return;
        }
        // Subscriptions are the server's business here; other methods do not exist.
        reply.mutable_error()->set_code(104);
        reply.mutable_error()->set_message("method not found");
        connection.socket->sendBinaryMessage(frameOf(reply));
    }
}

void RelayRealtime::handleConnect(Connection &connection, std::uint32_t id, const proto::ConnectRequest &request)
{
    if (!m_behaviour.answerConnect) {
        return; // the stale timer will close it
    }
    if (request.name().size() > 16 || request.version().size() > 64) {
        close(connection, 3501, QStringLiteral("bad request"));
        return;
    }
    const Channels channels = m_channelsOf(connection.key);
    if (channels.state == Channels::State::Unknown) {
        close(connection, 3500, QStringLiteral("invalid token"));
        return;
    }
    if (channels.state == Channels::State::Unavailable) {
        close(connection, 3004, QStringLiteral("internal server error"));
        return;
    }
    connection.staleTimer->stop();
    connection.connected = true;
    connection.client = QUuid::createUuid().toString(QUuid::WithoutBraces);
    connection.name = toText(request.name());
    connection.version = toText(request.version());
    connection.channels = channels.channels;

    proto::Reply reply;
    reply.set_id(id);
    proto::ConnectResult *result = reply.mutable_connect();
    result->set_client(toStd(connection.client));
    result->set_version("quillfen-relay");
    result->set_ping(static_cast<std::uint32_t>(m_behaviour.pingIntervalSeconds));
    result->set_pong(m_behaviour.expectPong);
    for (const QString &channel : std::as_const(connection.channels)) {
        proto::SubscribeResult &subscription = (*result->mutable_subs())[toStd(channel)];
        const History::Position current = position(channel);
        subscription.set_recoverable(true);
        subscription.set_epoch(toStd(current.epoch));
        subscription.set_offset(current.offset);
        connection.delivered.insert(channel, current.offset);
        // Publications the client missed while it was away, when the history still holds them.
        const auto asked = request.subs().find(toStd(channel));
        if (asked != request.subs().end() && asked->second.recover()) {
            subscription.set_was_recovering(true);
            const std::uint64_t since = asked->second.offset();
            const std::optional<History::Publications> missed =
                m_history != nullptr ? m_history->since(channel, toText(asked->second.epoch()), since) : std::nullopt;
            if (missed) {
                subscription.set_recovered(true);
                std::uint64_t latest = current.offset;
                for (const auto &[offset, data] : *missed) {
                    proto::Publication *publication = subscription.add_publications();
                    publication->set_data(toStd(data));
                    publication->set_offset(offset);
                    latest = std::max(latest, offset);
                }
                subscription.set_offset(latest);
                connection.delivered.insert(channel, latest);
            }
        }
    }
    connection.socket->sendBinaryMessage(frameOf(reply));
    if (m_behaviour.pingIntervalSeconds > 0) {
        connection.pingTimer->start(m_behaviour.pingIntervalSeconds * 1000);
    }
    Q_EMIT connectionConnected();
}

void RelayRealtime::sendPing(Connection &connection)
{
    if (!m_behaviour.sendPings || !connection.socket) {
        return;
    }
    connection.socket->sendBinaryMessage(QByteArray(1, '\0'));
    if (m_behaviour.expectPong && !connection.awaitingPong) {
        connection.awaitingPong = true;
        connection.pongTimer->start(m_behaviour.pongTimeoutMs);
    }
}

void RelayRealtime::close(Connection &connection, int code, const QString &reason)
{
    if (connection.socket) {
        connection.pingTimer->stop();
        connection.pongTimer->stop();
        connection.staleTimer->stop();
        connection.socket->close(static_cast<QWebSocketProtocol::CloseCode>(code), reason);
    }
}

QList<RelayRealtime::Connection *> RelayRealtime::matching(const QString &sessionKey)
{
    QList<Connection *> found;
    for (auto &[socket, connection] : m_connections) {
        if (connection->connected && (sessionKey.isEmpty() || connection->key == sessionKey)) {
            found << connection.get();
        }
    }
    return found;
}

QByteArray RelayRealtime::publicationPush(const QString &channel, const QByteArray &data, std::uint64_t offset) const
{
    proto::Reply reply;
    proto::Push *push = reply.mutable_push();
    push->set_channel(toStd(channel));
    push->mutable_pub()->set_data(toStd(data));
    push->mutable_pub()->set_offset(offset);
    return frameOf(reply);
}

RelayRealtime::History::Position RelayRealtime::position(const QString &channel) const
{
    return m_history != nullptr ? m_history->position(channel) : History::Position{};
}

int RelayRealtime::deliver(const QString &channel, const QByteArray &data, std::uint64_t offset,
                           const QString &sessionKey)
{
    const QByteArray frame = publicationPush(channel, data, offset);
    int delivered = 0;
    for (Connection *connection : matching(sessionKey)) {
        if (!connection->channels.contains(channel)) {
            continue;
        }
        // A publication can reach an instance twice (its own and the one every instance follows),
        // or after the connection recovered it: each offset goes out once.
        std::uint64_t &latest = connection->delivered[channel];
        if (offset != 0 && offset <= latest) {
            continue;
        }
        latest = offset;
        connection->socket->sendBinaryMessage(frame);
        ++delivered;
    }
    return delivered;
}

int RelayRealtime::sendMessage(const QString &sessionKey, const QByteArray &data)
{
    proto::Reply reply;
    reply.mutable_push()->mutable_message()->set_data(toStd(data));
    const QByteArray frame = frameOf(reply);
    const QList<Connection *> connections = matching(sessionKey);
    for (Connection *connection : connections) {
        connection->socket->sendBinaryMessage(frame);
    }
    return static_cast<int>(connections.size());
}

void RelayRealtime::subscribe(const QString &sessionKey, const QString &channel)
{
    proto::Reply reply;
    reply.mutable_push()->set_channel(toStd(channel));
    proto::Subscribe *subscribe = reply.mutable_push()->mutable_subscribe();
    const History::Position current = position(channel);
    subscribe->set_recoverable(true);
    subscribe->set_epoch(toStd(current.epoch));
    subscribe->set_offset(current.offset);
    const QByteArray frame = frameOf(reply);
    for (Connection *connection : matching(sessionKey)) {
        if (!connection->channels.contains(channel)) {
            connection->channels << channel;
            connection->delivered.insert(channel, current.offset);
            connection->socket->sendBinaryMessage(frame);
        }
    }
}

void RelayRealtime::unsubscribe(const QString &sessionKey, const QString &channel)
{
    proto::Reply reply;
    reply.mutable_push()->set_channel(toStd(channel));
    reply.mutable_push()->mutable_unsubscribe()->set_code(2000);
    reply.mutable_push()->mutable_unsubscribe()->set_reason("server unsubscribe");
    const QByteArray frame = frameOf(reply);
    for (Connection *connection : matching(sessionKey)) {
        if (connection->channels.removeAll(channel) > 0) {
            connection->delivered.remove(channel);
            connection->socket->sendBinaryMessage(frame);
        }
    }
}

int RelayRealtime::closeConnections(const QString &sessionKey, int code, const QString &reason)
{
    int closed = 0;
    QList<Connection *> found;
    for (auto &[socket, connection] : m_connections) {
        if (sessionKey.isEmpty() || connection->key == sessionKey) {
            found << connection.get();
        }
    }
    for (Connection *connection : found) {
        close(*connection, code, reason);
        ++closed;
    }
    return closed;
}

int RelayRealtime::sendRaw(const QString &sessionKey, const QByteArray &frame)
{
    const QList<Connection *> connections = matching(sessionKey);
    for (Connection *connection : connections) {
        connection->socket->sendBinaryMessage(frame);
    }
    return static_cast<int>(connections.size());
}
