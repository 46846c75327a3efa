#pragma once

#include <QByteArray>
#include <QHttpServer>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>
#include <QUrlQuery>
#include <QWebSocketServer>

class QNetworkAccessManager;
class QNetworkReply;
class QWebSocket;

// The Slack side of one Slack app and one workspace on 127.0.0.1, written from Slack's published
// documentation, for the relay server to talk to:
// - OAuth v2: "/oauth/v2/authorize" shows a page whose "Allow" link goes to the redirect URI with a
//   one-time code and the state, and whose "Cancel" link brings "error=access_denied";
//   "<api>/oauth.v2.access" exchanges a code (client id and secret checked) for the bot token and
//   the signing-in user's token.
// - Web API: "auth.test", "conversations.info" (with "is_member"), "users.conversations" (one
//   page; for the bot token only the channels it is in) and "users.info"; every method answers
//   HTTP 200 with {"ok": false, "error": …} when refused.
// - Socket Mode: "<api>/apps.connections.open" with the app-level token gives a WebSocket address
//   with a one-time ticket; a connection gets "hello", delivered events come in "events_api"
//   envelopes, and acknowledgements are recorded.
// - Events API: postEvent() signs a payload as Slack does and posts it to a URL.
// Lives on the thread that made it.
class FakeSlackApp : public QObject
{
    Q_OBJECT
public:
    struct Workspace
    {
        QString teamId = QStringLiteral("T0FAKE");
        QString teamName = QStringLiteral("Fake Workspace");
        QString userId = QStringLiteral("U0SIGNER");
        QString userName = QStringLiteral("signer");
        QString botUserId = QStringLiteral("U0BOT");
        QString botToken = QStringLiteral("xoxb-fake-bot");
        QString userToken = QStringLiteral("xoxp-fake-user");
        QMap<QString, QString> channels{{QStringLiteral("C0GENERAL"), QStringLiteral("general")}};
        QSet<QString> botIn{QStringLiteral("C0GENERAL")}; // the channels the bot is a member of
    };

    FakeSlackApp(QByteArray appToken, QString clientId = QStringLiteral("1.2"),
                 QString clientSecret = QStringLiteral("fake-client-secret"), QObject *parent = nullptr);
    ~FakeSlackApp() override;

    // "http://127.0.0.1:<port>/api" and "http://127.0.0.1:<port>/oauth/v2/authorize"
    QUrl apiUrl() const;
    QUrl authorizeUrl() const;

    Workspace &workspace() { return m_workspace; }
    // The query of the latest visit of the authorisation page.
    QUrlQuery lastAuthorization() const { return m_lastAuthorization; }
    // The authorisation page answers at once as if "Allow" had been pressed (a redirect with the
    // code), for tests that cannot reach into the browser showing it.
    void setApprovesAtOnce(bool approves) { m_approvesAtOnce = approves; }
    // Revokes the bot token: every method refuses it from now on ("token_revoked").
    void revokeBotToken() { m_botTokenRevoked = true; }

    // Sends an "events_api" envelope with `payload` on the newest connection; its envelope id.
    QString deliver(const QJsonObject &payload, int retryAttempt = 0);
    // Sends {"type": "disconnect", "reason": reason} on the newest connection.
    void sendDisconnect(const QString &reason);
    // Closes every connection without a word, as a lost network does.
    void dropConnections();
    // Answers the next opens with this body instead (empty: back to normal).
    void scriptOpenReply(const QByteArray &body) { m_scriptedOpen = body; }

    // Posts `payload` to `url` as the Events API does: the "X-Slack-Request-Timestamp" header
    // (`timestamp`, seconds) and "X-Slack-Signature" under `signingSecret`. The reply is the caller's.
    QNetworkReply *postEvent(const QUrl &url, const QByteArray &signingSecret, const QJsonObject &payload,
                             qint64 timestamp);

    int opens() const { return m_opens; }
    int openConnections() const;
    QStringList acknowledged() const { return m_acknowledged; }

Q_SIGNALS:
    void connected();

private:
    void route();
    void accept();
    QJsonObject webApi(const QString &method, const QByteArray &authorization, const QUrlQuery &arguments);

    const QByteArray m_appToken;
    const QString m_clientId;
    const QString m_clientSecret;
    Workspace m_workspace;
    QHttpServer m_http;
    QTcpServer m_tcp;
    QWebSocketServer m_webSockets;
    QNetworkAccessManager *m_network;
    QStringList m_tickets;
    QMap<QString, QString> m_codes; // code → redirect URI it was issued for
    QUrlQuery m_lastAuthorization;
    QList<QWebSocket *> m_clients;
    QStringList m_acknowledged;
    QByteArray m_scriptedOpen;
    bool m_botTokenRevoked = false;
    bool m_approvesAtOnce = false;
    int m_opens = 0;
    int m_envelopes = 0;
    int m_issuedCodes = 0;
};
