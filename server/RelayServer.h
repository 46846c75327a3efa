#pragma once

#include "RelayRealtime.h"
#include "RelayStore.h"

#include <QHttpServer>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>

class QHttpServerRequest;
class QHttpServerResponder;

// The relay contract server: the REST interface under "/api/", the Slack log-in page under
// "/users/log-in-with-slack", the real-time endpoint (RelayRealtime, on its own port) and a control
// interface under "/control/" with which tests and demos create sessions and linkages, publish
// payloads and make connections fail. Listens on loopback only. Slack itself is not contacted: the
// log-in page links the identity set through the control interface.
class RelayServer : public QObject
{
    Q_OBJECT
public:
    explicit RelayServer(const QString &storePath = {}, QObject *parent = nullptr);
    ~RelayServer() override;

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

    QJsonObject systemConstants() const { return m_systemConstants; }
    void setSystemConstants(const QJsonObject &constants) { m_systemConstants = constants; }

    // Sets the forwarded channels of a linkage and tells its session's live connections.
    void setMemberships(RelayStore::Session &session, RelayStore::Linkage &linkage, const QStringList &channelIds);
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
    void handle(const QHttpServerRequest &request, QHttpServerResponder &&responder);
    Answer api(const QString &method, const QString &path, const QHttpServerRequest &request);
    Answer control(const QString &method, const QString &path, const QJsonObject &body);
    Answer logIn(const QString &path, const QHttpServerRequest &request);
    QJsonObject sessionOverview(const RelayStore::Session &session) const;
    static QJsonObject membershipRecord(const RelayStore::Linkage &linkage, const QString &channelId);
    Answer putMemberships(RelayStore::Session &session, const QByteArray &body);
    std::optional<QStringList> channelsOf(const QString &key);

    RelayStore m_store;
    QHttpServer m_http;
    quint16 m_httpPort = 0;
    RelayRealtime m_realtime;
    QJsonObject m_systemConstants;
    QJsonObject m_logInIdentity;    // who the log-in page says signed in
    QMap<QString, Answer> m_faults; // REST path → the answer given instead, set through /control/fault
};
