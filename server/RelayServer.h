#pragma once

#include "RelayDatabase.h"
#include "RelayFanout.h"
#include "RelayRealtime.h"
#include "RelaySecrets.h"
#include "RelayStore.h"
#include "SlackEvents.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <optional>

class QHttpServerRequest;
class QHttpServerResponder;
class SlackOAuth;
class SlackSocketMode;
class SlackWebApi;

// The relay server: the REST interface under "/api/", the Slack log-in page under
// "/users/log-in-with-slack", Slack's Events API at "/slack/events", "/healthz" and "/metrics", and
// the real-time endpoint (RelayRealtime, on its own port).
//
// With a Slack app configured, the log-in page signs workspaces in through Slack's OAuth and the
// messages come from Slack (Socket Mode or the Events API). Without one, for tests and trials, the
// log-in page links a fixed identity. The control interface under "/control/", with which tests
// create sessions and linkages, publish payloads and make connections fail, exists only when asked
// for, and then wants its token in "X-Control-Token".
class RelayServer : public QObject
{
    Q_OBJECT
public:
    struct SlackApp
    {
        QString clientId;
        QString clientSecret;
        QUrl apiUrl;
        QUrl authorizeUrl;
        QByteArray appToken;      // Socket Mode when set
        QByteArray signingSecret; // the Events API when set
    };
    struct Options
    {
        QString storePath;                   // a database URL or an SQLite file; empty: memory only
        bool migrate = true;                 // false: an older schema is a problem (--migrate first)
        std::optional<RelaySecrets> secrets; // unset: a key for this run only
        std::optional<SlackApp> slack;       // unset: the fixed trial identity signs in
        QUrl publicUrl;                      // how browsers and Slack reach the server
        QHostAddress address = QHostAddress(QHostAddress::LocalHost);
        QHostAddress realtimeAddress = QHostAddress(QHostAddress::LocalHost);
        // Replaces the system constants' builds and Slack user agent when set.
        int enforcedLowestBuild = 0;
        int recommendedLowestBuild = 0;
        QString oauthUserAgent;
        bool controlInterface = false;
        QString controlToken; // wanted in "X-Control-Token" when set
    };

    explicit RelayServer(Options options, QObject *parent = nullptr);
    // For tests in process: the trial identity and the control interface without a token.
    explicit RelayServer(const QString &storePath = {}, QObject *parent = nullptr);
    ~RelayServer() override;

    // Why the server cannot run (its database), or empty.
    QString problem() const;
    // Starts Socket Mode when the Slack app has an app-level token.
    void startSlack();

    // Ports 0 choose free ones.
    bool listen(quint16 httpPort = 0, quint16 realtimePort = 0);
    quint16 httpPort() const { return m_httpPort; }
    quint16 realtimePort() const { return m_realtime.port(); }
    // "http://127.0.0.1:<port>", the relay base URL and the stream base URL.
    QString baseUrl() const;
    QString streamBaseUrl() const;
    QString webSocketUrl() const;

    RelayStore &store() { return m_store; }
    RelayRealtime &realtime() { return m_realtime; }
    RelayFanout &fanout() { return m_fanout; }
    RelayDatabase *database() { return m_database.get(); }

    QJsonObject systemConstants() const { return m_systemConstants; }
    void setSystemConstants(const QJsonObject &constants) { m_systemConstants = constants; }

    // Sets the forwarded channels of a linkage and tells its session's live connections, on every
    // instance; false when it could not be stored.
    bool setMemberships(const QString &sessionKey, qint64 linkageId, const QStringList &channelIds);
    // Publishes a Slack message payload on the membership's channel; the number of connections reached.
    int publishSlackMessage(const QString &token, qint64 linkageId, const QString &channelId,
                            const QJsonObject &payload);

    struct Answer
    {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        QByteArray location;
    };
    // Every request to the REST `path` gets this answer until cleared (status 0), so that clients
    // meet broken and failing servers.
    void fault(const QString &path, int status, const QByteArray &body,
               const QByteArray &contentType = "application/json");
    static Answer json(const QJsonValue &value, int status = 200);
    static Answer error(int status, const QString &code, const QString &detail = {});

private:
    using Respond = std::function<void(const Answer &)>;
    // The token of "Authorization: Bearer <token>", or empty.
    static QString bearerToken(const QHttpServerRequest &request);
    void handle(const QHttpServerRequest &request, QHttpServerResponder &&responder);
    Answer slackEventsPost(const QHttpServerRequest &request);
    // One event from Slack, however it came; true once it is stored (and so may be acknowledged).
    bool handleSlackEvent(const QJsonObject &payload);
    Answer metrics();
    void logInWithSlack(const QString &path, const QHttpServerRequest &request, const Respond &respond);
    void completeSignIn(const QString &appSessionToken, const QString &userAgent, const QString &code,
                        const Respond &respond);
    static Answer redirectToProgram(const QUrlQuery &items);
    Answer api(const QString &method, const QString &path, const QHttpServerRequest &request);
    Answer control(const QString &method, const QString &path, const QJsonObject &body);
    Answer logIn(const QString &path, const QHttpServerRequest &request);
    QJsonObject sessionOverview(const RelayStore::Session &session) const;
    static QJsonObject membershipRecord(const RelayStore::Linkage &linkage, const QString &channelId);
    Answer putMemberships(const QString &sessionKey, const QByteArray &body);
    // Sets the memberships of the linkages in `wanted` (of every linkage, the others to none, when
    // `replaceAll`), collecting the membership records added and removed.
    bool changeMemberships(const QString &sessionKey, const QMap<qint64, QStringList> &wanted, bool replaceAll,
                           QJsonArray *added = nullptr, QJsonArray *removed = nullptr);
    // Removes a linkage, tells its session, and ends the session with its last linkage.
    bool removeLinkage(const QString &sessionKey, qint64 linkageId, const QByteArray &event, bool endEmptySession,
                       bool *sessionEnded);
    // With a Slack app: channels the bot is not known to be in are asked of Slack first (the bot
    // may have joined while no event reached the relay), then as putMemberships().
    void putMembershipsAskingSlack(const QHttpServerRequest &request, const Respond &respond);
    RelayRealtime::Channels channelsOf(const QString &key);

    const Options m_options;
    const RelaySecrets m_secrets;
    QString m_databaseProblem;
    std::unique_ptr<RelayDatabase> m_database;
    RelayStore m_store;
    QHttpServer m_http;
    quint16 m_httpPort = 0;
    RelayRealtime m_realtime;
    RelayFanout m_fanout;
    SlackEvents m_events;
    std::unique_ptr<SlackOAuth> m_oauth;
    std::unique_ptr<SlackWebApi> m_slackApi;
    std::unique_ptr<SlackSocketMode> m_socketMode;
    qint64 m_eventsReceived = 0;
    qint64 m_eventsDuplicated = 0;
    qint64 m_eventsNotStored = 0;
    QJsonObject m_systemConstants;
    QJsonObject m_logInIdentity;    // who the log-in page says signed in
    QMap<QString, Answer> m_faults; // REST path → the answer given instead, set through /control/fault
};
