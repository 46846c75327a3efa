#include "FakeSlackWebApi.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QThread>

namespace {

const QString apiPrefix = QStringLiteral("/api/");

QJsonObject failure(const QString &error)
{
    return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}};
}

QString countKey(const QString &method, const QString &id)
{
    return method + QLatin1Char('\n') + id;
}

} // namespace

FakeSlackWebApi::FakeSlackWebApi(quint16 port) : m_thread(std::make_unique<QThread>())
{
    m_identity = {{QStringLiteral("url"), QStringLiteral("https://acme.slack.com/")},
                  {QStringLiteral("team"), QStringLiteral("Acme")},
                  {QStringLiteral("user"), QStringLiteral("alice")},
                  {QStringLiteral("team_id"), QStringLiteral("T0ACME")},
                  {QStringLiteral("user_id"), QStringLiteral("U0ALICE")}};
    m_thread->setObjectName(QStringLiteral("FakeSlackWebApi"));
    m_context = new QObject;
    m_context->moveToThread(m_thread.get());
    m_thread->start();
    QMetaObject::invokeMethod(
        m_context,
        [this, port] {
            m_server = new QHttpServer;
            m_server->setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
                handle(request, responder);
            });
            m_port = m_server->listen(QHostAddress::LocalHost, port);
        },
        Qt::BlockingQueuedConnection);
}

FakeSlackWebApi::~FakeSlackWebApi()
{
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            delete m_server;
            delete m_context;
        },
        Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
}

QUrl FakeSlackWebApi::baseURL() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/api/").arg(m_port));
}

void FakeSlackWebApi::setToken(const QString &token)
{
    QMutexLocker locker(&m_mutex);
    m_token = token;
}

void FakeSlackWebApi::setIdentity(const QJsonObject &identity)
{
    QMutexLocker locker(&m_mutex);
    m_identity = identity;
}

void FakeSlackWebApi::addUser(const QJsonObject &user)
{
    QMutexLocker locker(&m_mutex);
    m_users.insert(user.value(QStringLiteral("id")).toString(), user);
}

void FakeSlackWebApi::setEmoji(const QJsonObject &emoji)
{
    QMutexLocker locker(&m_mutex);
    m_emoji = emoji;
}

void FakeSlackWebApi::setMemberChannels(const QJsonArray &channels, int pageSize)
{
    QMutexLocker locker(&m_mutex);
    m_memberChannels = channels;
    m_pageSize = pageSize;
}

void FakeSlackWebApi::addChannel(const QJsonObject &channel)
{
    QMutexLocker locker(&m_mutex);
    m_channels.insert(channel.value(QStringLiteral("id")).toString(), channel);
}

void FakeSlackWebApi::setUserGroups(const QJsonArray &groups)
{
    QMutexLocker locker(&m_mutex);
    m_userGroups = groups;
}

void FakeSlackWebApi::script(const QString &method, const Reply &reply)
{
    QMutexLocker locker(&m_mutex);
    m_scripted[method].append(reply);
}

void FakeSlackWebApi::rateLimit(const QString &method, int times, int retryAfterSeconds)
{
    Reply reply = json(failure(QStringLiteral("ratelimited")), 429);
    reply.headers.append({"Retry-After", QByteArray::number(retryAfterSeconds)});
    for (int i = 0; i < times; ++i)
        script(method, reply);
}

void FakeSlackWebApi::setDelay(const QString &method, int milliseconds)
{
    QMutexLocker locker(&m_mutex);
    m_delays.insert(method, milliseconds);
}

int FakeSlackWebApi::requestCount(const QString &method) const
{
    QMutexLocker locker(&m_mutex);
    return m_counts.value(countKey(method, {}));
}

int FakeSlackWebApi::requestCount(const QString &method, const QString &id) const
{
    QMutexLocker locker(&m_mutex);
    return m_counts.value(countKey(method, id));
}

QList<FakeSlackWebApi::Request> FakeSlackWebApi::requests() const
{
    QMutexLocker locker(&m_mutex);
    return m_requests;
}

void FakeSlackWebApi::resetCounts()
{
    QMutexLocker locker(&m_mutex);
    m_counts.clear();
    m_requests.clear();
}

FakeSlackWebApi::Reply FakeSlackWebApi::json(const QJsonObject &object, int status)
{
    return Reply{status, QJsonDocument(object).toJson(QJsonDocument::Compact), {}};
}

void FakeSlackWebApi::handle(const QHttpServerRequest &httpRequest, QHttpServerResponder &responder)
{
    Request request;
    const QString path = httpRequest.url().path();
    request.method = path.startsWith(apiPrefix) ? path.mid(apiPrefix.size()) : path;
    request.query = QUrlQuery(httpRequest.url());
    // Slack takes the arguments as a form body too.
    if (httpRequest.value("Content-Type").startsWith("application/x-www-form-urlencoded") &&
        !httpRequest.body().isEmpty()) {
        const QUrlQuery form(QString::fromUtf8(httpRequest.body()));
        for (const auto &[key, value] : form.queryItems(QUrl::FullyDecoded))
            request.query.addQueryItem(key, value);
    }
    request.authorization = httpRequest.value("Authorization");
    request.contentType = httpRequest.value("Content-Type");
    request.userAgent = httpRequest.value("User-Agent");

    Reply reply;
    int delay = 0;
    {
        QMutexLocker locker(&m_mutex);
        m_requests.append(request);
        const QString id = request.query.hasQueryItem(QStringLiteral("user"))
                               ? request.query.queryItemValue(QStringLiteral("user"), QUrl::FullyDecoded)
                               : request.query.queryItemValue(QStringLiteral("channel"), QUrl::FullyDecoded);
        ++m_counts[countKey(request.method, {})];
        if (!id.isEmpty())
            ++m_counts[countKey(request.method, id)];
        delay = m_delays.value(request.method);
        QList<Reply> &scripted = m_scripted[request.method];
        if (!scripted.isEmpty()) {
            reply = scripted.takeFirst();
        } else {
            locker.unlock();
            reply = answer(request);
        }
    }
    if (delay > 0)
        QThread::msleep(static_cast<unsigned long>(delay));

    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply.status));
    responder.writeHeader("Content-Type", "application/json; charset=utf-8");
    responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
    for (const auto &[name, value] : reply.headers)
        responder.writeHeader(name, value);
    responder.writeBody(reply.body);
}

FakeSlackWebApi::Reply FakeSlackWebApi::answer(const Request &request)
{
    QMutexLocker locker(&m_mutex);
    if (request.authorization.isEmpty())
        return json(failure(QStringLiteral("not_authed")));
    if (request.authorization != "Bearer " + m_token.toUtf8())
        return json(failure(QStringLiteral("invalid_auth")));

    const QString &method = request.method;
    QJsonObject ok{{QStringLiteral("ok"), true}};
    if (method == QLatin1String("auth.test")) {
        for (auto it = m_identity.begin(); it != m_identity.end(); ++it)
            ok.insert(it.key(), it.value());
        return json(ok);
    }
    if (method == QLatin1String("users.info")) {
        const QString id = request.query.queryItemValue(QStringLiteral("user"), QUrl::FullyDecoded);
        if (id.isEmpty())
            return json(failure(QStringLiteral("invalid_arguments")));
        const auto user = m_users.constFind(id);
        if (user == m_users.constEnd())
            return json(failure(QStringLiteral("user_not_found")));
        ok.insert(QStringLiteral("user"), *user);
        return json(ok);
    }
    if (method == QLatin1String("emoji.list")) {
        ok.insert(QStringLiteral("emoji"), m_emoji);
        return json(ok);
    }
    if (method == QLatin1String("users.conversations"))
        return page(request.query);
    if (method == QLatin1String("conversations.info")) {
        const QString id = request.query.queryItemValue(QStringLiteral("channel"), QUrl::FullyDecoded);
        auto channel = m_channels.constFind(id);
        if (channel == m_channels.constEnd()) {
            for (const QJsonValue &member : std::as_const(m_memberChannels)) {
                if (member.toObject().value(QStringLiteral("id")).toString() == id) {
                    ok.insert(QStringLiteral("channel"), member.toObject());
                    return json(ok);
                }
            }
            return json(failure(QStringLiteral("channel_not_found")));
        }
        ok.insert(QStringLiteral("channel"), *channel);
        return json(ok);
    }
    if (method == QLatin1String("usergroups.list")) {
        ok.insert(QStringLiteral("usergroups"), m_userGroups);
        return json(ok);
    }
    return json(failure(QStringLiteral("unknown_method")), 404);
}

FakeSlackWebApi::Reply FakeSlackWebApi::page(const QUrlQuery &query) const
{
    // The cursor is opaque to clients; here it is "next:<offset>" in base64, as Slack's look.
    int offset = 0;
    const QString cursor = query.queryItemValue(QStringLiteral("cursor"), QUrl::FullyDecoded);
    if (!cursor.isEmpty()) {
        const QByteArray decoded = QByteArray::fromBase64(cursor.toLatin1());
        bool ok = false;
        offset = decoded.startsWith("next:") ? decoded.mid(5).toInt(&ok) : 0;
        if (!ok || offset < 0 || offset > m_memberChannels.size())
            return json(failure(QStringLiteral("invalid_cursor")));
    }
    int limit = m_pageSize;
    bool limitOk = false;
    const int asked = query.queryItemValue(QStringLiteral("limit")).toInt(&limitOk);
    if (limitOk && asked > 0)
        limit = std::min(limit, asked);
    QJsonArray channels;
    for (int i = offset; i < m_memberChannels.size() && i < offset + limit; ++i)
        channels.append(m_memberChannels.at(i));
    const int next = offset + limit;
    const QString nextCursor =
        next < m_memberChannels.size()
            ? QString::fromLatin1(QByteArray("next:").append(QByteArray::number(next)).toBase64())
            : QString();
    return json({{QStringLiteral("ok"), true},
                 {QStringLiteral("channels"), channels},
                 {QStringLiteral("response_metadata"), QJsonObject{{QStringLiteral("next_cursor"), nextCursor}}}});
}
