#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace centrifugal::centrifuge::protocol {
class ConnectRequest;
} // namespace centrifugal::centrifuge::protocol

class QWebSocket;
class QWebSocketServer;
class QTimer;

// The relay's real-time endpoint: "/connection/websocket" speaking the client protocol v2 with
// protobuf framing (subprotocol "centrifuge-protobuf"). The "Authorization: Bearer <token>" header
// of the upgrade request names the app session; an unknown one is closed with 3500 when it sends
// connect. The server subscribes each connection to the channels of its session's memberships,
// pings every few seconds and expects pongs, and closes with the protocol's codes and a plain-text
// reason. Behaviour switches let tests and demos make it misbehave. Lives on the thread that made it.
class RelayRealtime : public QObject
{
    Q_OBJECT
public:
    // Each channel's epoch and latest offset, and what a client that comes back missed.
    class History
    {
    public:
        struct Position
        {
            QString epoch;
            std::uint64_t offset = 0;
        };
        using Publications = QList<std::pair<std::uint64_t, QByteArray>>;

        History() = default;
        History(const History &) = delete;
        History &operator=(const History &) = delete;
        virtual ~History() = default;
        virtual Position position(const QString &channel) = 0;
        // The publications after `offset`, when the channel is still in `epoch` and keeps all of them.
        virtual std::optional<Publications> since(const QString &channel, const QString &epoch,
                                                  std::uint64_t offset) = 0;
    };

    struct Behaviour
    {
        int pingIntervalSeconds = 25;
        int pongTimeoutMs = 10000;
        bool sendPings = true;
        bool expectPong = true;
        // A pong that answers no ping ends the connection (3501), as the protocol says; off, it is
        // counted like the others.
        bool refuseUnexpectedPongs = true;
        bool answerConnect = true;
        // How long a connection may go without sending connect.
        int staleMs = 15000;
    };
    struct ConnectionInfo
    {
        QString sessionToken; // as the connection presented it
        QString sessionKey;   // its hash, which the methods below take
        QString client;
        QString name;
        QString version;
        QByteArray userAgent;
        QStringList channels;
        int pongs = 0;
        bool connected = false;
    };

    // What a session's key stands for when its connection sends connect.
    struct Channels
    {
        enum class State
        {
            Known,
            Unknown,     // refused for good (3500)
            Unavailable, // the records cannot be read now: the client comes back later
        };
        State state = State::Unknown;
        QStringList channels;
    };
    // A connection belongs to the session whose key (RelayStore::keyOf) is its bearer token's.
    // `channelsOf` gives the channels of a session's key.
    explicit RelayRealtime(std::function<Channels(const QString &sessionKey)> channelsOf, QObject *parent = nullptr);
    ~RelayRealtime() override;

    bool listen(quint16 port, const QHostAddress &address = QHostAddress(QHostAddress::LocalHost));
    quint16 port() const;

    Behaviour behaviour() const { return m_behaviour; }
    void setBehaviour(const Behaviour &behaviour);

    QList<ConnectionInfo> connections() const;

    // Where positions and recoveries come from; without one, every channel is at offset 0.
    void setHistory(History *history) { m_history = history; }

    // A publication at `offset` to every connection subscribed to `channel` (of that session only,
    // when a key is given) that has not had that offset yet; the number of connections it went to.
    int deliver(const QString &channel, const QByteArray &data, std::uint64_t offset, const QString &sessionKey = {});
    // Data for the connections themselves (Push.message).
    int sendMessage(const QString &sessionKey, const QByteArray &data);
    // Server-side subscription changes of a session's live connections.
    void subscribe(const QString &sessionKey, const QString &channel);
    void unsubscribe(const QString &sessionKey, const QString &channel);
    // Closes the matching connections (all when the key is empty) with `code` and `reason`.
    int closeConnections(const QString &sessionKey, int code, const QString &reason);
    // Bytes as one binary frame, unchecked, to the matching connections.
    int sendRaw(const QString &sessionKey, const QByteArray &frame);

Q_SIGNALS:
    void connectionOpened();
    void connectionConnected();
    void connectionClosed(int code);
    void pongReceived();

private:
    struct Connection;

    void accept();
    void handleFrame(Connection &connection, const QByteArray &frame);
    void handleConnect(Connection &connection, std::uint32_t id,
                       const centrifugal::centrifuge::protocol::ConnectRequest &request);
    void sendPing(Connection &connection);
    void close(Connection &connection, int code, const QString &reason);
    Connection *find(QWebSocket *socket);
    QList<Connection *> matching(const QString &sessionKey);
    QByteArray publicationPush(const QString &channel, const QByteArray &data, std::uint64_t offset) const;
    History::Position position(const QString &channel) const;

    std::function<Channels(const QString &sessionKey)> m_channelsOf;
    QWebSocketServer *m_server;
    Behaviour m_behaviour;
    std::map<QWebSocket *, std::unique_ptr<Connection>> m_connections;
    History *m_history = nullptr;
    quint64 m_nextClient = 1;
};
