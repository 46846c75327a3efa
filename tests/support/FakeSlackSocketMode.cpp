#include "FakeSlackSocketMode.h"

#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QUrlQuery>
#include <QUuid>
#include <QWebSocket>

namespace {

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

FakeSlackSocketMode::FakeSlackSocketMode(QByteArray appToken, QObject *parent)
    : QObject(parent)
    , m_appToken(std::move(appToken))
    , m_webSockets(QStringLiteral("FakeSlackSocketMode"), QWebSocketServer::NonSecureMode)
{
    m_http.route(QStringLiteral("/api/apps.connections.open"), [this](const QHttpServerRequest &request) {
        ++m_opens;
        if (!m_scriptedOpen.isEmpty()) {
            return QHttpServerResponse("application/json", m_scriptedOpen);
        }
        if (request.method() != QHttpServerRequest::Method::Post) {
            return QHttpServerResponse("application/json", R"({"ok":false,"error":"insecure_request"})");
        }
        if (request.value("Authorization") != "Bearer " + m_appToken) {
            return QHttpServerResponse("application/json", R"({"ok":false,"error":"invalid_auth"})");
        }
        const QString ticket = QUuid::createUuid().toString(QUuid::WithoutBraces);
        m_tickets << ticket;
        const QString url = QStringLiteral("ws://127.0.0.1:%1/link/?ticket=%2&app_id=A0FAKE")
                                .arg(m_webSockets.serverPort())
                                .arg(ticket);
        return QHttpServerResponse(QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("url"), url}});
    });
    m_tcp.listen(QHostAddress::LocalHost);
    m_http.bind(&m_tcp);
    m_webSockets.listen(QHostAddress::LocalHost);
    connect(&m_webSockets, &QWebSocketServer::newConnection, this, &FakeSlackSocketMode::accept);
}

FakeSlackSocketMode::~FakeSlackSocketMode()
{
    for (QWebSocket *client : std::as_const(m_clients)) {
        client->disconnect(this);
        client->abort();
        delete client;
    }
}

QUrl FakeSlackSocketMode::apiUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/api").arg(m_tcp.serverPort()));
}

void FakeSlackSocketMode::accept()
{
    while (QWebSocket *client = m_webSockets.nextPendingConnection()) {
        const QString ticket = QUrlQuery(client->requestUrl()).queryItemValue(QStringLiteral("ticket"));
        // A ticket is good for one connection.
        if (!m_tickets.removeOne(ticket)) {
            client->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("invalid ticket"));
            client->deleteLater();
            continue;
        }
        m_clients << client;
        connect(client, &QWebSocket::textMessageReceived, this, [this](const QString &message) {
            const QJsonObject ack = QJsonDocument::fromJson(message.toUtf8()).object();
            if (ack.contains(QLatin1String("envelope_id"))) {
                m_acknowledged << ack.value(QLatin1String("envelope_id")).toString();
            }
        });
        connect(client, &QWebSocket::disconnected, this, [this, client] {
            m_clients.removeOne(client);
            client->deleteLater();
        });
        client->sendTextMessage(compact(
            {{QStringLiteral("type"), QStringLiteral("hello")},
             {QStringLiteral("num_connections"), static_cast<int>(m_clients.size())},
             {QStringLiteral("connection_info"), QJsonObject{{QStringLiteral("app_id"), QStringLiteral("A0FAKE")}}}}));
        Q_EMIT connected();
    }
}

QString FakeSlackSocketMode::deliver(const QJsonObject &payload, int retryAttempt)
{
    const QString id = QStringLiteral("envelope-%1").arg(++m_envelopes);
    if (!m_clients.isEmpty()) {
        m_clients.last()->sendTextMessage(compact({{QStringLiteral("envelope_id"), id},
                                                   {QStringLiteral("type"), QStringLiteral("events_api")},
                                                   {QStringLiteral("accepts_response_payload"), false},
                                                   {QStringLiteral("retry_attempt"), retryAttempt},
                                                   {QStringLiteral("retry_reason"), QString()},
                                                   {QStringLiteral("payload"), payload}}));
    }
    return id;
}

void FakeSlackSocketMode::sendDisconnect(const QString &reason)
{
    if (!m_clients.isEmpty()) {
        m_clients.last()->sendTextMessage(
            compact({{QStringLiteral("type"), QStringLiteral("disconnect")}, {QStringLiteral("reason"), reason}}));
    }
}

void FakeSlackSocketMode::dropConnections()
{
    const QList<QWebSocket *> clients = m_clients;
    for (QWebSocket *client : clients) {
        client->abort();
    }
}

int FakeSlackSocketMode::openConnections() const
{
    return static_cast<int>(m_clients.size());
}
