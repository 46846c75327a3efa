#include "FakeMastodonServer.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QUrl>

namespace {

QMap<QString, QString> parseForm(const QByteArray &body)
{
    QMap<QString, QString> form;
    const QList<QByteArray> pairs = body.split('&');
    for (const QByteArray &pair : pairs) {
        if (pair.isEmpty()) {
            continue;
        }
        const qsizetype equals = pair.indexOf('=');
        const QByteArray name = equals < 0 ? pair : pair.left(equals);
        QByteArray value = equals < 0 ? QByteArray() : pair.mid(equals + 1);
        // Form encoding may write spaces as "+"; a literal plus arrives as "%2B".
        value.replace('+', ' ');
        form.insert(QString::fromUtf8(QByteArray::fromPercentEncoding(name)),
                    QString::fromUtf8(QByteArray::fromPercentEncoding(value)));
    }
    return form;
}

QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    default:
        return "OTHER";
    }
}

QString htmlEscaped(const QString &text)
{
    return text.toHtmlEscaped();
}

} // namespace

FakeMastodonServer::FakeMastodonServer(QObject *parent) : QObject(parent)
{
    m_account = QJsonObject{
        {QStringLiteral("id"), QStringLiteral("109")},
        {QStringLiteral("username"), QStringLiteral("rin")},
        {QStringLiteral("acct"), QStringLiteral("rin")},
        {QStringLiteral("display_name"), QStringLiteral("Rin")},
        {QStringLiteral("url"), QStringLiteral("https://social.example/@rin")},
    };
    m_server.setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        handle(request, std::move(responder));
    });
}

FakeMastodonServer::~FakeMastodonServer() = default;

bool FakeMastodonServer::start(quint16 port)
{
    m_port = m_server.listen(QHostAddress::LocalHost, port);
    return m_port != 0;
}

QString FakeMastodonServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QList<FakeMastodonServer::Request> FakeMastodonServer::requestsTo(const QString &path) const
{
    QList<Request> matching;
    for (const Request &request : m_requests) {
        if (request.path == path) {
            matching.append(request);
        }
    }
    return matching;
}

void FakeMastodonServer::handle(const QHttpServerRequest &httpRequest, QHttpServerResponder &&responder)
{
    Request request;
    request.method = methodName(httpRequest.method());
    request.path = httpRequest.url().path(QUrl::FullyEncoded);
    request.query = QUrlQuery(httpRequest.url());
    request.body = httpRequest.body();
    request.form = parseForm(request.body);
    request.authorization = httpRequest.value("Authorization");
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
    } else if (request.path == QLatin1String("/oauth/authorize") && request.method == "GET") {
        reply = Reply{200, authorizePage(request), "text/html; charset=utf-8"};
    } else if (request.path == QLatin1String("/oauth/authorize") && request.method == "POST") {
        reply = approve(request, &location);
    } else {
        reply = answer(request);
    }
    Q_EMIT requestReceived(request.path);

    const auto status = static_cast<QHttpServerResponder::StatusCode>(reply.status);
    if (location.isEmpty()) {
        responder.write(reply.body, {{"Content-Type", reply.contentType}}, status);
    } else {
        responder.write(reply.body, {{"Content-Type", reply.contentType}, {"Location", location}}, status);
    }
}

FakeMastodonServer::Reply FakeMastodonServer::json(const QJsonObject &object, int status)
{
    return Reply{status, QJsonDocument(object).toJson(QJsonDocument::Compact)};
}

FakeMastodonServer::Reply FakeMastodonServer::error(const QString &message, int status)
{
    return json(QJsonObject{{QStringLiteral("error"), message}}, status);
}

bool FakeMastodonServer::authorized(const Request &request) const
{
    if (!request.authorization.startsWith("Bearer ")) {
        return false;
    }
    return m_accessTokens.contains(QString::fromUtf8(request.authorization.mid(7)));
}

QString FakeMastodonServer::issueTokens(QString *refreshToken)
{
    ++m_serial;
    m_lastAccessToken = QStringLiteral("access-%1-%2").arg(m_serial).arg(m_port);
    m_accessTokens.insert(m_lastAccessToken);
    m_lastRefreshToken = QStringLiteral("refresh-%1-%2").arg(m_serial).arg(m_port);
    m_refreshTokens.insert(m_lastRefreshToken);
    if (refreshToken) {
        *refreshToken = m_lastRefreshToken;
    }
    return m_lastAccessToken;
}

QString FakeMastodonServer::issueCode(const QString &clientId)
{
    const QString code = QStringLiteral("code-%1").arg(++m_serial);
    m_codes.insert(code, clientId);
    return code;
}

FakeMastodonServer::Reply FakeMastodonServer::answer(const Request &request)
{
    const QString &path = request.path;
    if (path == QLatin1String("/api/v1/apps") && request.method == "POST") {
        return registerApp(request);
    }
    if (path == QLatin1String("/oauth/token") && request.method == "POST") {
        return token(request);
    }
    if (path == QLatin1String("/api/v1/instance") && request.method == "GET") {
        return instance(1);
    }
    if (path == QLatin1String("/api/v2/instance") && request.method == "GET" && m_servesInstanceV2) {
        return instance(2);
    }
    // The streaming API is served on another port; a WebSocket upgrade here is not answered as one.
    if (path == QLatin1String("/api/v1/streaming") || path.startsWith(QLatin1String("/api/v1/streaming/"))) {
        return error(QStringLiteral("Not Found"), 404);
    }
    // Everything below needs a user token.
    if (!authorized(request)) {
        return error(QStringLiteral("The access token is invalid"), 401);
    }
    if (path == QLatin1String("/api/v1/accounts/verify_credentials") && request.method == "GET") {
        return json(m_account);
    }
    if (path == QLatin1String("/api/v1/lists") && request.method == "GET") {
        return Reply{200, QJsonDocument(m_lists).toJson(QJsonDocument::Compact)};
    }
    if (path == QLatin1String("/api/v1/statuses") && request.method == "POST") {
        const QString text = request.form.value(QStringLiteral("status"));
        if (text.isEmpty()) {
            return error(QStringLiteral("Validation failed: Text can't be blank"), 422);
        }
        QJsonObject status = statusJson(QString::number(1000 + ++m_serial), text.toHtmlEscaped());
        if (request.form.contains(QStringLiteral("in_reply_to_id"))) {
            status.insert(QStringLiteral("in_reply_to_id"), request.form.value(QStringLiteral("in_reply_to_id")));
        }
        return json(status);
    }
    static const QString statusPrefix = QStringLiteral("/api/v1/statuses/");
    if (path.startsWith(statusPrefix) && request.method == "POST") {
        const QStringList segments = path.mid(statusPrefix.size()).split(QLatin1Char('/'));
        const QHash<QString, QString> flags{{QStringLiteral("bookmark"), QStringLiteral("bookmarked")},
                                            {QStringLiteral("favourite"), QStringLiteral("favourited")},
                                            {QStringLiteral("reblog"), QStringLiteral("reblogged")}};
        if (segments.size() == 2 && flags.contains(segments[1])) {
            const QString id = QUrl::fromPercentEncoding(segments[0].toUtf8());
            QJsonObject status = statusJson(id, QStringLiteral("<p>hello</p>"));
            status.insert(flags.value(segments[1]), true);
            return json(status);
        }
    }
    return error(QStringLiteral("Record not found"), 404);
}

FakeMastodonServer::Reply FakeMastodonServer::instance(int version) const
{
    // The two versions' forms: the first names the server by "uri" and its streaming address
    // "urls.streaming_api", the second by "domain" and "configuration.urls.streaming".
    QJsonObject info{{QStringLiteral("title"), QStringLiteral("Fake")}, {QStringLiteral("version"), m_version}};
    if (version == 1) {
        info.insert(QStringLiteral("uri"), QStringLiteral("127.0.0.1"));
        if (!m_streamingURL.isEmpty()) {
            info.insert(QStringLiteral("urls"), QJsonObject{{QStringLiteral("streaming_api"), m_streamingURL}});
        }
        return json(info);
    }
    info.insert(QStringLiteral("domain"), QStringLiteral("127.0.0.1"));
    QJsonObject configuration{{QStringLiteral("statuses"), QJsonObject{{QStringLiteral("max_characters"), 500}}}};
    if (!m_streamingURL.isEmpty()) {
        configuration.insert(QStringLiteral("urls"), QJsonObject{{QStringLiteral("streaming"), m_streamingURL}});
    }
    info.insert(QStringLiteral("configuration"), configuration);
    return json(info);
}

FakeMastodonServer::Reply FakeMastodonServer::registerApp(const Request &request)
{
    const QString name = request.form.value(QStringLiteral("client_name"));
    const QString redirectUri = request.form.value(QStringLiteral("redirect_uris"));
    if (name.isEmpty() || redirectUri.isEmpty()) {
        return error(QStringLiteral("Validation failed: Application name can't be blank"), 422);
    }
    ++m_serial;
    const QString clientId = QStringLiteral("client-%1").arg(m_serial);
    const QString clientSecret = QStringLiteral("secret-%1").arg(m_serial);
    m_apps.insert(clientId, App{clientSecret, redirectUri});
    return json(QJsonObject{{QStringLiteral("id"), QString::number(m_serial)},
                            {QStringLiteral("name"), name},
                            {QStringLiteral("website"), request.form.value(QStringLiteral("website"))},
                            {QStringLiteral("redirect_uri"), redirectUri},
                            {QStringLiteral("client_id"), clientId},
                            {QStringLiteral("client_secret"), clientSecret}});
}

QByteArray FakeMastodonServer::authorizePage(const Request &request)
{
    const QString clientId = request.query.queryItemValue(QStringLiteral("client_id"), QUrl::FullyDecoded);
    const QString redirectUri = request.query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
    const auto app = m_apps.constFind(clientId);
    if (app == m_apps.constEnd() || app->redirectUri != redirectUri) {
        return QByteArrayLiteral("<html><body><p id=\"error\">Client authentication failed</p></body></html>");
    }
    // The request's "state" goes back with the answer, untouched.
    const QString state = request.query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    return QStringLiteral("<!DOCTYPE html><html><head><title>Authorize</title></head><body>"
                          "<form id=\"approve\" method=\"post\" action=\"/oauth/authorize\">"
                          "<input type=\"hidden\" name=\"client_id\" value=\"%1\">"
                          "<input type=\"hidden\" name=\"redirect_uri\" value=\"%2\">"
                          "<input type=\"hidden\" name=\"state\" value=\"%3\">"
                          "<button type=\"submit\">Authorize</button></form></body></html>")
        .arg(htmlEscaped(clientId), htmlEscaped(redirectUri), htmlEscaped(state))
        .toUtf8();
}

FakeMastodonServer::Reply FakeMastodonServer::approve(const Request &request, QByteArray *location)
{
    const QString clientId = request.form.value(QStringLiteral("client_id"));
    const auto app = m_apps.constFind(clientId);
    if (app == m_apps.constEnd() || app->redirectUri != request.form.value(QStringLiteral("redirect_uri"))) {
        return error(QStringLiteral("Client authentication failed"), 401);
    }
    const QString code = issueCode(clientId);
    QUrl target(app->redirectUri);
    QUrlQuery answer{{QStringLiteral("code"), code}};
    if (const QString state = request.form.value(QStringLiteral("state")); !state.isEmpty()) {
        answer.addQueryItem(QStringLiteral("state"), QString::fromLatin1(QUrl::toPercentEncoding(state)));
    }
    target.setQuery(answer.query(QUrl::FullyEncoded), QUrl::StrictMode);
    *location = target.toEncoded();
    return Reply{302, QByteArray(), "text/html"};
}

FakeMastodonServer::Reply FakeMastodonServer::token(const Request &request)
{
    const QString clientId = request.form.value(QStringLiteral("client_id"));
    const auto app = m_apps.constFind(clientId);
    if (app == m_apps.constEnd() || app->clientSecret != request.form.value(QStringLiteral("client_secret"))) {
        return json(QJsonObject{{QStringLiteral("error"), QStringLiteral("invalid_client")},
                                {QStringLiteral("error_description"), QStringLiteral("Client authentication failed")}},
                    401);
    }
    const QString grant = request.form.value(QStringLiteral("grant_type"));
    if (grant == QLatin1String("authorization_code")) {
        const QString code = request.form.value(QStringLiteral("code"));
        if (m_codes.value(code) != clientId || request.form.value(QStringLiteral("redirect_uri")) != app->redirectUri) {
            return json(QJsonObject{{QStringLiteral("error"), QStringLiteral("invalid_grant")}}, 400);
        }
        m_codes.remove(code); // a code is good for one exchange
    } else if (grant == QLatin1String("refresh_token")) {
        const QString refresh = request.form.value(QStringLiteral("refresh_token"));
        if (!m_refreshTokens.remove(refresh)) {
            return json(QJsonObject{{QStringLiteral("error"), QStringLiteral("invalid_grant")}}, 400);
        }
    } else {
        return json(QJsonObject{{QStringLiteral("error"), QStringLiteral("unsupported_grant_type")}}, 400);
    }
    issueTokens();
    QJsonObject reply{{QStringLiteral("access_token"), m_lastAccessToken},
                      {QStringLiteral("token_type"), QStringLiteral("Bearer")},
                      {QStringLiteral("scope"), request.form.value(QStringLiteral("scope"))},
                      {QStringLiteral("created_at"), 1700000000}};
    if (m_issuesRefreshTokens) {
        reply.insert(QStringLiteral("refresh_token"), m_lastRefreshToken);
    }
    if (m_tokenLifetime) {
        reply.insert(QStringLiteral("expires_in"), *m_tokenLifetime);
    }
    return json(reply);
}

QJsonObject FakeMastodonServer::statusJson(const QString &id, const QString &content) const
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("created_at"), QStringLiteral("2024-05-01T10:00:00Z")},
                       {QStringLiteral("content"), content},
                       {QStringLiteral("spoiler_text"), QString()},
                       {QStringLiteral("url"), QString(QStringLiteral("https://social.example/@rin/") + id)},
                       {QStringLiteral("favourited"), false},
                       {QStringLiteral("bookmarked"), false},
                       {QStringLiteral("reblogged"), false},
                       {QStringLiteral("account"), m_account},
                       {QStringLiteral("emojis"), QJsonArray()}};
}
