#include "FakeMisskeyServer.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>

namespace {

QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Post:
        return "POST";
    default:
        return "OTHER";
    }
}

const QString kMiAuthPrefix = QStringLiteral("/miauth/");
const QString kCheckPrefix = QStringLiteral("/api/miauth/");

} // namespace

FakeMisskeyServer::FakeMisskeyServer(Handshake handshake, QObject *parent) : QObject(parent), m_handshake(handshake)
{
    m_user = userJson(QStringLiteral("9abc"), QStringLiteral("rin"), QStringLiteral("Rin"));
    if (handshake == Handshake::Complete) {
        m_server.setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
            handle(request, std::move(responder));
        });
        connect(&m_server, &QHttpServer::newWebSocketConnection, this, &FakeMisskeyServer::acceptWebSocket);
        // The HTTP server hands an upgrade to its WebSocket server only for a path a route takes;
        // the route itself answers nothing, the upgrade does.
        m_server.route(QStringLiteral("/streaming"), [](const QHttpServerRequest &, QHttpServerResponder &&) {});
        m_port = m_server.listen(QHostAddress::LocalHost, 0);
    } else {
        m_rawServer = new QTcpServer(this);
        m_rawServer->listen(QHostAddress::LocalHost, 0);
        m_port = m_rawServer->serverPort();
        connect(m_rawServer, &QTcpServer::newConnection, this, &FakeMisskeyServer::acceptRaw);
    }
}

FakeMisskeyServer::~FakeMisskeyServer()
{
    // The HTTP server, a member, takes the sockets under the open WebSockets with it: their close
    // must not reach this object's members, which are gone by then.
    for (const auto &client : m_clients) {
        if (client->socket) {
            client->socket->disconnect(this);
        }
    }
}

QString FakeMisskeyServer::hostName() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QString FakeMisskeyServer::issueToken()
{
    const QString token = QStringLiteral("tok-%1-%2").arg(++m_serial).arg(m_port);
    m_tokens.insert(token, true);
    return token;
}

QString FakeMisskeyServer::approve(const QString &session)
{
    const QString token = issueToken();
    m_approved.insert(session, token);
    return token;
}

QList<FakeMisskeyServer::Request> FakeMisskeyServer::requestsTo(const QString &path) const
{
    QList<Request> matching;
    for (const Request &request : m_requests) {
        if (request.path == path) {
            matching.append(request);
        }
    }
    return matching;
}

QJsonObject FakeMisskeyServer::noteJson(const QString &id, const QJsonValue &text, const QJsonObject &user)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("createdAt"), QStringLiteral("2024-05-01T10:00:00.000Z")},
            {QStringLiteral("userId"), user.value(QLatin1String("id"))},
            {QStringLiteral("user"), user},
            {QStringLiteral("text"), text},
            {QStringLiteral("cw"), QJsonValue::Null},
            {QStringLiteral("visibility"), QStringLiteral("public")},
            {QStringLiteral("renoteCount"), 0},
            {QStringLiteral("repliesCount"), 0},
            {QStringLiteral("reactions"), QJsonObject()},
            {QStringLiteral("reactionEmojis"), QJsonObject()},
            {QStringLiteral("emojis"), QJsonObject()},
            {QStringLiteral("fileIds"), QJsonArray()},
            {QStringLiteral("files"), QJsonArray()},
            {QStringLiteral("replyId"), QJsonValue::Null},
            {QStringLiteral("renoteId"), QJsonValue::Null}};
}

QJsonObject FakeMisskeyServer::renoteJson(const QString &id, const QJsonObject &user, const QJsonObject &renoted)
{
    QJsonObject renote = noteJson(id, QJsonValue::Null, user);
    renote.insert(QStringLiteral("renoteId"), renoted.value(QLatin1String("id")));
    renote.insert(QStringLiteral("renote"), renoted);
    return renote;
}

QJsonObject FakeMisskeyServer::userJson(const QString &id, const QString &username, const QJsonValue &name,
                                        const QJsonValue &host)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("username"), username},
            {QStringLiteral("name"), name},
            {QStringLiteral("host"), host},
            {QStringLiteral("avatarUrl"), QStringLiteral("https://files.example/avatar/%1.webp").arg(id)},
            {QStringLiteral("isBot"), false},
            {QStringLiteral("isCat"), false},
            {QStringLiteral("emojis"), QJsonObject()},
            {QStringLiteral("onlineStatus"), QStringLiteral("online")}};
}

FakeMisskeyServer::Reply FakeMisskeyServer::json(const QJsonValue &value, int status)
{
    const QJsonDocument document = value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return Reply{status, document.toJson(QJsonDocument::Compact)};
}

FakeMisskeyServer::Reply FakeMisskeyServer::apiError(const QString &message, const QString &code, int status)
{
    return json(QJsonObject{{QStringLiteral("error"), QJsonObject{{QStringLiteral("message"), message},
                                                                  {QStringLiteral("code"), code},
                                                                  {QStringLiteral("id"), QStringLiteral("fake-error")},
                                                                  {QStringLiteral("kind"), QStringLiteral("client")}}}},
                status);
}

void FakeMisskeyServer::handle(const QHttpServerRequest &httpRequest, QHttpServerResponder &&responder)
{
    Request request;
    request.method = methodName(httpRequest.method());
    request.path = httpRequest.url().path(QUrl::FullyEncoded);
    request.query = QUrlQuery(httpRequest.url());
    request.contentType = httpRequest.value("Content-Type");
    request.body = httpRequest.body();
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &parseError);
    if (parseError.error == QJsonParseError::NoError && document.isObject()) {
        request.json = document.object();
    }
    m_requests.append(request);

    Reply reply;
    QByteArray location;
    // Before any answer is worked out, so neither gives or takes a token.
    if (m_stalls.remove(request.path)) {
        Q_EMIT requestReceived(request.path);
        m_unanswered.push_back(std::make_unique<QHttpServerResponder>(std::move(responder)));
        return;
    }
    if (const auto redirect = m_redirects.find(request.path); redirect != m_redirects.end()) {
        reply = Reply{307, QByteArray(), "text/plain"};
        location = redirect.value().toUtf8();
        m_redirects.erase(redirect);
    } else if (const auto scripted = m_scripted.find(request.path); scripted != m_scripted.end()) {
        reply = scripted.value();
        m_scripted.erase(scripted);
    } else {
        reply = answer(request, &location);
    }
    Q_EMIT requestReceived(request.path);

    const auto status = static_cast<QHttpServerResponder::StatusCode>(reply.status);
    if (location.isEmpty()) {
        responder.write(reply.body, {{"Content-Type", reply.contentType}}, status);
    } else {
        responder.write(reply.body, {{"Content-Type", reply.contentType}, {"Location", location}}, status);
    }
}

FakeMisskeyServer::Reply FakeMisskeyServer::answer(const Request &request, QByteArray *location)
{
    const QString &path = request.path;
    if (path.startsWith(kMiAuthPrefix)) {
        const QStringList parts = path.mid(kMiAuthPrefix.size()).split(QLatin1Char('/'));
        const QString session = QUrl::fromPercentEncoding(parts.value(0).toUtf8());
        if (parts.size() == 1 && request.method == "GET") {
            m_pageQueries.insert(session, request.query);
            return miAuthPage(session, request);
        }
        // The page's "Allow" button: approve, then send the browser to the callback with the session.
        if (parts.size() == 2 && parts.at(1) == QLatin1String("approve") && request.method == "POST") {
            const QUrlQuery page = m_pageQueries.value(session);
            const QString callback = page.queryItemValue(QStringLiteral("callback"), QUrl::FullyDecoded);
            approve(session);
            if (callback.isEmpty()) {
                return Reply{200, "<html><body><p id=\"done\">You may close this page.</p></body></html>",
                             "text/html; charset=utf-8"};
            }
            QUrl target(callback);
            QUrlQuery query(target);
            query.addQueryItem(QStringLiteral("session"), session);
            target.setQuery(query);
            *location = target.toEncoded();
            return Reply{302, QByteArray(), "text/html"};
        }
    }
    if (path.startsWith(kCheckPrefix) && path.endsWith(QLatin1String("/check")) && request.method == "POST") {
        const QString session =
            QUrl::fromPercentEncoding(path.mid(kCheckPrefix.size(), path.size() - kCheckPrefix.size() - 6).toUtf8());
        return check(session);
    }
    if (const auto file = m_files.constFind(path); file != m_files.constEnd() && request.method == "GET") {
        return file.value();
    }
    if (path == QLatin1String("/api/emojis")) {
        return json(QJsonObject{{QStringLiteral("emojis"), m_emojis}});
    }
    if (request.method != "POST") {
        return apiError(QStringLiteral("No such endpoint."), QStringLiteral("NO_SUCH_ENDPOINT"), 404);
    }
    if (!request.contentType.startsWith("application/json")) {
        return apiError(QStringLiteral("Unsupported content type."), QStringLiteral("INVALID_PARAM"), 415);
    }
    if (!m_tokens.contains(request.json.value(QLatin1String("i")).toString())) {
        return apiError(QStringLiteral("Authentication failed. Please ensure your token is correct."),
                        QStringLiteral("AUTHENTICATION_FAILED"), 401);
    }
    if (path == QLatin1String("/api/antennas/list")) {
        return listReply(request, m_antennas, 1000);
    }
    if (path == QLatin1String("/api/users/lists/list")) {
        return listReply(request, m_userLists, 1000);
    }
    if (path == QLatin1String("/api/channels/followed")) {
        return listReply(request, m_channels, 100);
    }
    return apiError(QStringLiteral("No such endpoint."), QStringLiteral("NO_SUCH_ENDPOINT"), 404);
}

FakeMisskeyServer::Reply FakeMisskeyServer::listReply(const Request &request, const QJsonArray &items, int maximum)
{
    const QJsonValue limitValue = request.json.value(QLatin1String("limit"));
    const int limit = limitValue.isUndefined() ? 10 : limitValue.toInt(-1);
    if (limit < 1 || limit > maximum) {
        return apiError(QStringLiteral("Invalid param."), QStringLiteral("INVALID_PARAM"), 400);
    }
    return json(QJsonArray::fromVariantList(items.toVariantList().mid(0, limit)));
}

FakeMisskeyServer::Reply FakeMisskeyServer::miAuthPage(const QString &session, const Request &request)
{
    const QString name = request.query.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded);
    const QString permission = request.query.queryItemValue(QStringLiteral("permission"), QUrl::FullyDecoded);
    return Reply{200,
                 QStringLiteral("<!DOCTYPE html><html><head><title>MiAuth</title></head><body>"
                                "<p id=\"ask\">Allow %1 to use your account?</p><p id=\"permission\">%2</p>"
                                "<form id=\"approve\" method=\"post\" action=\"/miauth/%3/approve\">"
                                "<button type=\"submit\">Allow</button></form></body></html>")
                     .arg(name.toHtmlEscaped(), permission.toHtmlEscaped(),
                          QString::fromLatin1(QUrl::toPercentEncoding(session)))
                     .toUtf8(),
                 "text/html; charset=utf-8"};
}

FakeMisskeyServer::Reply FakeMisskeyServer::check(const QString &session)
{
    // A session gives its token once, and only after the user allowed it.
    const auto approved = m_approved.find(session);
    if (approved == m_approved.end()) {
        return json(QJsonObject{{QStringLiteral("ok"), false}});
    }
    const QString token = approved.value();
    m_approved.erase(approved);
    return json(
        QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("token"), token}, {QStringLiteral("user"), m_user}});
}

int FakeMisskeyServer::openClientCount() const
{
    return static_cast<int>(std::count_if(m_clients.begin(), m_clients.end(), [](const auto &client) {
        return client->socket && client->socket->state() == QAbstractSocket::ConnectedState;
    }));
}

QList<FakeMisskeyServer::Subscription> FakeMisskeyServer::subscriptions(int index) const
{
    return index >= 0 && index < static_cast<int>(m_clients.size())
               ? m_clients[static_cast<std::size_t>(index)]->subscriptions
               : QList<Subscription>();
}

QList<QString> FakeMisskeyServer::receivedMessages(int index) const
{
    return index >= 0 && index < static_cast<int>(m_clients.size())
               ? m_clients[static_cast<std::size_t>(index)]->messages
               : QList<QString>();
}

void FakeMisskeyServer::acceptWebSocket()
{
    while (m_server.hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> socket = m_server.nextPendingWebSocketConnection();
        QWebSocket *webSocket = socket.release();
        webSocket->setParent(this);
        ++m_connectionCount;
        m_requestUrls << webSocket->requestUrl();
        auto client = std::make_unique<Client>();
        client->socket = webSocket;
        Client *raw = client.get();
        m_clients.push_back(std::move(client));
        connect(webSocket, &QWebSocket::disconnected, this, [this, webSocket] {
            m_closeCodes << webSocket->closeCode();
            webSocket->deleteLater();
            Q_EMIT clientClosed();
        });
        // Only "/streaming" is a WebSocket endpoint, and a connection with a token must carry a
        // valid one.
        const QUrl url = webSocket->requestUrl();
        const QString token = QUrlQuery(url).queryItemValue(QStringLiteral("i"), QUrl::FullyDecoded);
        if (url.path() != QLatin1String("/streaming") || !m_tokens.contains(token)) {
            webSocket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Authentication failed"));
            continue;
        }
        connect(webSocket, &QWebSocket::textMessageReceived, this,
                [this, raw](const QString &message) { clientMessage(*raw, message); });
        Q_EMIT clientOpened();
    }
}

void FakeMisskeyServer::clientMessage(Client &client, const QString &message)
{
    client.messages << message;
    const QJsonObject object = QJsonDocument::fromJson(message.toUtf8()).object();
    const QString type = object.value(QLatin1String("type")).toString();
    const QJsonObject body = object.value(QLatin1String("body")).toObject();
    const QString id = body.value(QLatin1String("id")).toString();
    if (type == QLatin1String("connect")) {
        const QString channel = body.value(QLatin1String("channel")).toString();
        client.subscriptions << Subscription{channel, id, body.value(QLatin1String("params")).toObject()};
        Q_EMIT subscribed(channel);
    } else if (type == QLatin1String("disconnect")) {
        client.subscriptions.removeIf([&](const Subscription &s) { return s.id == id; });
    }
}

int FakeMisskeyServer::sendChannelEvent(const QString &channel, const QString &type, const QJsonValue &body)
{
    int sent = 0;
    for (const auto &client : m_clients) {
        if (!client->socket) {
            continue;
        }
        for (const Subscription &subscription : std::as_const(client->subscriptions)) {
            if (subscription.channel != channel) {
                continue;
            }
            const QJsonObject frame{{QStringLiteral("type"), QStringLiteral("channel")},
                                    {QStringLiteral("body"), QJsonObject{{QStringLiteral("id"), subscription.id},
                                                                         {QStringLiteral("type"), type},
                                                                         {QStringLiteral("body"), body}}}};
            client->socket->sendTextMessage(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
            ++sent;
        }
    }
    return sent;
}

void FakeMisskeyServer::sendText(const QString &frame)
{
    for (const auto &client : m_clients) {
        if (client->socket) {
            client->socket->sendTextMessage(frame);
        }
    }
}

void FakeMisskeyServer::closeClients(QWebSocketProtocol::CloseCode code, const QString &reason)
{
    for (const auto &client : m_clients) {
        if (client->socket) {
            client->socket->close(code, reason);
        }
    }
}

void FakeMisskeyServer::acceptRaw()
{
    while (QTcpSocket *client = m_rawServer->nextPendingConnection()) {
        ++m_connectionCount;
        client->setParent(this);
        m_rawClients << client;
        if (m_handshake != Handshake::Refuse) {
            continue; // reads nothing, answers nothing
        }
        connect(client, &QTcpSocket::readyRead, client, [this, client] {
            // Wait for the whole request, then refuse it the way the server refuses a bad token.
            const QByteArray request = client->peek(client->bytesAvailable());
            if (!request.contains("\r\n\r\n")) {
                return;
            }
            client->readAll();
            const QList<QByteArray> requestLine = request.left(request.indexOf("\r\n")).split(' ');
            if (requestLine.size() >= 2) {
                m_requestUrls << QUrl(QString::fromLatin1(requestLine.at(1)));
            }
            const QByteArray body =
                apiError(QStringLiteral("Authentication failed."), QStringLiteral("AUTHENTICATION_FAILED"), 401).body;
            client->write("HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json; charset=utf-8\r\n"
                          "Content-Length: " +
                          QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            client->disconnectFromHost();
        });
    }
}
