#include "FakeMastodonStreaming.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

FakeMastodonStreaming::FakeMastodonStreaming(Handshake handshake, QObject *parent)
    : FakeMastodonStreaming(handshake, 0, parent)
{}

FakeMastodonStreaming::FakeMastodonStreaming(Handshake handshake, quint16 port, QObject *parent)
    : QObject(parent), m_handshake(handshake)
{
    if (handshake == Handshake::Complete) {
        m_webSocketServer =
            new QWebSocketServer(QStringLiteral("fake streaming"), QWebSocketServer::NonSecureMode, this);
        m_webSocketServer->listen(QHostAddress::LocalHost, port);
        connect(m_webSocketServer, &QWebSocketServer::newConnection, this, &FakeMastodonStreaming::acceptWebSocket);
    } else {
        m_tcpServer = new QTcpServer(this);
        m_tcpServer->listen(QHostAddress::LocalHost, port);
        connect(m_tcpServer, &QTcpServer::newConnection, this, &FakeMastodonStreaming::acceptRaw);
    }
}

FakeMastodonStreaming::~FakeMastodonStreaming() = default;

bool FakeMastodonStreaming::isListening() const
{
    return m_webSocketServer ? m_webSocketServer->isListening() : m_tcpServer->isListening();
}

QString FakeMastodonStreaming::hostName() const
{
    const quint16 port = m_webSocketServer ? m_webSocketServer->serverPort() : m_tcpServer->serverPort();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

QString FakeMastodonStreaming::streamingURL() const
{
    const quint16 port = m_webSocketServer ? m_webSocketServer->serverPort() : m_tcpServer->serverPort();
    return QStringLiteral("ws://127.0.0.1:%1").arg(port);
}

int FakeMastodonStreaming::openClientCount() const
{
    return static_cast<int>(std::count_if(m_clients.begin(), m_clients.end(), [](const QPointer<QWebSocket> &client) {
        return client && client->state() == QAbstractSocket::ConnectedState;
    }));
}

void FakeMastodonStreaming::acceptWebSocket()
{
    while (QWebSocket *client = m_webSocketServer->nextPendingConnection()) {
        ++m_connectionCount;
        client->setParent(this);
        m_requestUrls << client->requestUrl();
        m_clients << client;
        connect(client, &QWebSocket::disconnected, this, [this, client] {
            m_closeCodes << client->closeCode();
            m_clients.removeAll(client);
            client->deleteLater();
            Q_EMIT clientClosed();
        });
        // The published API answers unknown paths or streams with an error; the client under test
        // must never ask for one, so such a request is closed at once as a policy violation.
        const QString stream = QUrlQuery(client->requestUrl()).queryItemValue(QStringLiteral("stream"));
        if (client->requestUrl().path() != QLatin1String("/api/v1/streaming") || stream.isEmpty()) {
            client->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Unknown stream type"));
            continue;
        }
        Q_EMIT clientOpened();
    }
}

void FakeMastodonStreaming::acceptRaw()
{
    while (QTcpSocket *client = m_tcpServer->nextPendingConnection()) {
        ++m_connectionCount;
        client->setParent(this);
        m_rawClients << client;
        if (m_handshake != Handshake::Refuse) {
            continue; // reads nothing, answers nothing
        }
        connect(client, &QTcpSocket::readyRead, client, [this, client] {
            // Wait for the whole upgrade request, then refuse it the way the server refuses a bad token.
            const QByteArray request = client->peek(client->bytesAvailable());
            if (!request.contains("\r\n\r\n")) {
                return;
            }
            client->readAll();
            const QList<QByteArray> requestLine = request.left(request.indexOf("\r\n")).split(' ');
            if (requestLine.size() >= 2) {
                m_requestUrls << QUrl(QString::fromLatin1(requestLine.at(1)));
            }
            const QByteArray body = R"({"error":"Error: Invalid access token"})";
            client->write("HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json; charset=utf-8\r\n"
                          "Content-Length: " +
                          QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            client->disconnectFromHost();
        });
    }
}

void FakeMastodonStreaming::sendEvent(const QString &event, const QJsonObject &payload)
{
    sendEventWithPayloadText(event, QString::fromUtf8(QJsonDocument(payload).toJson(QJsonDocument::Compact)));
}

void FakeMastodonStreaming::sendEventWithPayloadText(const QString &event, const QString &payloadText)
{
    for (const QPointer<QWebSocket> &client : std::as_const(m_clients)) {
        if (!client) {
            continue;
        }
        const QString stream = QUrlQuery(client->requestUrl()).queryItemValue(QStringLiteral("stream"));
        const QJsonObject frame{{QStringLiteral("stream"), QJsonArray{stream}},
                                {QStringLiteral("event"), event},
                                {QStringLiteral("payload"), payloadText}};
        client->sendTextMessage(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
    }
}

void FakeMastodonStreaming::sendText(const QString &frame)
{
    for (const QPointer<QWebSocket> &client : std::as_const(m_clients)) {
        if (client) {
            client->sendTextMessage(frame);
        }
    }
}

void FakeMastodonStreaming::closeClients(QWebSocketProtocol::CloseCode code, const QString &reason)
{
    for (const QPointer<QWebSocket> &client : std::as_const(m_clients)) {
        if (client) {
            client->close(code, reason);
        }
    }
}
