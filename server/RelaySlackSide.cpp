// The parts of the relay server that talk to Slack: the OAuth sign-in, the Events API endpoint and
// the figures an operator watches.
#include "RelayServer.h"

#include "SlackOAuth.h"
#include "SlackRequestSignature.h"
#include "SlackSocketMode.h"
#include "SlackWebApi.h"

#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QMetaEnum>

Q_LOGGING_CATEGORY(lcRelaySlack, "quillfen.relay.slack")

namespace {

// Builds the small HTML page shown in the browser when a sign-in can't be handed back to the
// program. Both texts are escaped because they land inside markup. They go into a single
// two-argument arg(), so a "%2" inside the title would stay as text instead of being filled in.
RelayServer::Answer page(int status, const QString &title, const QString &text)
{
    const QString html = QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%1</title></head>"
                                        "<body><h1>%1</h1><p>%2</p></body></html>")
                             .arg(title.toHtmlEscaped(), text.toHtmlEscaped());
    return RelayServer::Answer{status, html.toUtf8(), "text/html; charset=utf-8", {}};
}

// Pairs an error code for the program with a sentence for its user. redirectToProgram() turns the
// pair into the query of the address the browser is sent to.
QUrlQuery failure(const QString &error, const QString &message)
{
    QUrlQuery items;
    items.addQueryItem(QStringLiteral("error"), error);
    items.addQueryItem(QStringLiteral("message"), message);
    return items;
}

} // namespace

RelayServer::Answer RelayServer::redirectToProgram(const QUrlQuery &items)
{
    QUrl target(QStringLiteral("quillfen://auth"));
    target.setQuery(items);
    Answer answer{302, QByteArray(), "text/plain", {}};
    answer.location = target.toEncoded();
    return answer;
}

// Serves both halves of the browser sign-in. The first path sends the browser to Slack; the
// callback path receives it back, checks the state and hands the code to completeSignIn(). Other
// paths get a 404.
void RelayServer::logInWithSlack(const QString &path, const QHttpServerRequest &request, const Respond &respond)
{
    const QUrlQuery query(request.url());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (path == QLatin1String("/users/log-in-with-slack")) {
        const QString token = query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
        // An empty token is allowed and means that completeSignIn() will create a session. A token
        // that is given but unknown fails here, before the user is sent through Slack for nothing.
        if (!token.isEmpty() && m_store.session(token) == nullptr) {
            respond(redirectToProgram(
                failure(QStringLiteral("invalid_app_session"), QStringLiteral("This app session is not known here."))));
            return;
        }
        // Slack's redirect back carries neither the app session nor the team, so they go into the
        // authorization address and come back out of openState() in the callback. The user agent
        // is taken now for the same reason: completeSignIn() stores it with a newly created
        // session.
        const SlackOAuth::Start start{.appSessionToken = token,
                                      .team = query.queryItemValue(QStringLiteral("team"), QUrl::FullyDecoded),
                                      .userAgent = QString::fromUtf8(request.value("User-Agent"))};
        Answer answer{302, QByteArray(), "text/plain", {}};
        answer.location = m_oauth->authorizationUrl(start, now).toEncoded();
        respond(answer);
        return;
    }
    if (path != QLatin1String("/users/log-in-with-slack/callback")) {
        respond(error(404, QStringLiteral("not_found")));
        return;
    }
    // The state is opened before the error and the code are looked at, so nothing else in the
    // query is acted on unless the sign-in began here and is still in time.
    const std::optional<SlackOAuth::Start> start =
        m_oauth->openState(query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded), now);
    if (!start) {
        qCWarning(lcRelaySlack) << "A sign-in came back with a state that is not ours or has expired; ignored";
        // Answered with a page and not a redirect: without a valid state there is no known sign-in
        // to report to the program.
        respond(page(400, QStringLiteral("Sign-in expired"),
                     QStringLiteral("This sign-in has expired or did not start here. Start it again from Quillfen.")));
        return;
    }
    const QString slackError = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
    if (!slackError.isEmpty()) {
        // Slack's own error code goes to the program unchanged. Just the sentence differs:
        // access_denied means the user declined, and other codes get the general text.
        respond(redirectToProgram(failure(slackError, slackError == QLatin1String("access_denied")
                                                          ? QStringLiteral("The sign-in was cancelled in Slack.")
                                                          : QStringLiteral("Slack did not complete the sign-in."))));
        return;
    }
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    // A valid state with neither an error nor a code can't be exchanged, so it ends here as
    // invalid_request.
    if (code.isEmpty()) {
        respond(redirectToProgram(
            failure(QStringLiteral("invalid_request"), QStringLiteral("Slack did not complete the sign-in."))));
        return;
    }
    completeSignIn(start->appSessionToken, start->userAgent, code, respond);
}

// Runs three Slack requests in a chain: the code exchange, the list of the bot's channels, then
// the user's profile. The linkage is stored after the last one, so a failed exchange or channel
// list leaves the store untouched. Each path through the chain calls respond exactly once, and a
// new branch has to keep that, or the browser is left waiting or answered twice.
void RelayServer::completeSignIn(const QString &appSessionToken, const QString &userAgent, const QString &code,
                                 const Respond &respond)
{
    // The strings and respond are captured by value because this method may return before Slack
    // answers. Capturing its reference parameters by reference would leave them dangling in the
    // callback.
    m_oauth->exchange(code, [this, appSessionToken, userAgent, respond](const SlackOAuth::Grant &grant) {
        if (!grant.error.isEmpty()) {
            qCWarning(lcRelaySlack).noquote() << "Slack refused the sign-in's code exchange:" << grant.error;
            respond(redirectToProgram(failure(grant.error, QStringLiteral("Slack did not complete the sign-in."))));
            return;
        }
        // The channels the bot is in are what the workspace may forward; the user's name is what
        // the program shows for the linkage.
        m_slackApi->memberChannels(
            grant.botToken, [this, grant, appSessionToken, userAgent, respond](const QMap<QString, QString> &channels,
                                                                               const QString &channelsError) {
                if (!channelsError.isEmpty()) {
                    // A revoked or refused bot token signs nothing in.
                    qCWarning(lcRelaySlack).noquote()
                        << "Slack did not list the bot's channels, so the sign-in failed:" << channelsError;
                    // The program gets Slack's error code together with advice to retry, since a
                    // new sign-in brings a new bot token.
                    respond(redirectToProgram(
                        failure(channelsError, QStringLiteral("Slack refused the workspace's token; try again."))));
                    return;
                }
                m_slackApi->call(
                    QStringLiteral("users.info"), grant.botToken, QUrlQuery{{QStringLiteral("user"), grant.userId}},
                    [this, grant, channels, appSessionToken, userAgent, respond](const QJsonObject &answer) {
                        const QJsonObject user = answer.value(QLatin1String("user")).toObject();
                        const QJsonObject profile = user.value(QLatin1String("profile")).toObject();
                        QString displayName = profile.value(QLatin1String("display_name")).toString();
                        // The display name falls back from the profile's display_name to the
                        // user's real_name and then to name. With display_name "" and real_name
                        // "Ann Lee" the result is "Ann Lee", and name is not looked at. An answer
                        // without a user object leaves the name empty, and the sign-in still goes
                        // on.
                        for (const char *key : {"real_name", "name"}) {
                            if (displayName.isEmpty()) {
                                displayName = user.value(QLatin1String(key)).toString();
                            }
                        }
                        // The app session may have gone while Slack answered.
                        const RelayStore::Session *session = appSessionToken.isEmpty()
                                                                 ? m_store.createSession({}, userAgent)
                                                                 : m_store.session(appSessionToken);
                        if (session == nullptr) {
                            respond(redirectToProgram(failure(QStringLiteral("invalid_app_session"),
                                                              QStringLiteral("This app session is not known here."))));
                            return;
                        }
                        // A copy and not a reference, because edit() may overwrite or drop the
                        // session that this pointer leads to.
                        const QString key = session->key;
                        // A session read from the database has no token, as just the token's hash
                        // is stored there. So the token the program came with is handed back, and
                        // session->token is used when the session was created a moment ago.
                        const QString sessionToken = appSessionToken.isEmpty() ? session->token : appSessionToken;
                        qint64 linkageId = 0;
                        // A team and user pair has one linkage per session. If T1/U1 is already
                        // linked as 7, signing in again refreshes the names, tokens and channels
                        // of 7 and leaves its id and memberships alone. Otherwise a new linkage is
                        // appended. The change works on the session that edit() passes in, which
                        // may be newer than the one found above.
                        const bool stored = m_store.edit(key, [&](RelayStore::Session &current) {
                            RelayStore::Linkage *linkage = nullptr;
                            for (RelayStore::Linkage &existing : current.linkages) {
                                if (existing.teamId == grant.teamId && existing.slackUserId == grant.userId) {
                                    linkage = &existing;
                                }
                            }
                            if (linkage == nullptr) {
                                current.linkages.append(RelayStore::Linkage{});
                                // The pointer is taken after the append, since appending may move
                                // the list's elements.
                                linkage = &current.linkages.last();
                                linkage->teamId = grant.teamId;
                                linkage->slackUserId = grant.userId;
                            }
                            linkage->teamName = grant.teamName;
                            linkage->displayName = displayName;
                            linkage->accessToken = grant.userToken;
                            linkage->botToken = grant.botToken;
                            linkage->botUserId = grant.botUserId;
                            // The channel map is replaced as a whole, so a channel the bot has
                            // left since the last sign-in disappears from it.
                            linkage->channels = channels;
                        });
                        // A new linkage gets its id after the change function has run, so the
                        // session is looked up again and searched for the same team and user pair.
                        const RelayStore::Session *current = stored ? m_store.sessionWithKey(key) : nullptr;
                        if (current != nullptr) {
                            for (const RelayStore::Linkage &linkage : current->linkages) {
                                if (linkage.teamId == grant.teamId && linkage.slackUserId == grant.userId) {
                                    linkageId = linkage.id;
                                }
                            }
                        }
                        // Zero covers both a failed edit and a linkage that can't be found
                        // afterwards. Without this check the program would be told that it is
                        // signed in with an id that leads nowhere.
                        if (linkageId == 0) {
                            respond(redirectToProgram(failure(QStringLiteral("unavailable"),
                                                              QStringLiteral("The relay could not keep the sign-in; "
                                                                             "try again in a moment."))));
                            return;
                        }
                        qCInfo(lcRelaySlack) << "Signed in a workspace; linkage" << linkageId;
                        // On success the program receives the user's Slack token, the app session
                        // token for its later requests to the relay, and the linkage's id.
                        QUrlQuery items;
                        items.addQueryItem(QStringLiteral("slack_access_token"), grant.userToken);
                        items.addQueryItem(QStringLiteral("token"), sessionToken);
                        items.addQueryItem(QStringLiteral("id"), QString::number(linkageId));
                        respond(redirectToProgram(items));
                    });
            });
    });
}

// Checks with Slack before storing memberships. A channel may have gained the bot after the
// sign-in, so the stored channel map can lack it. Such channels are asked about first, the
// confirmed ones are added to the linkage, and then putMemberships() handles the unchanged request
// body.
void RelayServer::putMembershipsAskingSlack(const QHttpServerRequest &request, const Respond &respond)
{
    RelayStore::Session *session = m_store.session(bearerToken(request));
    if (session == nullptr) {
        // Without a session there is nobody to ask Slack for, so api() makes the answer.
        respond(api(QStringLiteral("PUT"), QStringLiteral("/api/slack/channel_memberships"), request));
        return;
    }
    const QString key = session->key;
    // Key and body are copied because the request and the session pointer may no longer be valid
    // when Slack's answers arrive.
    const QByteArray body = request.body();
    // (linkage, channel) pairs whose channel the bot is not known to be in.
    QList<std::pair<qint64, QString>> unknown;
    // A body that isn't the expected JSON gives an empty array here. Nothing is asked then, and
    // putMemberships() gets the body as it came.
    for (const QJsonValue &value :
         QJsonDocument::fromJson(body).object().value(QLatin1String("memberships")).toArray()) {
        const QJsonObject pair = value.toObject();
        const RelayStore::Linkage *linkage =
            RelayStore::linkage(*session, pair.value(QLatin1String("linkage_id")).toInteger());
        const QString channelId = pair.value(QLatin1String("channel_id")).toString();
        // Slack is asked just for a linkage of this session that has a bot token and doesn't list
        // the channel. With channels {C1} known, a request for C1 and C2 asks about C2 alone.
        // Pairs skipped here are still in the body.
        if (linkage != nullptr && !channelId.isEmpty() && !linkage->channels.contains(channelId) &&
            !linkage->botToken.isEmpty()) {
            unknown.append({linkage->id, channelId});
        }
    }
    const auto finish = [this, key, body, respond] { respond(putMemberships(key, body)); };
    if (unknown.isEmpty()) {
        finish();
        return;
    }
    // Counts the answers still to come and is shared by the callbacks. It starts at the full
    // number before the first call, so an early answer can't bring it to zero while other calls
    // are still to be made.
    auto pending = std::make_shared<qsizetype>(unknown.size());
    for (const auto &pair : unknown) {
        const qint64 linkageId = pair.first;
        const QString channelId = pair.second;
        const QString botToken = RelayStore::linkage(*session, linkageId)->botToken;
        m_slackApi->call(
            QStringLiteral("conversations.info"), botToken, QUrlQuery{{QStringLiteral("channel"), channelId}},
            [this, key, linkageId, channelId, pending, finish](const QJsonObject &answer) {
                const QJsonObject channel = answer.value(QLatin1String("channel")).toObject();
                // The channel is added if Slack both answers ok and reports the bot as a member.
                // Otherwise the linkage stays as it is, and putMemberships() decides without that
                // channel.
                if (answer.value(QLatin1String("ok")).toBool() && channel.value(QLatin1String("is_member")).toBool()) {
                    m_store.edit(key, [&](RelayStore::Session &current) {
                        // The linkage is looked up again by id within the edit, because it may
                        // have been removed while Slack was answering. In that case nothing is
                        // added.
                        if (RelayStore::Linkage *linkage = RelayStore::linkage(current, linkageId)) {
                            linkage->channels.insert(channelId, channel.value(QLatin1String("name")).toString());
                        }
                    });
                }
                // Counted for refused answers too, as it stands outside the condition. With three
                // unknown channels the count goes 3, 2, 1, 0, and the third answer, in whatever
                // order they come, sends the response.
                if (--*pending == 0) {
                    finish();
                }
            });
    }
}

// Receives events that Slack posts over HTTP. The signature is checked before the body is parsed,
// and an event is acknowledged after it has been stored.
RelayServer::Answer RelayServer::slackEventsPost(const QHttpServerRequest &request)
{
    // Without a signing secret no post could be verified, so the endpoint behaves as if it did not
    // exist.
    if (!m_options.slack || m_options.slack->signingSecret.isEmpty()) {
        return error(404, QStringLiteral("not_found"));
    }
    // The signature covers the exact bytes received. Parsing the body and writing it out again
    // could change them, so the raw body is what gets checked.
    const QByteArray body = request.body();
    const auto verdict =
        SlackRequestSignature::check(m_options.slack->signingSecret, request.value("X-Slack-Request-Timestamp"),
                                     request.value("X-Slack-Signature"), body, QDateTime::currentDateTimeUtc());
    if (verdict != SlackRequestSignature::Verdict::Valid) {
        // Indexed by the verdict's number, so the texts have to stay in the order of the Verdict
        // enum and grow with it.
        static const char *const reasons[] = {"valid", "no signature", "a stale timestamp (a replay?)",
                                              "a signature that does not match"};
        qCWarning(lcRelaySlack) << "Rejected an Events API post with" << reasons[static_cast<int>(verdict)];
        return error(401, QStringLiteral("invalid_signature"));
    }
    const QJsonObject payload = QJsonDocument::fromJson(body).object();
    const QString type = payload.value(QLatin1String("type")).toString();
    // Slack sends this when the endpoint's address is set up and expects the challenge back. It is
    // answered before handleSlackEvent(), so it doesn't count as an event.
    if (type == QLatin1String("url_verification")) {
        return json(QJsonObject{{QStringLiteral("challenge"), payload.value(QLatin1String("challenge"))}});
    }
    if (!handleSlackEvent(payload)) {
        // Slack posts it again later.
        return error(503, QStringLiteral("unavailable"), QStringLiteral("the event could not be stored"));
    }
    // The empty 200 tells Slack that the event has arrived, which ends its retries. Sending it
    // before the event is stored could lose the event.
    return Answer{200, QByteArray(), "text/plain", {}};
}

// Passes an event on and keeps the figures that metrics() reports. Received counts each call,
// while duplicates and events not stored are counted on top of it and not instead of it. The
// result says whether the event may be acknowledged.
bool RelayServer::handleSlackEvent(const QJsonObject &payload)
{
    ++m_eventsReceived;
    const SlackEvents::Outcome outcome = m_events.handle(payload);
    if (outcome.duplicate) {
        ++m_eventsDuplicated;
    }
    if (!outcome.stored) {
        ++m_eventsNotStored;
    }
    return outcome.stored;
}

// Writes the figures in the Prometheus text format, computed at the moment of the request.
RelayServer::Answer RelayServer::metrics()
{
    qsizetype subscriptions = 0;
    qsizetype connected = 0;
    // One list serves the three connection figures, so they agree with each other. Two connections
    // with 3 and 2 channels, one of them past its connect, give 2 connections, 1 connected and 5
    // subscriptions.
    const QList<RelayRealtime::ConnectionInfo> connections = m_realtime.connections();
    for (const RelayRealtime::ConnectionInfo &info : connections) {
        subscriptions += info.channels.size();
        connected += info.connected ? 1 : 0;
    }
    // -1 stands for no Socket Mode object, which keeps that case apart from state 0. The other
    // values are the enum's own numbers, so reordering the enum changes what the metric reports
    // and makes its help text wrong.
    const int socketState = m_socketMode ? static_cast<int>(m_socketMode->state()) : -1;
    QByteArray text;
    // Appends the HELP line, the TYPE line and the value line of one metric. For
    // quillfen_relay_connections with 3 connections the last line is "quillfen_relay_connections
    // 3". The expression starts with a QByteArray so that the plus signs join text and don't add
    // to pointers.
    const auto metric = [&text](const char *name, const char *help, const char *type, qint64 value) {
        text += QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n' + name + ' ' +
                QByteArray::number(value) + '\n';
    };
    metric("quillfen_relay_connections", "Real-time connections open.", "gauge", connections.size());
    metric("quillfen_relay_connections_connected", "Real-time connections past their connect.", "gauge", connected);
    metric("quillfen_relay_subscriptions", "Channel subscriptions of the open connections.", "gauge", subscriptions);
    metric("quillfen_relay_slack_events_received_total", "Events received from Slack.", "counter", m_eventsReceived);
    metric("quillfen_relay_slack_events_duplicate_total",
           "Events Slack delivered again, after they were stored; not forwarded twice.", "counter", m_eventsDuplicated);
    metric("quillfen_relay_slack_events_not_stored_total",
           "Events the database did not take; left unacknowledged for Slack to deliver again.", "counter",
           m_eventsNotStored);
    metric("quillfen_relay_messages_forwarded_total", "Publications delivered to this instance's connections.",
           "counter", m_fanout.publicationsDelivered());
    metric("quillfen_relay_outbox_followed_total", "Changes made on other instances and carried out here.", "counter",
           m_fanout.followed());
    // A relay that runs without a database reports 1 too, as there is nothing that could be down.
    metric("quillfen_relay_database_up", "1 while the database answers.", "gauge",
           m_database == nullptr || m_database->available() ? 1 : 0);
    metric("quillfen_relay_instances_following",
           "1 while this instance hears the other instances' changes at once (PostgreSQL), 0 when it only polls.",
           "gauge", m_fanout.following() ? 1 : 0);
    metric("quillfen_relay_slack_socket_state",
           "Socket Mode: -1 not used, 0 stopped, 1 opening, 2 connected, 3 waiting, 4 disabled.", "gauge", socketState);
    return Answer{200, text, "text/plain; version=0.0.4", {}};
}
