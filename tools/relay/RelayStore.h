#pragma once

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// The relay's records: app sessions, each with its Slack linkages, each with the channels the bot is
// in and the channels whose messages are forwarded (memberships). In memory, written to a JSON file
// after every change when one is given. Lives on the server's thread.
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
        QString accessToken;             // the Slack token the log-in page hands out
        QMap<QString, QString> channels; // channels the bot is in: ID → name
        QList<QString> memberships;      // forwarded channel IDs, in the order they were added
    };
    struct Session
    {
        qint64 id = 0;
        QString token;
        QString userAgent;
        QList<Linkage> linkages;
    };

    // Loads `path` when it exists; an empty path keeps everything in memory.
    explicit RelayStore(QString path = {});

    Session *session(const QString &token);
    QList<Session *> sessions();
    // A new session with `token`, or a random one when empty.
    Session &createSession(const QString &token = {}, const QString &userAgent = {});
    bool removeSession(const QString &token);
    Linkage &addLinkage(Session &session, Linkage linkage);
    Linkage *linkage(Session &session, qint64 id);

    // The real-time channel of a membership.
    static QString channelName(const Linkage &linkage, const QString &channelId);

    void save() const;

private:
    void load();

    QString m_path;
    QList<Session> m_sessions;
    qint64 m_nextSessionId = 1;
    qint64 m_nextLinkageId = 1;
};
