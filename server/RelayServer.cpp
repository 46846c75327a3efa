#include "RelayServer.h"

#include "SlackOAuth.h"
#include "SlackRequestSignature.h"
#include "SlackSocketMode.h"
#include "SlackWebApi.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QUrlQuery>

namespace {

QString methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return QStringLiteral("GET");
    case QHttpServerRequest::Method::Post:
        return QStringLiteral("POST");
    case QHttpServerRequest::Method::Put:
        return QStringLiteral("PUT");
    case QHttpServerRequest::Method::Delete:
        return QStringLiteral("DELETE");
    default:
        return QStringLiteral("OTHER");
    }
}

QMap<QString, QString> toStringMap(const QJsonObject &object)
{
    QMap<QString, QString> map;
    for (auto it = object.begin(); it != object.end(); ++it) {
        map.insert(it.key(), it.value().toString());
    }
    return map;
}

QStringList toStringList(const QJsonArray &array)
{
    QStringList list;
    for (const QJsonValue &value : array) {
        list << value.toString();
    }
    return list;
}

} // namespace

RelayServer::RelayServer(const QString &storePath, QObject *parent)
    : RelayServer(
          [&storePath] {
              Options options;
              options.storePath = storePath;
              options.controlInterface = true;
              return options;
          }(),
          parent)
{}

RelayServer::RelayServer(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_secrets(m_options.secrets.value_or(RelaySecrets::withRandomKey()))
    , m_database([this]() -> std::unique_ptr<RelayDatabase> {
        if (m_options.storePath.isEmpty()) {
            return nullptr;
        }
        auto location = RelayDatabase::Location::parse(m_options.storePath);
        if (const QString *problem = std::get_if<QString>(&location)) {
            m_databaseProblem = QStringLiteral("database %1").arg(*problem);
            return nullptr;
        }
        return std::make_unique<RelayDatabase>(std::get<RelayDatabase::Location>(location), m_options.migrate);
    }())
    , m_store(m_database.get(), m_secrets)
    , m_realtime([this](const QString &key) { return channelsOf(key); })
    , m_fanout(m_database.get(), m_realtime, [this](const QString &key) { m_store.reload(key); })
    , m_events(m_store, m_fanout)
{
    m_store.setFanout(&m_fanout);
    if (m_options.slack) {
        const SlackApp &slack = *m_options.slack;
        QUrl callback = m_options.publicUrl;
        callback.setPath(callback.path().chopped(callback.path().endsWith(QLatin1Char('/')) ? 1 : 0) +
                         QStringLiteral("/users/log-in-with-slack/callback"));
        m_oauth = std::make_unique<SlackOAuth>(SlackOAuth::App{.clientId = slack.clientId,
                                                               .clientSecret = slack.clientSecret,
                                                               .authorizeUrl = slack.authorizeUrl,
                                                               .apiUrl = slack.apiUrl,
                                                               .redirectUrl = callback},
                                               m_secrets);
        m_slackApi = std::make_unique<SlackWebApi>(slack.apiUrl);
        if (!slack.appToken.isEmpty()) {
            m_socketMode = std::make_unique<SlackSocketMode>(
                SlackSocketMode::Options{.apiUrl = slack.apiUrl, .appToken = slack.appToken});
            m_socketMode->setHandler([this](const QJsonObject &payload, int) {
                // Acknowledged only once stored: Slack delivers an event again when it hears nothing.
                return handleSlackEvent(payload);
            });
        }
    }
    QJsonObject slackConstants{{QStringLiteral("enabled"), true}};
    if (!m_options.oauthUserAgent.isEmpty()) {
        slackConstants.insert(QStringLiteral("oauth-user-agent"), m_options.oauthUserAgent);
    }
    m_systemConstants = QJsonObject{
        {QStringLiteral("slack"), slackConstants},
        {QStringLiteral("enforced-lowest-build"), m_options.enforcedLowestBuild},
        {QStringLiteral("recommended-lowest-build"), m_options.recommendedLowestBuild},
    };
    m_logInIdentity = QJsonObject{
        {QStringLiteral("team_id"), QStringLiteral("T0QUILL")},
        {QStringLiteral("team_name"), QStringLiteral("Quillfen Trials")},
        {QStringLiteral("slack_user_id"), QStringLiteral("U0TRIAL")},
        {QStringLiteral("display_name"), QStringLiteral("trial user")},
        {QStringLiteral("access_token"), QStringLiteral("xoxp-trial")},
        {QStringLiteral("channels"), QJsonObject{{QStringLiteral("C0GENERAL"), QStringLiteral("general")}}},
    };
    if (!m_options.publicUrl.isEmpty()) {
        // Behind one reverse proxy the real-time endpoint is at the public address too; a program
        // that is given only the relay's address takes this one for its real-time side.
        m_systemConstants.insert(QStringLiteral("stream-url"), m_options.publicUrl.toString());
    }
    m_http.setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        handle(request, std::move(responder));
    });
}

RelayServer::~RelayServer() = default;

QString RelayServer::problem() const
{
    if (!m_databaseProblem.isEmpty()) {
        return m_databaseProblem;
    }
    if (m_database != nullptr && m_database->needsMigration()) {
        return m_database->describe();
    }
    return m_store.problem();
}

bool RelayServer::listen(quint16 httpPort, quint16 realtimePort)
{
    m_httpPort = m_http.listen(m_options.address, httpPort);
    return m_httpPort != 0 && m_realtime.listen(realtimePort, m_options.realtimeAddress);
}

void RelayServer::startSlack()
{
    if (m_socketMode) {
        m_socketMode->start();
    }
}

QString RelayServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_httpPort);
}

QString RelayServer::streamBaseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(realtimePort());
}

QString RelayServer::webSocketUrl() const
{
    return QStringLiteral("ws://127.0.0.1:%1/connection/websocket").arg(realtimePort());
}

QString RelayServer::bearerToken(const QHttpServerRequest &request)
{
    const QByteArray authorization = request.value("Authorization");
    if (!authorization.startsWith("Bearer ")) {
        return {};
    }
    return QString::fromUtf8(authorization.mid(7)).trimmed();
}

RelayServer::Answer RelayServer::json(const QJsonValue &value, int status)
{
    const QJsonDocument document = value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return Answer{status, document.toJson(QJsonDocument::Compact), "application/json", {}};
}

RelayServer::Answer RelayServer::error(int status, const QString &code, const QString &detail)
{
    QJsonObject body{{QStringLiteral("error"), code}};
    if (!detail.isEmpty()) {
        body.insert(QStringLiteral("detail"), detail);
    }
    return json(body, status);
}

void RelayServer::fault(const QString &path, int status, const QByteArray &body, const QByteArray &contentType)
{
    if (status == 0) {
        m_faults.remove(path);
    } else {
        m_faults.insert(path, Answer{status, body, contentType, {}});
    }
}

RelayRealtime::Channels RelayServer::channelsOf(const QString &key)
{
    using State = RelayRealtime::Channels::State;
    // Read afresh: the session may have been made or changed on another instance a moment ago.
    RelayStore::Session *session = key.isEmpty() ? nullptr : m_store.fresh(key);
    if (session == nullptr) {
        const bool unavailable = !key.isEmpty() && m_database != nullptr && !m_database->available();
        return {.state = unavailable ? State::Unavailable : State::Unknown, .channels = {}};
    }
    QStringList channels;
    for (const RelayStore::Linkage &linkage : std::as_const(session->linkages)) {
        for (const QString &channelId : linkage.memberships) {
            channels << RelayStore::channelName(linkage, channelId);
        }
    }
    return {.state = State::Known, .channels = channels};
}

void RelayServer::handle(const QHttpServerRequest &request, QHttpServerResponder &&responder)
{
    const QString method = methodName(request.method());
    const QString path = request.url().path();
    // Most answers are ready at once; a sign-in waits for Slack, and the responder waits with it.
    auto held = std::make_shared<QHttpServerResponder>(std::move(responder));
    const Respond respond = [held](const Answer &answer) {
        const auto status = static_cast<QHttpServerResponder::StatusCode>(answer.status);
        if (answer.location.isEmpty()) {
            held->write(answer.body, {{"Content-Type", answer.contentType}}, status);
        } else {
            held->write(answer.body, {{"Content-Type", answer.contentType}, {"Location", answer.location}}, status);
        }
    };
    if (m_slackApi && method == QLatin1String("PUT") && path == QLatin1String("/api/slack/channel_memberships") &&
        !m_faults.contains(path)) {
        putMembershipsAskingSlack(request, respond);
    } else if (path.startsWith(QLatin1String("/api/"))) {
        respond(api(method, path, request));
    } else if (path.startsWith(QLatin1String("/control/"))) {
        if (!m_options.controlInterface) {
            respond(error(404, QStringLiteral("not_found")));
        } else if (!m_options.controlToken.isEmpty() &&
                   !RelaySecrets::sameSecret(request.value("X-Control-Token"), m_options.controlToken.toUtf8())) {
            respond(error(403, QStringLiteral("forbidden"), QStringLiteral("the control interface wants its token")));
        } else {
            respond(control(method, path, QJsonDocument::fromJson(request.body()).object()));
        }
    } else if (path.startsWith(QLatin1String("/users/log-in-with-slack"))) {
        if (m_oauth) {
            logInWithSlack(path, request, respond);
        } else {
            respond(logIn(path, request));
        }
    } else if (path == QLatin1String("/slack/events") && method == QLatin1String("POST")) {
        respond(slackEventsPost(request));
    } else if (path == QLatin1String("/healthz")) {
        const bool healthy = problem().isEmpty() && (m_database == nullptr || m_database->available());
        respond(Answer{healthy ? 200 : 503, healthy ? "ok\n" : "database unavailable\n", "text/plain", {}});
    } else if (path == QLatin1String("/metrics")) {
        respond(metrics());
    } else {
        respond(error(404, QStringLiteral("not_found")));
    }
}

QJsonObject RelayServer::membershipRecord(const RelayStore::Linkage &linkage, const QString &channelId)
{
    QJsonObject record{
        {QStringLiteral("linkage_id"), linkage.id},
        {QStringLiteral("team_id"), linkage.teamId},
        {QStringLiteral("channel_id"), channelId},
        {QStringLiteral("channel"), RelayStore::channelName(linkage, channelId)},
    };
    const QString name = linkage.channels.value(channelId);
    record.insert(QStringLiteral("name"), name.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(name));
    return record;
}

QJsonObject RelayServer::sessionOverview(const RelayStore::Session &session) const
{
    QJsonArray linkages;
    for (const RelayStore::Linkage &linkage : session.linkages) {
        QJsonArray memberships;
        for (const QString &channelId : linkage.memberships) {
            QJsonObject membership = membershipRecord(linkage, channelId);
            membership.remove(QStringLiteral("linkage_id"));
            membership.remove(QStringLiteral("team_id"));
            memberships.append(membership);
        }
        linkages.append(QJsonObject{
            {QStringLiteral("id"), linkage.id},
            {QStringLiteral("slack_user_id"), linkage.slackUserId},
            {QStringLiteral("display_name"), linkage.displayName},
            {QStringLiteral("workspace"),
             QJsonObject{{QStringLiteral("team_id"), linkage.teamId}, {QStringLiteral("name"), linkage.teamName}}},
            {QStringLiteral("memberships"), memberships},
        });
    }
    return QJsonObject{
        {QStringLiteral("session"),
         QJsonObject{{QStringLiteral("id"), session.id}, {QStringLiteral("user_agent"), session.userAgent}}},
        {QStringLiteral("slack"), QJsonObject{{QStringLiteral("linkages"), linkages}}},
    };
}

RelayServer::Answer RelayServer::api(const QString &method, const QString &path, const QHttpServerRequest &request)
{
    if (const auto fault = m_faults.constFind(path); fault != m_faults.cend()) {
        return *fault;
    }
    if (path == QLatin1String("/api/system_constants")) {
        return method == QLatin1String("GET") ? json(m_systemConstants)
                                              : error(405, QStringLiteral("method_not_allowed"));
    }
    const QString token = bearerToken(request);
    const QString key = token.isEmpty() ? QString() : RelayStore::keyOf(token);
    // Any instance answers: what another one changed a moment ago counts.
    RelayStore::Session *session = key.isEmpty() ? nullptr : m_store.fresh(key);
    if (session == nullptr) {
        if (m_database != nullptr && !m_database->available()) {
            return error(503, QStringLiteral("unavailable"), QStringLiteral("the relay's database cannot be reached"));
        }
        return error(401, QStringLiteral("invalid_app_session"), QStringLiteral("this app session does not exist"));
    }
    const QString userAgent = QString::fromUtf8(request.value("User-Agent"));
    if (!userAgent.isEmpty() && session->userAgent != userAgent) {
        m_store.edit(key, [&userAgent](RelayStore::Session &stored) { stored.userAgent = userAgent; });
        session = m_store.sessionWithKey(key);
        if (session == nullptr) {
            return error(401, QStringLiteral("invalid_app_session"), QStringLiteral("this app session does not exist"));
        }
    }
    if (path == QLatin1String("/api/session") && method == QLatin1String("GET")) {
        return json(sessionOverview(*session));
    }
    if (path == QLatin1String("/api/slack/channel_memberships")) {
        if (method == QLatin1String("PUT")) {
            return putMemberships(key, request.body());
        }
        if (method != QLatin1String("GET")) {
            return error(405, QStringLiteral("method_not_allowed"));
        }
        const QString teamId = QUrlQuery(request.url()).queryItemValue(QStringLiteral("team_id"));
        QJsonArray memberships;
        for (const RelayStore::Linkage &linkage : std::as_const(session->linkages)) {
            if (!teamId.isEmpty() && linkage.teamId != teamId) {
                continue;
            }
            for (const QString &channelId : linkage.memberships) {
                memberships.append(membershipRecord(linkage, channelId));
            }
        }
        return json(QJsonObject{{QStringLiteral("memberships"), memberships}});
    }
    const QString linkagesPrefix = QStringLiteral("/api/slack/linkages/");
    if (path.startsWith(linkagesPrefix) && method == QLatin1String("DELETE")) {
        bool ok = false;
        const qint64 id = path.mid(linkagesPrefix.size()).toLongLong(&ok);
        RelayStore::Linkage *linkage = ok ? RelayStore::linkage(*session, id) : nullptr;
        if (linkage == nullptr) {
            return error(404, QStringLiteral("not_linked"), QStringLiteral("no such linkage in this session"));
        }
        const QJsonObject removed{
            {QStringLiteral("id"), linkage->id},
            {QStringLiteral("team_id"), linkage->teamId},
            {QStringLiteral("slack_user_id"), linkage->slackUserId},
        };
        bool sessionDeleted = false;
        if (!removeLinkage(key, id, {}, true, &sessionDeleted)) {
            return error(503, QStringLiteral("unavailable"), QStringLiteral("the change could not be stored"));
        }
        return json(
            QJsonObject{{QStringLiteral("linkage"), removed}, {QStringLiteral("session_deleted"), sessionDeleted}});
    }
    return error(404, QStringLiteral("not_found"));
}

RelayServer::Answer RelayServer::putMemberships(const QString &sessionKey, const QByteArray &body)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    const QJsonValue wanted = document.object().value(QStringLiteral("memberships"));
    if (parseError.error != QJsonParseError::NoError || !document.isObject() || !wanted.isArray()) {
        return error(400, QStringLiteral("invalid_request"), QStringLiteral("expected {\"memberships\": [...]}"));
    }
    RelayStore::Session *session = m_store.sessionWithKey(sessionKey);
    if (session == nullptr) {
        return error(401, QStringLiteral("invalid_app_session"), QStringLiteral("this app session does not exist"));
    }
    QMap<qint64, QStringList> accepted;
    QJsonArray rejected;
    for (const QJsonValue &value : wanted.toArray()) {
        const QJsonObject pair = value.toObject();
        const QJsonValue linkageId = pair.value(QStringLiteral("linkage_id"));
        const QString channelId = pair.value(QStringLiteral("channel_id")).toString();
        if (!linkageId.isDouble() || channelId.isEmpty()) {
            return error(400, QStringLiteral("invalid_request"),
                         QStringLiteral("each membership needs linkage_id and channel_id"));
        }
        const RelayStore::Linkage *linkage = RelayStore::linkage(*session, linkageId.toInteger());
        QString refusal;
        if (linkage == nullptr) {
            refusal = QStringLiteral("not_linked");
        } else if (!linkage->channels.contains(channelId)) {
            refusal = QStringLiteral("bot_not_in_channel");
        }
        if (!refusal.isEmpty()) {
            rejected.append(QJsonObject{
                {QStringLiteral("linkage_id"), linkageId.toInteger()},
                {QStringLiteral("channel_id"), channelId},
                {QStringLiteral("error"), refusal},
                {QStringLiteral("detail"), QJsonValue(QJsonValue::Null)},
                {QStringLiteral("help_url"), QJsonValue(QJsonValue::Null)},
            });
            continue;
        }
        if (!accepted[linkage->id].contains(channelId)) {
            accepted[linkage->id] << channelId;
        }
    }
    QJsonArray added;
    QJsonArray removed;
    if (!changeMemberships(sessionKey, accepted, true, &added, &removed)) {
        return error(503, QStringLiteral("unavailable"), QStringLiteral("the change could not be stored"));
    }
    QJsonArray all;
    if (RelayStore::Session *current = m_store.sessionWithKey(sessionKey)) {
        for (const RelayStore::Linkage &linkage : std::as_const(current->linkages)) {
            for (const QString &channelId : linkage.memberships) {
                all.append(membershipRecord(linkage, channelId));
            }
        }
    }
    return json(QJsonObject{
        {QStringLiteral("memberships"), all},
        {QStringLiteral("added"), added},
        {QStringLiteral("removed"), removed},
        {QStringLiteral("rejected"), rejected},
    });
}

bool RelayServer::changeMemberships(const QString &sessionKey, const QMap<qint64, QStringList> &wanted, bool replaceAll,
                                    QJsonArray *added, QJsonArray *removed)
{
    QList<RelayFanout::Change> changes;
    QJsonArray addedRecords;
    QJsonArray removedRecords;
    const bool stored = m_store.edit(sessionKey, [&](RelayStore::Session &session) {
        // What the session holds now, which may differ from what was checked a moment ago.
        changes.clear();
        addedRecords = {};
        removedRecords = {};
        for (RelayStore::Linkage &linkage : session.linkages) {
            if (!replaceAll && !wanted.contains(linkage.id)) {
                continue;
            }
            const QStringList before = linkage.memberships;
            QStringList after;
            for (const QString &channelId : wanted.value(linkage.id)) {
                if (!after.contains(channelId)) {
                    after << channelId;
                }
            }
            linkage.memberships = after;
            for (const QString &channelId : before) {
                if (!after.contains(channelId)) {
                    removedRecords.append(membershipRecord(linkage, channelId));
                    changes.append(
                        RelayFanout::Change::unsubscribe(sessionKey, RelayStore::channelName(linkage, channelId)));
                }
            }
            for (const QString &channelId : after) {
                if (!before.contains(channelId)) {
                    addedRecords.append(membershipRecord(linkage, channelId));
                    changes.append(
                        RelayFanout::Change::subscribe(sessionKey, RelayStore::channelName(linkage, channelId)));
                }
            }
        }
    });
    if (!stored) {
        return false;
    }
    if (!changes.isEmpty()) {
        m_fanout.apply(changes);
    }
    if (added != nullptr) {
        *added = addedRecords;
    }
    if (removed != nullptr) {
        *removed = removedRecords;
    }
    return true;
}

bool RelayServer::setMemberships(const QString &sessionKey, qint64 linkageId, const QStringList &channelIds)
{
    return changeMemberships(sessionKey, {{linkageId, channelIds}}, false);
}

bool RelayServer::removeLinkage(const QString &sessionKey, qint64 linkageId, const QByteArray &event,
                                bool endEmptySession, bool *sessionEnded)
{
    QList<RelayFanout::Change> changes;
    bool last = false;
    const bool stored = m_store.edit(sessionKey, [&](RelayStore::Session &session) {
        changes.clear();
        for (const RelayStore::Linkage &linkage : std::as_const(session.linkages)) {
            if (linkage.id != linkageId) {
                continue;
            }
            for (const QString &channelId : linkage.memberships) {
                changes.append(
                    RelayFanout::Change::unsubscribe(sessionKey, RelayStore::channelName(linkage, channelId)));
            }
        }
        session.linkages.removeIf([linkageId](const RelayStore::Linkage &l) { return l.id == linkageId; });
        last = session.linkages.isEmpty();
    });
    if (!stored) {
        return false;
    }
    if (!event.isEmpty()) {
        changes.append(RelayFanout::Change::message(sessionKey, event));
    }
    // The session ends with its last linkage; its connections are refused from now on.
    if (last && endEmptySession) {
        m_store.removeSessionWithKey(sessionKey);
        changes.append(RelayFanout::Change::close(sessionKey, 3500, QStringLiteral("invalid token")));
    }
    if (sessionEnded != nullptr) {
        *sessionEnded = last && endEmptySession;
    }
    m_fanout.apply(changes);
    return true;
}

int RelayServer::publishSlackMessage(const QString &token, qint64 linkageId, const QString &channelId,
                                     const QJsonObject &payload)
{
    RelayStore::Session *session = m_store.session(token);
    RelayStore::Linkage *linkage = session != nullptr ? RelayStore::linkage(*session, linkageId) : nullptr;
    if (linkage == nullptr) {
        return -1;
    }
    return m_fanout.publish(RelayStore::channelName(*linkage, channelId),
                            QJsonDocument(payload).toJson(QJsonDocument::Compact), session->key);
}

RelayServer::Answer RelayServer::control(const QString &method, const QString &path, const QJsonObject &body)
{
    const QString token = body.value(QStringLiteral("token")).toString();
    // The live connections of the named session; every connection when none is named.
    const QString key = token.isEmpty() ? QString() : RelayStore::keyOf(token);
    if (method == QLatin1String("GET") && path == QLatin1String("/control/connections")) {
        QJsonArray connections;
        for (const RelayRealtime::ConnectionInfo &info : m_realtime.connections()) {
            const RelayStore::Session *session = m_store.sessionWithKey(info.sessionKey);
            connections.append(QJsonObject{
                {QStringLiteral("session_id"), session != nullptr ? QJsonValue(session->id) : QJsonValue()},
                {QStringLiteral("connected"), info.connected},
                {QStringLiteral("client"), info.client},
                {QStringLiteral("name"), info.name},
                {QStringLiteral("version"), info.version},
                {QStringLiteral("user_agent"), QString::fromUtf8(info.userAgent)},
                {QStringLiteral("channels"), QJsonArray::fromStringList(info.channels)},
                {QStringLiteral("pongs"), info.pongs},
            });
        }
        return json(connections);
    }
    if (method != QLatin1String("POST")) {
        return error(405, QStringLiteral("method_not_allowed"));
    }
    if (path == QLatin1String("/control/sessions")) {
        if (!token.isEmpty() && m_store.session(token) != nullptr) {
            return error(409, QStringLiteral("session_exists"));
        }
        const RelayStore::Session *session =
            m_store.createSession(token, body.value(QStringLiteral("user_agent")).toString());
        if (session == nullptr) {
            return error(503, QStringLiteral("unavailable"));
        }
        return json(QJsonObject{{QStringLiteral("token"), session->token}, {QStringLiteral("id"), session->id}});
    }
    if (path == QLatin1String("/control/linkages")) {
        RelayStore::Session *session = m_store.session(token);
        if (session == nullptr) {
            return error(404, QStringLiteral("invalid_app_session"));
        }
        RelayStore::Linkage linkage;
        linkage.teamId = body.value(QStringLiteral("team_id")).toString();
        linkage.teamName = body.value(QStringLiteral("team_name")).toString();
        linkage.slackUserId = body.value(QStringLiteral("slack_user_id")).toString();
        linkage.displayName = body.value(QStringLiteral("display_name")).toString();
        linkage.accessToken = body.value(QStringLiteral("access_token")).toString();
        linkage.channels = toStringMap(body.value(QStringLiteral("channels")).toObject());
        if (linkage.teamId.isEmpty() || linkage.slackUserId.isEmpty()) {
            return error(400, QStringLiteral("invalid_request"),
                         QStringLiteral("team_id and slack_user_id are required"));
        }
        const RelayStore::Linkage *added = m_store.addLinkage(key, linkage);
        const qint64 id = added != nullptr ? added->id : 0;
        if (id == 0 || !setMemberships(key, id, toStringList(body.value(QStringLiteral("memberships")).toArray()))) {
            return error(503, QStringLiteral("unavailable"));
        }
        QJsonArray channels;
        session = m_store.sessionWithKey(key);
        const RelayStore::Linkage *stored = session != nullptr ? RelayStore::linkage(*session, id) : nullptr;
        for (const QString &channelId : stored != nullptr ? stored->memberships : QStringList()) {
            channels.append(RelayStore::channelName(*stored, channelId));
        }
        return json(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("channels"), channels}});
    }
    if (path == QLatin1String("/control/publish")) {
        const QJsonValue payload = body.value(QStringLiteral("payload"));
        const QByteArray data = payload.isString() ? payload.toString().toUtf8()
                                                   : QJsonDocument(payload.toObject()).toJson(QJsonDocument::Compact);
        int delivered = 0;
        if (body.contains(QStringLiteral("channel"))) {
            delivered = m_fanout.publish(body.value(QStringLiteral("channel")).toString(), data, key);
        } else if (body.contains(QStringLiteral("linkage_id"))) {
            RelayStore::Session *session = m_store.session(token);
            RelayStore::Linkage *linkage =
                session ? RelayStore::linkage(*session, body.value(QStringLiteral("linkage_id")).toInteger()) : nullptr;
            if (linkage == nullptr) {
                return error(404, QStringLiteral("not_linked"));
            }
            delivered = m_fanout.publish(
                RelayStore::channelName(*linkage, body.value(QStringLiteral("channel_id")).toString()), data, key);
        } else {
            delivered = m_fanout.sendMessage(key, data);
        }
        return json(QJsonObject{{QStringLiteral("delivered"), delivered}});
    }
    if (path == QLatin1String("/control/close")) {
        const int code = body.value(QStringLiteral("code")).toInt(3000);
        QString reason = body.value(QStringLiteral("reason")).toString();
        // Clients read an empty reason as "reconnect", whatever the code: always say something.
        if (reason.isEmpty()) {
            reason = QStringLiteral("closed by the operator");
        }
        return json(QJsonObject{{QStringLiteral("closed"), m_fanout.closeConnections(key, code, reason)}});
    }
    if (path == QLatin1String("/control/raw")) {
        const QByteArray frame = QByteArray::fromBase64(body.value(QStringLiteral("base64")).toString().toLatin1());
        return json(QJsonObject{{QStringLiteral("sent"), m_realtime.sendRaw(key, frame)}});
    }
    if (path == QLatin1String("/control/behaviour")) {
        RelayRealtime::Behaviour behaviour = m_realtime.behaviour();
        behaviour.pingIntervalSeconds =
            body.value(QStringLiteral("ping_interval")).toInt(behaviour.pingIntervalSeconds);
        behaviour.pongTimeoutMs = body.value(QStringLiteral("pong_timeout_ms")).toInt(behaviour.pongTimeoutMs);
        behaviour.sendPings = body.value(QStringLiteral("send_pings")).toBool(behaviour.sendPings);
        behaviour.expectPong = body.value(QStringLiteral("expect_pong")).toBool(behaviour.expectPong);
        behaviour.answerConnect = body.value(QStringLiteral("answer_connect")).toBool(behaviour.answerConnect);
        behaviour.staleMs = body.value(QStringLiteral("stale_ms")).toInt(behaviour.staleMs);
        m_realtime.setBehaviour(behaviour);
        return json(QJsonObject{
            {QStringLiteral("ping_interval"), behaviour.pingIntervalSeconds},
            {QStringLiteral("pong_timeout_ms"), behaviour.pongTimeoutMs},
            {QStringLiteral("send_pings"), behaviour.sendPings},
            {QStringLiteral("expect_pong"), behaviour.expectPong},
            {QStringLiteral("answer_connect"), behaviour.answerConnect},
            {QStringLiteral("stale_ms"), behaviour.staleMs},
        });
    }
    if (path == QLatin1String("/control/fault")) {
        fault(body.value(QStringLiteral("path")).toString(), body.value(QStringLiteral("status")).toInt(0),
              body.value(QStringLiteral("body")).toString().toUtf8(),
              body.value(QStringLiteral("content_type")).toString(QStringLiteral("application/json")).toUtf8());
        return json(QJsonObject{{QStringLiteral("faults"), m_faults.size()}});
    }
    if (path == QLatin1String("/control/system_constants")) {
        m_systemConstants = body;
        return json(m_systemConstants);
    }
    if (path == QLatin1String("/control/log_in_identity")) {
        m_logInIdentity = body;
        return json(m_logInIdentity);
    }
    if (path == QLatin1String("/control/remove_membership")) {
        RelayStore::Session *session = m_store.session(token);
        const qint64 linkageId = body.value(QStringLiteral("linkage_id")).toInteger();
        RelayStore::Linkage *linkage = session ? RelayStore::linkage(*session, linkageId) : nullptr;
        const QString channelId = body.value(QStringLiteral("channel_id")).toString();
        if (linkage == nullptr || !linkage->memberships.contains(channelId)) {
            return error(404, QStringLiteral("not_a_member"));
        }
        QStringList memberships = linkage->memberships;
        memberships.removeAll(channelId);
        const QString teamId = linkage->teamId;
        setMemberships(key, linkageId, memberships);
        const QJsonObject event{
            {QStringLiteral("type"), QStringLiteral("event")},
            {QStringLiteral("event"), QStringLiteral("slack:membership_removed")},
            {QStringLiteral("slack"),
             QJsonObject{{QStringLiteral("team_id"), teamId}, {QStringLiteral("channel_id"), channelId}}},
        };
        return json(QJsonObject{{QStringLiteral("delivered"),
                                 m_fanout.sendMessage(key, QJsonDocument(event).toJson(QJsonDocument::Compact))}});
    }
    if (path == QLatin1String("/control/remove_linkage") || path == QLatin1String("/control/remove_session")) {
        RelayStore::Session *session = m_store.session(token);
        if (session == nullptr) {
            return error(404, QStringLiteral("invalid_app_session"));
        }
        QJsonObject event{{QStringLiteral("type"), QStringLiteral("event")}};
        if (path == QLatin1String("/control/remove_linkage")) {
            const qint64 id = body.value(QStringLiteral("linkage_id")).toInteger();
            if (RelayStore::linkage(*session, id) == nullptr) {
                return error(404, QStringLiteral("not_linked"));
            }
            event.insert(QStringLiteral("event"), QStringLiteral("linkage_removed"));
            event.insert(QStringLiteral("linkage_id"), id);
            if (!removeLinkage(key, id, QJsonDocument(event).toJson(QJsonDocument::Compact), false, nullptr)) {
                return error(503, QStringLiteral("unavailable"));
            }
            return json(QJsonObject{{QStringLiteral("delivered"), m_fanout.lastDelivered()}});
        }
        event.insert(QStringLiteral("event"), QStringLiteral("session_removed"));
        const int delivered = m_fanout.sendMessage(key, QJsonDocument(event).toJson(QJsonDocument::Compact));
        m_store.removeSessionWithKey(key);
        return json(QJsonObject{{QStringLiteral("delivered"), delivered}});
    }
    return error(404, QStringLiteral("not_found"));
}

RelayServer::Answer RelayServer::logIn(const QString &path, const QHttpServerRequest &request)
{
    const QUrlQuery query(request.url());
    const QString token = query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    const QString team = query.queryItemValue(QStringLiteral("team"), QUrl::FullyDecoded);
    auto redirect = [](const QUrlQuery &items) {
        QUrl target(QStringLiteral("quillfen://auth"));
        target.setQuery(items);
        Answer answer{302, QByteArray(), "text/plain", {}};
        answer.location = target.toEncoded();
        return answer;
    };
    if (!token.isEmpty() && m_store.session(token) == nullptr) {
        QUrlQuery items;
        items.addQueryItem(QStringLiteral("error"), QStringLiteral("invalid_app_session"));
        items.addQueryItem(QStringLiteral("message"), QStringLiteral("This app session is not known here."));
        return redirect(items);
    }
    if (path == QLatin1String("/users/log-in-with-slack")) {
        QUrl next(QStringLiteral("/users/log-in-with-slack/authorize"));
        next.setQuery(query);
        const QString page =
            QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Log in with Slack</title>"
                           "</head><body><h1>Quillfen relay (local)</h1><p>Signs in as %1 of %2.</p>"
                           "<p><a id=\"authorize\" href=\"%3\">Log in with Slack</a></p></body></html>")
                .arg(m_logInIdentity.value(QStringLiteral("display_name")).toString().toHtmlEscaped(),
                     m_logInIdentity.value(QStringLiteral("team_name")).toString().toHtmlEscaped(),
                     QString::fromUtf8(next.toEncoded()).toHtmlEscaped());
        return Answer{200, page.toUtf8(), "text/html; charset=utf-8", {}};
    }
    if (path != QLatin1String("/users/log-in-with-slack/authorize")) {
        return error(404, QStringLiteral("not_found"));
    }
    if (m_logInIdentity.contains(QStringLiteral("error"))) {
        QUrlQuery items;
        for (const QString &key : {QStringLiteral("error"), QStringLiteral("message"), QStringLiteral("help_url")}) {
            if (m_logInIdentity.contains(key)) {
                items.addQueryItem(key, m_logInIdentity.value(key).toString());
            }
        }
        return redirect(items);
    }
    const QString teamId = team.isEmpty() ? m_logInIdentity.value(QStringLiteral("team_id")).toString() : team;
    RelayStore::Session *session = m_store.session(token);
    if (session == nullptr) {
        session = m_store.createSession({}, QString::fromUtf8(request.value("User-Agent")));
    }
    if (session == nullptr) {
        return error(503, QStringLiteral("unavailable"));
    }
    const QString key = session->key;
    const QString sessionToken = session->token;
    const QString slackUserId = m_logInIdentity.value(QStringLiteral("slack_user_id")).toString();
    qint64 linkageId = 0;
    for (const RelayStore::Linkage &linkage : std::as_const(session->linkages)) {
        if (linkage.teamId == teamId && linkage.slackUserId == slackUserId) {
            linkageId = linkage.id;
        }
    }
    if (linkageId == 0) {
        RelayStore::Linkage linkage;
        linkage.teamId = teamId;
        linkage.teamName = m_logInIdentity.value(QStringLiteral("team_name")).toString();
        linkage.slackUserId = slackUserId;
        linkage.displayName = m_logInIdentity.value(QStringLiteral("display_name")).toString();
        linkage.accessToken = m_logInIdentity.value(QStringLiteral("access_token")).toString();
        linkage.channels = toStringMap(m_logInIdentity.value(QStringLiteral("channels")).toObject());
        const RelayStore::Linkage *added = m_store.addLinkage(key, linkage);
        if (added == nullptr) {
            return error(503, QStringLiteral("unavailable"));
        }
        linkageId = added->id;
    }
    session = m_store.sessionWithKey(key);
    const RelayStore::Linkage *linked = session != nullptr ? RelayStore::linkage(*session, linkageId) : nullptr;
    if (linked == nullptr) {
        return error(503, QStringLiteral("unavailable"));
    }
    QUrlQuery items;
    items.addQueryItem(QStringLiteral("slack_access_token"), linked->accessToken);
    // A session made before a restart, or on another instance, is known here only by the token the
    // browser brought.
    items.addQueryItem(QStringLiteral("token"), token.isEmpty() ? sessionToken : token);
    items.addQueryItem(QStringLiteral("id"), QString::number(linkageId));
    return redirect(items);
}
