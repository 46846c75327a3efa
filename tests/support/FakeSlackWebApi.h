#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <memory>

class QHttpServer;
class QObject;
class QHttpServerRequest;
class QHttpServerResponder;
class QThread;

// An in-process Slack Web API on 127.0.0.1 (port 0), written from Slack's published method
// reference: "<base>/auth.test", "users.info", "users.conversations" (cursor paging through
// "response_metadata"."next_cursor", empty on the last page), "conversations.info", "emoji.list" and
// "usergroups.list". Every method wants "Authorization: Bearer <token>" and answers HTTP 200 with
// {"ok": false, "error": "not_authed"} without one and "invalid_auth" for another token; unknown IDs
// give "user_not_found" / "channel_not_found". A method can be rate limited (HTTP 429 with
// Retry-After and {"ok": false, "error": "ratelimited"}), slowed down, or given scripted replies.
//
// It runs on its own thread, so clients may block any other thread on it; every member is
// thread-safe. It counts requests per method and per method and ID (the "user" or "channel").
class FakeSlackWebApi
{
public:
    struct Reply
    {
        int status = 200;
        QByteArray body;
        QList<std::pair<QByteArray, QByteArray>> headers;
    };

    struct Request
    {
        QString method;
        QUrlQuery query;
        QByteArray authorization;
        QByteArray contentType;
        QByteArray userAgent;
    };

    // Listens on `port` of 127.0.0.1; 0 picks a free one.
    explicit FakeSlackWebApi(quint16 port = 0);
    ~FakeSlackWebApi();
    FakeSlackWebApi(const FakeSlackWebApi &) = delete;
    FakeSlackWebApi &operator=(const FakeSlackWebApi &) = delete;

    // "http://127.0.0.1:<port>/api/"
    QUrl baseURL() const;

    // --- what the workspace holds ---
    void setToken(const QString &token);
    // The fields of the auth.test answer besides "ok" ("team_id", "team", "user_id", "user", "url").
    void setIdentity(const QJsonObject &identity);
    // A users.info "user" object, found by its "id".
    void addUser(const QJsonObject &user);
    // The emoji.list "emoji" object (name → URL or "alias:<name>").
    void setEmoji(const QJsonObject &emoji);
    // The conversations the user is a member of, served `pageSize` per page when no smaller "limit"
    // is asked for; conversations.info finds them (and those of addChannel) by "id".
    void setMemberChannels(const QJsonArray &channels, int pageSize = 200);
    void addChannel(const QJsonObject &channel);
    // The usergroups.list "usergroups" array.
    void setUserGroups(const QJsonArray &groups);

    // --- behaviour ---
    // The next requests of `method` get these replies, in order, before the normal answers.
    void script(const QString &method, const Reply &reply);
    // The next `times` requests of `method` get 429 with "Retry-After: <retryAfterSeconds>".
    void rateLimit(const QString &method, int times, int retryAfterSeconds);
    // Every answer of `method` is held back this long (the server's thread sleeps).
    void setDelay(const QString &method, int milliseconds);

    // --- what was asked ---
    int requestCount(const QString &method) const;
    int requestCount(const QString &method, const QString &id) const;
    QList<Request> requests() const;
    void resetCounts();

    static Reply json(const QJsonObject &object, int status = 200);

private:
    void handle(const QHttpServerRequest &request, QHttpServerResponder &responder);
    Reply answer(const Request &request);
    Reply page(const QUrlQuery &query) const;

    std::unique_ptr<QThread> m_thread;
    QObject *m_context = nullptr;    // lives on m_thread
    QHttpServer *m_server = nullptr; // lives on m_thread
    quint16 m_port = 0;

    mutable QMutex m_mutex;
    QString m_token = QStringLiteral("xoxp-fake-token");
    QJsonObject m_identity;
    QHash<QString, QJsonObject> m_users;
    QJsonObject m_emoji;
    QJsonArray m_memberChannels;
    int m_pageSize = 200;
    QHash<QString, QJsonObject> m_channels;
    QJsonArray m_userGroups;
    QHash<QString, QList<Reply>> m_scripted;
    QHash<QString, int> m_delays;
    QHash<QString, int> m_counts;
    QList<Request> m_requests;
};
