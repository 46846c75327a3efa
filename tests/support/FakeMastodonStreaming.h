#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWebSocketProtocol>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

// The streaming endpoint of a Mastodon-family server, in process on 127.0.0.1 and a port of its
// own (a free one unless told), following the published streaming API: a WebSocket at "/api/v1/streaming" chosen by the
// "stream" query item (with "tag" or "list"), authorised by "access_token", sending event frames
// {"stream": [...], "event": "...", "payload": "<JSON text>"}. Tests script what it sends and how
// the handshake goes. Lives on the thread that made it.
class FakeMastodonStreaming : public QObject
{
    Q_OBJECT
public:
    enum class Handshake
    {
        Complete, // a real WebSocket server
        Refuse,   // answers the upgrade with 401 Unauthorized, as for a bad token
        Never,    // accepts the TCP connection and never answers
    };

    explicit FakeMastodonStreaming(Handshake handshake = Handshake::Complete, QObject *parent = nullptr);
    // On `port` of 127.0.0.1 (0: a free one).
    FakeMastodonStreaming(Handshake handshake, quint16 port, QObject *parent = nullptr);
    ~FakeMastodonStreaming() override;

    // Whether it listens (a given port may be taken).
    bool isListening() const;
    // "http://127.0.0.1:<port>": what an account stores as its server's host name.
    QString hostName() const;
    // "ws://127.0.0.1:<port>": what a server's instance information announces as its streaming API.
    QString streamingURL() const;
    // Addresses of the WebSocket requests received (Complete) or of the upgrade requests (Refuse).
    QList<QUrl> requestUrls() const { return m_requestUrls; }
    // TCP connections accepted so far, whatever the handshake.
    int connectionCount() const { return m_connectionCount; }
    // Clients whose handshake completed and that are still connected.
    int openClientCount() const;
    // The close code each client that went away had sent, in order.
    QList<int> closeCodes() const { return m_closeCodes; }

    // To every open client: an event whose payload is `payload` as JSON text.
    void sendEvent(const QString &event, const QJsonObject &payload);
    // To every open client: an event whose payload is `payloadText` as it stands (a bare id, …).
    void sendEventWithPayloadText(const QString &event, const QString &payloadText);
    // To every open client: a text frame as it stands (not JSON, JSON that is no object, …).
    void sendText(const QString &frame);
    // Closes every open client with a close frame.
    void closeClients(QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeGoingAway,
                      const QString &reason = QStringLiteral("server shutting down"));

Q_SIGNALS:
    void clientOpened();
    void clientClosed();

private:
    void acceptWebSocket();
    void acceptRaw();

    Handshake m_handshake;
    QWebSocketServer *m_webSocketServer = nullptr;
    QTcpServer *m_tcpServer = nullptr;
    QList<QPointer<QWebSocket>> m_clients;
    QList<QPointer<QTcpSocket>> m_rawClients;
    QList<QUrl> m_requestUrls;
    QList<int> m_closeCodes;
    int m_connectionCount = 0;
};
