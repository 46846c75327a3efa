#pragma once

#include "RelaySecrets.h"

#include <QList>
#include <QMap>
#include <QString>

#include <list>
#include <optional>

// The relay's records: app sessions, each with its Slack linkages, each with the channels the bot is
// in and the channels whose messages are forwarded (memberships). Kept in memory on the server's
// thread and written through to an SQLite database after every change when a path is given.
//
// At rest a session is only its token's hash, so a copy of the database signs nobody in, and the
// Slack tokens are sealed with the relay's key (RelaySecrets). A session's token itself is known to
// the process that made it, which hands it out once.
class RelayStore
{
public:
    struct Linkage
    {
        qint64 id = 0;
        QString teamId;
        QString teamName;
        QString slackUserId;
        QString displayName;
        QString accessToken;             // the Slack user token the log-in page hands out
        QString botToken;                // the workspace's bot token the relay reads Slack with
        QString botUserId;               // the bot's user in the workspace, whose joins and leaves count
        QMap<QString, QString> channels; // channels the bot is in: ID → name
        QList<QString> memberships;      // forwarded channel IDs, in the order they were added
    };
    struct Session
    {
        qint64 id = 0;
        QString token; // known only in the process that made the session; never stored
        QString key;   // the token's hash: what is stored, and what finds the session's connections
        QString userAgent;
        QList<Linkage> linkages;
    };

    // Opens (and makes) the database at `path`; an empty path keeps everything in memory. Tokens
    // are sealed with `secrets`.
    explicit RelayStore(QString path = {}, RelaySecrets secrets = RelaySecrets::withRandomKey());
    ~RelayStore();
    RelayStore(const RelayStore &) = delete;
    RelayStore &operator=(const RelayStore &) = delete;

    // Why the database could not be opened or read; empty when it was.
    QString problem() const { return m_problem; }

    // The key a session's token is found and stored by.
    static QString keyOf(const QString &token);

    Session *session(const QString &token);
    Session *sessionWithKey(const QString &key);
    QList<Session *> sessions();
    // A new session with `token`, or a random one when empty.
    Session &createSession(const QString &token = {}, const QString &userAgent = {});
    bool removeSession(const QString &token);
    bool removeSessionWithKey(const QString &key);
    Linkage &addLinkage(Session &session, Linkage linkage);
    Linkage *linkage(Session &session, qint64 id);

    // The real-time channel of a membership.
    static QString channelName(const Linkage &linkage, const QString &channelId);

    // Writes every record; after any change made through the pointers above.
    void save();

private:
    bool open();
    void load();

    const QString m_path;
    const RelaySecrets m_secrets;
    QString m_connectionName;
    QString m_problem;
    std::list<Session> m_sessions; // a list, so that a session stays where it is while others come and go
    qint64 m_nextSessionId = 1;
    qint64 m_nextLinkageId = 1;
};
