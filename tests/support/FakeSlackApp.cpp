#include "FakeSlackApp.h"

#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>
#include <QUuid>
#include <QWebSocket>

namespace {

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

FakeSlackApp::FakeSlackApp(QByteArray appToken, QString clientId, QString clientSecret, QObject *parent)
    : QObject(parent)
    , m_appToken(std::move(appToken))
    , m_clientId(std::move(clientId))
    , m_clientSecret(std::move(clientSecret))
    , m_webSockets(QStringLiteral("FakeSlackApp"), QWebSocketServer::NonSecureMode)
    , m_network(new QNetworkAccessManager(this))
{
    route();
    m_tcp.listen(QHostAddress::LocalHost);
    m_http.bind(&m_tcp);
    m_webSockets.listen(QHostAddress::LocalHost);
    connect(&m_webSockets, &QWebSocketServer::newConnection, this, &FakeSlackApp::accept);
}

void FakeSlackApp::route()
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
    m_http.route(QStringLiteral("/oauth/v2/authorize"), [this](const QHttpServerRequest &request) {
        const QUrlQuery query(request.url());
        m_lastAuthorization = query;
        if (query.queryItemValue(QStringLiteral("client_id")) != m_clientId) {
            return QHttpServerResponse("text/html", "<p>Invalid client_id parameter</p>",
                                       QHttpServerResponse::StatusCode::BadRequest);
        }
        const QString redirect = query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
        const QString state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
        const QString code = QStringLiteral("code-%1").arg(++m_issuedCodes);
        m_codes.insert(code, redirect);
        QUrl allow(redirect);
        allow.setQuery(QUrlQuery{{QStringLiteral("code"), code}, {QStringLiteral("state"), state}});
        if (m_approvesAtOnce) {
            QHttpServerResponse response(QHttpServerResponse::StatusCode::Found);
            response.setHeader("Location", allow.toEncoded());
            return response;
        }
        QUrl cancel(redirect);
        cancel.setQuery(
            QUrlQuery{{QStringLiteral("error"), QStringLiteral("access_denied")}, {QStringLiteral("state"), state}});
        const QString page =
            QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Allow</title>"
                           "</head><body><p>%1 wants to join %2.</p>"
                           "<a id=\"allow\" href=\"%3\">Allow</a> <a id=\"cancel\" href=\"%4\">Cancel</a>"
                           "</body></html>")
                .arg(QStringLiteral("The relay"), m_workspace.teamName.toHtmlEscaped(),
                     QString::fromUtf8(allow.toEncoded()).toHtmlEscaped(),
                     QString::fromUtf8(cancel.toEncoded()).toHtmlEscaped());
        return QHttpServerResponse("text/html; charset=utf-8", page.toUtf8());
    });
    m_http.route(QStringLiteral("/api/<arg>"), [this](const QString &method, const QHttpServerRequest &request) {
        QUrlQuery arguments(request.url());
        if (request.method() == QHttpServerRequest::Method::Post) {
            arguments = QUrlQuery(QString::fromUtf8(request.body()));
        }
        return QHttpServerResponse(webApi(method, request.value("Authorization"), arguments));
    });
}

QJsonObject FakeSlackApp::webApi(const QString &method, const QByteArray &authorization, const QUrlQuery &arguments)
{
    const auto refused = [](const char *error) {
        return QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), QString::fromLatin1(error)}};
    };
    const auto argument = [&arguments](const char *name) {
        return arguments.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded);
    };
    if (method == QLatin1String("oauth.v2.access")) {
        if (argument("client_id") != m_clientId || argument("client_secret") != m_clientSecret) {
            return refused("invalid_client_id");
        }
        // A code is good once, and only with the redirect URI it was issued for.
        const QString code = argument("code");
        if (!m_codes.contains(code) || m_codes.take(code) != argument("redirect_uri")) {
            return refused("invalid_code");
        }
        return {{QStringLiteral("ok"), true},
                {QStringLiteral("access_token"), m_workspace.botToken},
                {QStringLiteral("token_type"), QStringLiteral("bot")},
                {QStringLiteral("bot_user_id"), m_workspace.botUserId},
                {QStringLiteral("app_id"), QStringLiteral("A0FAKE")},
                {QStringLiteral("team"), QJsonObject{{QStringLiteral("id"), m_workspace.teamId},
                                                     {QStringLiteral("name"), m_workspace.teamName}}},
                {QStringLiteral("authed_user"), QJsonObject{{QStringLiteral("id"), m_workspace.userId},
                                                            {QStringLiteral("access_token"), m_workspace.userToken},
                                                            {QStringLiteral("token_type"), QStringLiteral("user")}}}};
    }
    QByteArray token = arguments.queryItemValue(QStringLiteral("token")).toUtf8();
    if (authorization.startsWith("Bearer ")) {
        token = authorization.mid(7);
    }
    if (token.isEmpty()) {
        return refused("not_authed");
    }
    if (token != m_workspace.botToken.toUtf8() && token != m_workspace.userToken.toUtf8()) {
        return refused("invalid_auth");
    }
    if (token == m_workspace.botToken.toUtf8() && m_botTokenRevoked) {
        return refused("token_revoked");
    }
    const bool bot = token == m_workspace.botToken.toUtf8();
    if (method == QLatin1String("auth.test")) {
        return {{QStringLiteral("ok"), true},
                {QStringLiteral("team"), m_workspace.teamName},
                {QStringLiteral("team_id"), m_workspace.teamId},
                {QStringLiteral("user_id"), bot ? m_workspace.botUserId : m_workspace.userId},
                {QStringLiteral("user"), bot ? QStringLiteral("relay") : m_workspace.userName}};
    }
    if (method == QLatin1String("conversations.info")) {
        const QString channel = argument("channel");
        if (!m_workspace.channels.contains(channel)) {
            return refused("channel_not_found");
        }
        return {{QStringLiteral("ok"), true},
                {QStringLiteral("channel"),
                 QJsonObject{{QStringLiteral("id"), channel},
                             {QStringLiteral("name"), m_workspace.channels.value(channel)},
                             {QStringLiteral("is_member"), m_workspace.botIn.contains(channel)}}}};
    }
    if (method == QLatin1String("users.conversations")) {
        QJsonArray channels;
        for (auto it = m_workspace.channels.cbegin(); it != m_workspace.channels.cend(); ++it) {
            if (!bot || m_workspace.botIn.contains(it.key())) {
                channels.append(QJsonObject{{QStringLiteral("id"), it.key()}, {QStringLiteral("name"), it.value()}});
            }
        }
        return {{QStringLiteral("ok"), true},
                {QStringLiteral("channels"), channels},
                {QStringLiteral("response_metadata"), QJsonObject{{QStringLiteral("next_cursor"), QString()}}}};
    }
    if (method == QLatin1String("users.info")) {
        if (argument("user") != m_workspace.userId) {
            return refused("user_not_found");
        }
        return {{QStringLiteral("ok"), true},
                {QStringLiteral("user"), QJsonObject{{QStringLiteral("id"), m_workspace.userId},
                                                     {QStringLiteral("name"), m_workspace.userName},
                                                     {QStringLiteral("real_name"), m_workspace.userName}}}};
    }
    return refused("unknown_method");
}

FakeSlackApp::~FakeSlackApp()
{
    for (QWebSocket *client : std::as_const(m_clients)) {
        client->disconnect(this);
        client->abort();
        delete client;
    }
}

QUrl FakeSlackApp::apiUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/api").arg(m_tcp.serverPort()));
}

QUrl FakeSlackApp::authorizeUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/oauth/v2/authorize").arg(m_tcp.serverPort()));
}

QNetworkReply *FakeSlackApp::postEvent(const QUrl &url, const QByteArray &signingSecret, const QJsonObject &payload,
                                       qint64 timestamp)
{
    const QByteArray body = QJsonDocument(payload).toJson(QJsonDocument::Compact);
    const QByteArray stamp = QByteArray::number(timestamp);
    const QByteArray signature =
        "v0=" +
        QMessageAuthenticationCode::hash("v0:" + stamp + ':' + body, signingSecret, QCryptographicHash::Sha256).toHex();
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("X-Slack-Request-Timestamp", stamp);
    request.setRawHeader("X-Slack-Signature", signature);
    return m_network->post(request, body);
}

void FakeSlackApp::accept()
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

QString FakeSlackApp::deliver(const QJsonObject &payload, int retryAttempt)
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

void FakeSlackApp::sendDisconnect(const QString &reason)
{
    if (!m_clients.isEmpty()) {
        m_clients.last()->sendTextMessage(
            compact({{QStringLiteral("type"), QStringLiteral("disconnect")}, {QStringLiteral("reason"), reason}}));
    }
}

void FakeSlackApp::dropConnections()
{
    const QList<QWebSocket *> clients = m_clients;
    for (QWebSocket *client : clients) {
        client->abort();
    }
}

int FakeSlackApp::openConnections() const
{
    return static_cast<int>(m_clients.size());
}
