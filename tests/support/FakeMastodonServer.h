#pragma once

#include <QByteArray>
#include <QHash>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrlQuery>

#include <memory>
#include <optional>
#include <vector>

// An in-process Mastodon-family server on 127.0.0.1 (a free port unless told), written from the
// service's published REST API: app registration, the OAuth authorization-code flow with its
// sign-in page, token exchange and refresh, account verification, instance information (both
// versions), lists, posting and the status actions. Its streaming API lives elsewhere, as on large
// servers: a FakeMastodonStreaming on a port of its own, whose address the instance information
// announces; this port answers the streaming path with 404. It records every request and can be
// told to answer the next request of a path with a scripted reply (an HTTP error, an "error"
// object, a body that is not JSON), a redirect to another server or no answer at all. Lives on the
// thread that created it.
class FakeMastodonServer : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray method;
        QString path; // as sent, percent-encoding kept
        QUrlQuery query;
        QMap<QString, QString> form; // decoded form fields of the body
        QByteArray body;
        QByteArray authorization;
    };

    struct Reply
    {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
    };

    explicit FakeMastodonServer(QObject *parent = nullptr);
    ~FakeMastodonServer() override;

    // Listens on 127.0.0.1 on `port` (0: a free one); false when it cannot.
    bool start(quint16 port = 0);
    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>", the host name the client is given.
    QString baseUrl() const;

    // --- what the server says ---
    void setVersion(const QString &version) { m_version = version; }
    // The streaming API's address the instance information announces ("ws://127.0.0.1:<port>" of
    // a FakeMastodonStreaming); empty announces none.
    void setStreamingURL(const QString &url) { m_streamingURL = url; }
    // Whether "/api/v2/instance" exists, as on Mastodon 4 and later; without it the path answers
    // 404 and only "/api/v1/instance" tells about the server.
    void setServesInstanceV2(bool on) { m_servesInstanceV2 = on; }
    // Seconds put in "expires_in" of new tokens; nothing leaves the member out.
    void setTokenLifetime(std::optional<int> seconds) { m_tokenLifetime = seconds; }
    // Whether token replies carry a "refresh_token".
    void setIssuesRefreshTokens(bool on) { m_issuesRefreshTokens = on; }
    void setAccount(const QJsonObject &account) { m_account = account; }
    void setLists(const QJsonArray &lists) { m_lists = lists; }
    // The next request to `path` (any method) gets `reply` instead of the normal answer.
    void scriptNextReply(const QString &path, const Reply &reply) { m_scripted.insert(path, reply); }
    // The next request to `path` is redirected, method and body kept (307), to `target`.
    void redirectNextRequest(const QString &path, const QString &target) { m_redirects.insert(path, target); }
    // The next request to `path` is read and never answered.
    void stallNextRequest(const QString &path) { m_stalls.insert(path); }

    // --- what the server saw and issued ---
    QList<Request> requests() const { return m_requests; }
    QList<Request> requestsTo(const QString &path) const;
    bool isValidAccessToken(const QString &token) const { return m_accessTokens.contains(token); }
    // The tokens of the last token reply.
    QString lastAccessToken() const { return m_lastAccessToken; }
    QString lastRefreshToken() const { return m_lastRefreshToken; }
    // Issues a token pair directly, as a sign-in earlier would have; returns the access token.
    QString issueTokens(QString *refreshToken = nullptr);
    // An authorization code for a registered app, as approving the sign-in page would give.
    QString issueCode(const QString &clientId);
    // Forgets every issued access token, so requests with one are refused (401).
    void revokeAccessTokens() { m_accessTokens.clear(); }

    // A status of the server's account, as the REST API and the streaming events carry it.
    QJsonObject statusJson(const QString &id, const QString &content) const;

Q_SIGNALS:
    void requestReceived(const QString &path);

private:
    void handle(const QHttpServerRequest &request, QHttpServerResponder &&responder);
    Reply answer(const Request &request);
    Reply registerApp(const Request &request);
    QByteArray authorizePage(const Request &request);
    Reply approve(const Request &request, QByteArray *location);
    Reply token(const Request &request);
    bool authorized(const Request &request) const;
    Reply instance(int version) const;
    static Reply json(const QJsonObject &object, int status = 200);
    static Reply error(const QString &message, int status);

    QHttpServer m_server;
    // Requests left without an answer; gone before the server, whose sockets they write to.
    std::vector<std::unique_ptr<QHttpServerResponder>> m_unanswered;
    quint16 m_port = 0;
    QString m_version = QStringLiteral("4.2.0");
    QString m_streamingURL;
    bool m_servesInstanceV2 = true;
    std::optional<int> m_tokenLifetime;
    bool m_issuesRefreshTokens = true;
    QJsonObject m_account;
    QJsonArray m_lists;
    QHash<QString, Reply> m_scripted;
    QHash<QString, QString> m_redirects;
    QSet<QString> m_stalls;
    QList<Request> m_requests;

    struct App
    {
        QString clientSecret;
        QString redirectUri;
    };
    QHash<QString, App> m_apps;      // by client_id
    QHash<QString, QString> m_codes; // code → client_id
    QSet<QString> m_accessTokens;
    QSet<QString> m_refreshTokens;
    QString m_lastAccessToken;
    QString m_lastRefreshToken;
    int m_serial = 0;
};
