#pragma once

#include "RelaySecrets.h"

#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <list>

class RelayDatabase;
class RelayFanout;

// The relay's records: app sessions, each with its Slack linkages, each with the channels the bot is
// in and the channels whose messages are forwarded (memberships). The database (SQLite for one
// relay, PostgreSQL for several instances) holds them; this keeps a copy of every session on the
// server's thread for the message path, read again whenever another instance says a session
// changed. Without a database everything is kept in memory (tests in process).
//
// At rest a session is only its token's hash, so a copy of the database signs nobody in, and the
// Slack tokens are sealed with the relay's key (RelaySecrets). A session's token itself is known to
// the process that made it, which hands it out once.
class RelayStore
{
public:
    struct Linkage
    {
        qint64 id = 0; // 0 until stored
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
        QList<qint64> storedLinkageIds; // as read: the ones a change may remove
    };

    // `database` may be null (memory only). Tokens are sealed with `secrets`.
    explicit RelayStore(RelayDatabase *database = nullptr, RelaySecrets secrets = RelaySecrets::withRandomKey());
    ~RelayStore();
    RelayStore(const RelayStore &) = delete;
    RelayStore &operator=(const RelayStore &) = delete;

    // Session changes are stored for the other instances through `fanout`.
    void setFanout(RelayFanout *fanout) { m_fanout = fanout; }

    // Why the database cannot be used; empty when it can.
    QString problem() const;

    // The key a session's token is found and stored by.
    static QString keyOf(const QString &token);

    // The session, from the copy or else the database (another instance may have made it).
    Session *session(const QString &token);
    Session *sessionWithKey(const QString &key);
    // The session as the database has it now, for answers that must not be stale.
    Session *fresh(const QString &key);
    QList<Session *> sessions();
    // A new session with `token`, or a random one when empty; null when it could not be stored.
    Session *createSession(const QString &token = {}, const QString &userAgent = {});
    bool removeSessionWithKey(const QString &key);
    bool removeSession(const QString &token) { return removeSessionWithKey(keyOf(token)); }

    // Changes a session: `change` gets the session as stored now (locked against other instances'
    // changes until this one is stored), and what it leaves is stored. Linkages added with ID 0
    // get theirs. False when the session is gone or the change could not be stored (then the
    // copy stays as it was).
    bool edit(const QString &key, const std::function<void(Session &)> &change);
    // Adds a linkage to a session; the stored linkage, or null.
    Linkage *addLinkage(const QString &key, Linkage linkage);
    static Linkage *linkage(Session &session, qint64 id);

    // Another instance changed the session: read it again (or forget it when it is gone).
    void reload(const QString &key);

    // The real-time channel of a membership, and the prefix of all of a linkage's channels.
    static QString channelName(const Linkage &linkage, const QString &channelId);
    static QString channelPrefix(qint64 linkageId);

private:
    enum class Read
    {
        Found,
        Missing,
        Failed,
    };
    Read read(const QString &key, Session &session, bool lock);
    bool write(Session &session);
    void loadAll();
    Session *cached(const QString &key);
    Session &keep(Session session);

    RelayDatabase *m_database;
    const RelaySecrets m_secrets;
    RelayFanout *m_fanout = nullptr;
    std::list<Session> m_sessions; // a list, so that a session stays where it is while others come and go
    qint64 m_nextSessionId = 1;    // without a database
    qint64 m_nextLinkageId = 1;
    int m_lastUnreadable = 0; // linkages the last read could not open
};
