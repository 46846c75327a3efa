#pragma once

#include "RelayRealtime.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <optional>

class RelayDatabase;
class QSqlDatabase;

// What the relay tells its real-time connections, for the connections of every instance: each
// change is stored in the database's outbox (a publication with its channel's next offset, kept as
// the channel's history) and carried out here at once; the other instances follow the outbox,
// woken by PostgreSQL's notifications, and carry out the changes that came from elsewhere.
// Without a database (tests in process) the history is kept in memory and nothing is followed.
// Lives on the server's thread.
class RelayFanout : public QObject, public RelayRealtime::History
{
    Q_OBJECT
public:
    struct Change
    {
        enum class Kind
        {
            Publication, // data to `channel`'s subscribers
            Message,     // data to the connections themselves
            Subscribe,   // the session's connections join `channel`
            Unsubscribe,
            Close,   // the session's connections end with `code` and the data as reason
            Session, // the session's records changed: instances read them again
        };
        Kind kind = Kind::Publication;
        QString sessionKey;
        QString channel;
        QByteArray data;
        int code = 0;

        static Change publication(const QString &key, const QString &channel, const QByteArray &data)
        {
            return {Kind::Publication, key, channel, data, 0};
        }
        static Change message(const QString &key, const QByteArray &data) { return {Kind::Message, key, {}, data, 0}; }
        static Change subscribe(const QString &key, const QString &channel)
        {
            return {Kind::Subscribe, key, channel, {}, 0};
        }
        static Change unsubscribe(const QString &key, const QString &channel)
        {
            return {Kind::Unsubscribe, key, channel, {}, 0};
        }
        static Change close(const QString &key, int code, const QString &reason)
        {
            return {Kind::Close, key, {}, reason.toUtf8(), code};
        }
        static Change session(const QString &key) { return {Kind::Session, key, {}, {}, 0}; }
    };
    enum class Outcome
    {
        Done,
        Duplicate, // the event was taken before: nothing done
        Failed,    // not stored: nothing done
    };

    // `database` may be null. `sessionChanged` is told of session changes made by other instances.
    RelayFanout(RelayDatabase *database, RelayRealtime &realtime, std::function<void(const QString &)> sessionChanged,
                QObject *parent = nullptr);
    ~RelayFanout() override;

    // The instance's name in the outbox.
    QString instance() const { return m_instance; }

    // Stores the changes in one transaction and then carries them out here; with an event ID, only
    // when no changes for that ID were stored before (Slack delivers an event again when its
    // acknowledgement is lost).
    Outcome apply(const QList<Change> &changes, const QString &eventId = {});
    // The connections here that the last apply() reached.
    int lastDelivered() const { return m_lastDelivered; }

    // One change each; the number of connections here it reached, or -1 when it was not stored.
    int publish(const QString &channel, const QByteArray &data, const QString &sessionKey = {});
    int sendMessage(const QString &sessionKey, const QByteArray &data);
    void subscribe(const QString &sessionKey, const QString &channel);
    void unsubscribe(const QString &sessionKey, const QString &channel);
    int closeConnections(const QString &sessionKey, int code, const QString &reason);

    // Stores a session change for the other instances inside the caller's transaction.
    bool storeSessionChange(const QString &sessionKey);
    // Forgets the history of channels whose name starts with `prefix` (an ended linkage's), inside
    // the caller's transaction.
    bool forgetChannels(const QString &prefix);

    // RelayRealtime::History
    Position position(const QString &channel) override;
    std::optional<Publications> since(const QString &channel, const QString &epoch, std::uint64_t offset) override;

    // Figures for /metrics.
    qint64 followed() const { return m_followed; }
    qint64 publicationsDelivered() const { return m_publicationsDelivered; }
    bool following() const;

    // Reads what other instances stored since the last look.
    void follow();

    static constexpr int HistorySize = 100;

private:
    struct MemoryChannel
    {
        QString epoch;
        std::uint64_t offset = 0;
        Publications publications;
    };

    bool store(Change &change, std::uint64_t &offset);
    int carryOut(const Change &change, std::uint64_t offset);
    void listen();
    bool listenerAnswers();
    void prune();

    RelayDatabase *m_database;
    RelayRealtime &m_realtime;
    std::function<void(const QString &)> m_sessionChanged;
    const QString m_instance;
    QHash<QString, MemoryChannel> m_memory;
    QSet<QString> m_seenEvents; // without a database, the latest event IDs
    QList<QString> m_seenOrder;
    QString m_listenConnection;
    qint64 m_lastFollowed = 0;
    qint64 m_followed = 0;
    qint64 m_publicationsDelivered = 0;
    int m_lastDelivered = 0;
    QTimer m_poll;
    QTimer m_prune;
};
