#pragma once

#include <QByteArray>
#include <QHash>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUrlQuery>
#include <QWebSocketProtocol>

#include <memory>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QWebSocket;

// An in-process Misskey server on 127.0.0.1 (port 0), written from the service's published API:
// the MiAuth page ("/miauth/<session>", whose approval redirects to the callback with
// "?session=<session>") and its check ("/api/miauth/<session>/check": {"ok": true, "token",
// "user"} once approved, {"ok": false} before), the antenna, user list, followed channel and emoji
// reads, and the "/streaming" WebSocket on the same port: "connect" and "disconnect" messages
// subscribe and unsubscribe channels by id, and scripted notes go out as
// {"type": "channel", "body": {"id": <subscription id>, "type": "note", "body": <note>}}.
// It records every request and subscription, and can answer the next request of a path with a
// scripted reply, a redirect to another server or no answer at all. Lives on the thread that
// created it.
class FakeMisskeyServer : public QObject
{
    Q_OBJECT

public:
    enum class Handshake
    {
        Complete, // the real server: REST and WebSocket
        Refuse,   // answers every request, the upgrade too, with 401 as for a bad token
        Never,    // accepts TCP connections and never answers
    };

    struct Request
    {
        QByteArray method;
        QString path; // as sent, percent-encoding kept
        QUrlQuery query;
        QByteArray contentType;
        QByteArray body;
        QJsonObject json; // the body as a JSON object, when it is one
    };

    struct Reply
    {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
    };

    // One channel subscription of a streaming client.
    struct Subscription
    {
        QString channel;
        QString id;
        QJsonObject params;
    };

    explicit FakeMisskeyServer(Handshake handshake = Handshake::Complete, QObject *parent = nullptr);
    ~FakeMisskeyServer() override;

    // "http://127.0.0.1:<port>", the host name an account keeps.
    QString hostName() const;

    // --- what the server holds ---
    // The signed-in user's JSON in check replies.
    void setUser(const QJsonObject &user) { m_user = user; }
    void setAntennas(const QJsonArray &antennas) { m_antennas = antennas; }
    void setUserLists(const QJsonArray &lists) { m_userLists = lists; }
    void setFollowedChannels(const QJsonArray &channels) { m_channels = channels; }
    void setEmojis(const QJsonArray &emojis) { m_emojis = emojis; }
    // A file the server hands out to GET requests of `path` (emoji pictures, say).
    void setFile(const QString &path, const Reply &reply) { m_files.insert(path, reply); }
    // The next request to `path` (any method) gets `reply` instead of the normal answer.
    void scriptNextReply(const QString &path, const Reply &reply) { m_scripted.insert(path, reply); }
    // The next request to `path` is redirected, method and body kept (307), to `target`.
    void redirectNextRequest(const QString &path, const QString &target) { m_redirects.insert(path, target); }
    // The next request to `path` is read and never answered.
    void stallNextRequest(const QString &path) { m_stalls.insert(path); }
    // Approves a session as the user's "Allow" on the MiAuth page would; returns the token issued.
    QString approve(const QString &session);
    // Issues a token directly, as an earlier sign-in would have.
    QString issueToken();
    bool isValidToken(const QString &token) const { return m_tokens.contains(token); }

    // --- what the server saw ---
    QList<Request> requests() const { return m_requests; }
    QList<Request> requestsTo(const QString &path) const;
    // The query of the MiAuth page request for `session` (empty when never asked for).
    QUrlQuery miAuthPageQuery(const QString &session) const { return m_pageQueries.value(session); }

    // --- streaming ---
    // Addresses of the WebSocket requests received (Complete) or of the requests (Refuse).
    QList<QUrl> streamingRequestUrls() const { return m_requestUrls; }
    // TCP connections (Refuse, Never) or WebSocket clients (Complete) accepted so far.
    int connectionCount() const { return m_connectionCount; }
    int openClientCount() const;
    // The subscriptions of the client opened `index`-th, in the order they were made, minus the
    // ones it disconnected.
    QList<Subscription> subscriptions(int index = 0) const;
    // Every text message a client sent, in order (connect and disconnect messages, anything else).
    QList<QString> receivedMessages(int index = 0) const;
    // The close code each client that went away had sent, in order.
    QList<int> closeCodes() const { return m_closeCodes; }

    // To every subscription of `channel` on every open client: a channel message of type `type`.
    // Returns how many were sent.
    int sendChannelEvent(const QString &channel, const QString &type, const QJsonValue &body);
    int sendNote(const QString &channel, const QJsonObject &note)
    {
        return sendChannelEvent(channel, QStringLiteral("note"), note);
    }
    // To every open client: a text frame as it stands (not JSON, JSON that is no object, …).
    void sendText(const QString &frame);
    // Closes every open client with a close frame.
    void closeClients(QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeGoingAway,
                      const QString &reason = QStringLiteral("server shutting down"));

    // A note as the server shapes it, by `user`. Its "emojis" and "reactionEmojis" are objects from
    // code to picture URL, empty here: a note of another server's user carries that server's emoji
    // under the codes of its text, reactions of other servers under "name@host".
    static QJsonObject noteJson(const QString &id, const QJsonValue &text, const QJsonObject &user);
    // A pure renote of `renoted` by `user`: no text of its own, "renoteId" and the renoted note.
    // The main channel sends one as a "renote" event when someone renotes the signed-in user.
    static QJsonObject renoteJson(const QString &id, const QJsonObject &user, const QJsonObject &renoted);
    // A user as the server shapes it; a null host is a user of this server. Its "emojis" (code →
    // picture URL, the emoji of its name) is empty here.
    static QJsonObject userJson(const QString &id, const QString &username, const QJsonValue &name,
                                const QJsonValue &host = QJsonValue::Null);

Q_SIGNALS:
    void requestReceived(const QString &path);
    void clientOpened();
    void clientClosed();
    // A client sent a connect message.
    void subscribed(const QString &channel);

private:
    struct Client
    {
        QPointer<QWebSocket> socket;
        QList<Subscription> subscriptions;
        QList<QString> messages;
    };

    void handle(const QHttpServerRequest &request, QHttpServerResponder &&responder);
    Reply answer(const Request &request, QByteArray *location);
    Reply miAuthPage(const QString &session, const Request &request);
    Reply check(const QString &session);
    Reply listReply(const Request &request, const QJsonArray &items, int maximum);
    void acceptWebSocket();
    void clientMessage(Client &client, const QString &message);
    void acceptRaw();
    static Reply json(const QJsonValue &value, int status = 200);
    static Reply apiError(const QString &message, const QString &code, int status);

    Handshake m_handshake;
    QHttpServer m_server;
    // Requests left without an answer; gone before the server, whose sockets they write to.
    std::vector<std::unique_ptr<QHttpServerResponder>> m_unanswered;
    QTcpServer *m_rawServer = nullptr;
    quint16 m_port = 0;
    QJsonObject m_user;
    QJsonArray m_antennas;
    QJsonArray m_userLists;
    QJsonArray m_channels;
    QJsonArray m_emojis;
    QHash<QString, Reply> m_scripted;
    QHash<QString, QString> m_redirects;
    QSet<QString> m_stalls;
    QHash<QString, Reply> m_files;
    QList<Request> m_requests;
    QHash<QString, QUrlQuery> m_pageQueries;
    QHash<QString, QString> m_approved; // session → token, until checked once
    QHash<QString, bool> m_tokens;
    int m_serial = 0;

    std::vector<std::unique_ptr<Client>> m_clients;
    QList<QPointer<QTcpSocket>> m_rawClients;
    QList<QUrl> m_requestUrls;
    QList<int> m_closeCodes;
    int m_connectionCount = 0;
};
