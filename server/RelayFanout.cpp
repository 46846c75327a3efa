#include "RelayFanout.h"

#include "RelayDatabase.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

Q_LOGGING_CATEGORY(lcRelayFanout, "quillfen.relay.fanout")

namespace {

const QString Notification = QStringLiteral("quillfen_relay_outbox");
constexpr int FollowBatch = 1000;
constexpr int PollMs = 2000;
constexpr int PruneMs = 60000;
// How long the outbox keeps what is not history, and how long an event ID is remembered (Slack
// retries a delivery for about an hour).
constexpr qint64 ChangesKeptSeconds = 600;
constexpr qint64 EventsKeptSeconds = qint64{2} * 3600;
constexpr qint64 HistoryKeptSeconds = qint64{24} * 3600;
constexpr qsizetype EventsKeptInMemory = 10000;

QString kindCode(RelayFanout::Change::Kind kind)
{
    switch (kind) {
    case RelayFanout::Change::Kind::Publication:
        return QStringLiteral("p");
    case RelayFanout::Change::Kind::Message:
        return QStringLiteral("m");
    case RelayFanout::Change::Kind::Subscribe:
        return QStringLiteral("s");
    case RelayFanout::Change::Kind::Unsubscribe:
        return QStringLiteral("u");
    case RelayFanout::Change::Kind::Close:
        return QStringLiteral("c");
    case RelayFanout::Change::Kind::Session:
        return QStringLiteral("x");
    }
    return {};
}

std::optional<RelayFanout::Change::Kind> kindOf(const QString &code)
{
    using Kind = RelayFanout::Change::Kind;
    for (const Kind kind :
         {Kind::Publication, Kind::Message, Kind::Subscribe, Kind::Unsubscribe, Kind::Close, Kind::Session}) {
        if (kindCode(kind) == code) {
            return kind;
        }
    }
    return std::nullopt;
}

QString newEpoch()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
}

qint64 now()
{
    return QDateTime::currentSecsSinceEpoch();
}

} // namespace

RelayFanout::RelayFanout(RelayDatabase *database, RelayRealtime &realtime,
                         std::function<void(const QString &)> sessionChanged, QObject *parent)
    : QObject(parent)
    , m_database(database)
    , m_realtime(realtime)
    , m_sessionChanged(std::move(sessionChanged))
    , m_instance(QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    m_realtime.setHistory(this);
    if (m_database == nullptr || !m_database->usable()) {
        return;
    }
    connect(&m_prune, &QTimer::timeout, this, &RelayFanout::prune);
    m_prune.start(PruneMs);
    if (m_database->engine() != RelayDatabase::Engine::PostgreSQL) {
        return; // one instance: nobody else writes
    }
    QSqlQuery query(m_database->connection());
    if (m_database->run(query, QStringLiteral("SELECT COALESCE(MAX(id), 0) FROM outbox")) && query.next()) {
        m_lastFollowed = query.value(0).toLongLong();
    }
    listen();
    // Notifications wake the instance at once; the poll catches what a lost listening connection missed.
    connect(&m_poll, &QTimer::timeout, this, [this] {
        if (!listenerAnswers()) {
            listen();
        }
        follow();
    });
    m_poll.start(PollMs);
}

RelayFanout::~RelayFanout()
{
    m_realtime.setHistory(nullptr);
    if (!m_listenConnection.isEmpty()) {
        {
            QSqlDatabase db = QSqlDatabase::database(m_listenConnection, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_listenConnection);
    }
}

bool RelayFanout::following() const
{
    if (m_listenConnection.isEmpty()) {
        return false;
    }
    const QSqlDatabase db = QSqlDatabase::database(m_listenConnection, false);
    return db.isOpen() && db.driver()->subscribedToNotifications().contains(Notification);
}

bool RelayFanout::listenerAnswers()
{
    if (!following()) {
        return false;
    }
    // A connection the server dropped still looks open until it is used.
    QSqlQuery query(QSqlDatabase::database(m_listenConnection, false));
    return query.exec(QStringLiteral("SELECT 1"));
}

void RelayFanout::listen()
{
    if (!m_listenConnection.isEmpty()) {
        {
            QSqlDatabase old = QSqlDatabase::database(m_listenConnection, false);
            old.close();
        }
        QSqlDatabase::removeDatabase(m_listenConnection);
        m_listenConnection.clear();
    }
    QString problem;
    std::optional<QSqlDatabase> db = m_database->openAnother(QStringLiteral("relay-listen"), &problem);
    if (!db) {
        qCWarning(lcRelayFanout).noquote() << "cannot listen for the other instances' changes:" << problem;
        return;
    }
    m_listenConnection = db->connectionName();
    if (!db->driver()->subscribeToNotification(Notification)) {
        qCWarning(lcRelayFanout) << "the database refused to notify this instance; following by polling";
        return;
    }
    connect(db->driver(), &QSqlDriver::notification, this, [this] { follow(); });
}

RelayFanout::Outcome RelayFanout::apply(const QList<Change> &changes, const QString &eventId)
{
    m_lastDelivered = 0;
    QList<std::uint64_t> offsets(changes.size(), 0);
    QList<Change> stored = changes;
    if (m_database == nullptr) {
        if (!eventId.isEmpty()) {
            if (m_seenEvents.contains(eventId)) {
                return Outcome::Duplicate;
            }
            m_seenEvents.insert(eventId);
            m_seenOrder.append(eventId);
            if (m_seenOrder.size() > EventsKeptInMemory) {
                m_seenEvents.remove(m_seenOrder.takeFirst());
            }
        }
        for (qsizetype i = 0; i < stored.size(); ++i) {
            if (stored.at(i).kind == Change::Kind::Publication) {
                MemoryChannel &channel = m_memory[stored.at(i).channel];
                if (channel.epoch.isEmpty()) {
                    channel.epoch = newEpoch();
                }
                offsets[i] = ++channel.offset;
                channel.publications.append({channel.offset, stored.at(i).data});
                if (channel.publications.size() > HistorySize) {
                    channel.publications.removeFirst();
                }
            }
        }
    } else {
        if (!m_database->problem().isEmpty() || !m_database->beginOutboxTransaction()) {
            return Outcome::Failed;
        }
        QSqlQuery query(m_database->connection());
        if (!eventId.isEmpty()) {
            query.prepare(QStringLiteral(
                "INSERT INTO slack_events_seen (event_id, seen_at) VALUES (?, ?) ON CONFLICT (event_id) DO NOTHING"));
            query.addBindValue(eventId);
            query.addBindValue(now());
            if (!m_database->run(query)) {
                m_database->rollback();
                return Outcome::Failed;
            }
            if (query.numRowsAffected() == 0) {
                m_database->rollback();
                return Outcome::Duplicate;
            }
        }
        for (qsizetype i = 0; i < stored.size(); ++i) {
            if (!store(stored[i], offsets[i])) {
                m_database->rollback();
                return Outcome::Failed;
            }
        }
        if (m_database->engine() == RelayDatabase::Engine::PostgreSQL && !stored.isEmpty()) {
            // Delivered when the transaction commits, never before.
            if (!m_database->run(query, QStringLiteral("NOTIFY %1").arg(Notification))) {
                m_database->rollback();
                return Outcome::Failed;
            }
        }
        if (!m_database->commit()) {
            return Outcome::Failed;
        }
    }
    for (qsizetype i = 0; i < stored.size(); ++i) {
        m_lastDelivered += carryOut(stored.at(i), offsets.at(i));
    }
    return Outcome::Done;
}

bool RelayFanout::store(Change &change, std::uint64_t &offset)
{
    QSqlQuery query(m_database->connection());
    if (change.kind == Change::Kind::Publication) {
        query.prepare(
            QStringLiteral("INSERT INTO channel_positions (channel, epoch, top_offset) VALUES (?, ?, 1) "
                           "ON CONFLICT (channel) DO UPDATE SET top_offset = channel_positions.top_offset + 1 "
                           "RETURNING top_offset"));
        query.addBindValue(change.channel);
        query.addBindValue(newEpoch());
        if (!m_database->run(query) || !query.next()) {
            return false;
        }
        offset = query.value(0).toULongLong();
    }
    query.prepare(QStringLiteral("INSERT INTO outbox (origin, kind, session_key, channel, pub_offset, data, code, "
                                 "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
    for (const QVariant &value :
         {QVariant(m_instance), QVariant(kindCode(change.kind)), relayText(change.sessionKey),
          relayText(change.channel), QVariant(static_cast<qint64>(offset)),
          QVariant(change.data.isNull() ? QByteArray("") : change.data), QVariant(change.code), QVariant(now())}) {
        query.addBindValue(value);
    }
    if (!m_database->run(query)) {
        return false;
    }
    if (change.kind == Change::Kind::Publication && offset > HistorySize) {
        // The channel keeps its latest publications, for connections that come back.
        query.prepare(QStringLiteral("DELETE FROM outbox WHERE channel = ? AND kind = 'p' AND pub_offset <= ?"));
        query.addBindValue(change.channel);
        query.addBindValue(static_cast<qint64>(offset - HistorySize));
        return m_database->run(query);
    }
    return true;
}

int RelayFanout::carryOut(const Change &change, std::uint64_t offset)
{
    switch (change.kind) {
    case Change::Kind::Publication: {
        const int delivered = m_realtime.deliver(change.channel, change.data, offset, change.sessionKey);
        m_publicationsDelivered += delivered;
        return delivered;
    }
    case Change::Kind::Message:
        return m_realtime.sendMessage(change.sessionKey, change.data);
    case Change::Kind::Subscribe:
        m_realtime.subscribe(change.sessionKey, change.channel);
        return 0;
    case Change::Kind::Unsubscribe:
        m_realtime.unsubscribe(change.sessionKey, change.channel);
        return 0;
    case Change::Kind::Close:
        return m_realtime.closeConnections(change.sessionKey, change.code, QString::fromUtf8(change.data));
    case Change::Kind::Session:
        return 0;
    }
    return 0;
}

void RelayFanout::follow()
{
    if (m_database == nullptr || m_database->engine() != RelayDatabase::Engine::PostgreSQL) {
        return;
    }
    QSqlQuery query(m_database->connection());
    query.setForwardOnly(true);
    for (;;) {
        query.prepare(QStringLiteral("SELECT id, origin, kind, session_key, channel, pub_offset, data, code FROM "
                                     "outbox WHERE id > ? ORDER BY id LIMIT %1")
                          .arg(FollowBatch));
        query.addBindValue(m_lastFollowed);
        if (!m_database->run(query)) {
            return;
        }
        int rows = 0;
        while (query.next()) {
            ++rows;
            m_lastFollowed = query.value(0).toLongLong();
            if (query.value(1).toString() == m_instance) {
                continue; // carried out when it was made
            }
            const std::optional<Change::Kind> kind = kindOf(query.value(2).toString());
            if (!kind) {
                continue; // written by a newer relay
            }
            ++m_followed;
            const Change change{.kind = *kind,
                                .sessionKey = query.value(3).toString(),
                                .channel = query.value(4).toString(),
                                .data = query.value(6).toByteArray(),
                                .code = query.value(7).toInt()};
            if (*kind == Change::Kind::Session) {
                m_sessionChanged(change.sessionKey);
            } else {
                carryOut(change, query.value(5).toULongLong());
            }
        }
        if (rows < FollowBatch) {
            return;
        }
    }
}

void RelayFanout::prune()
{
    QSqlQuery query(m_database->connection());
    const qint64 time = now();
    query.prepare(QStringLiteral("DELETE FROM outbox WHERE (kind <> 'p' AND created_at < ?) OR created_at < ?"));
    query.addBindValue(time - ChangesKeptSeconds);
    query.addBindValue(time - HistoryKeptSeconds);
    m_database->run(query);
    query.prepare(QStringLiteral("DELETE FROM slack_events_seen WHERE seen_at < ?"));
    query.addBindValue(time - EventsKeptSeconds);
    m_database->run(query);
}

int RelayFanout::publish(const QString &channel, const QByteArray &data, const QString &sessionKey)
{
    const Outcome outcome = apply({Change::publication(sessionKey, channel, data)});
    return outcome == Outcome::Done ? m_lastDelivered : -1;
}

int RelayFanout::sendMessage(const QString &sessionKey, const QByteArray &data)
{
    const Outcome outcome = apply({Change::message(sessionKey, data)});
    return outcome == Outcome::Done ? m_lastDelivered : -1;
}

void RelayFanout::subscribe(const QString &sessionKey, const QString &channel)
{
    apply({Change::subscribe(sessionKey, channel)});
}

void RelayFanout::unsubscribe(const QString &sessionKey, const QString &channel)
{
    apply({Change::unsubscribe(sessionKey, channel)});
}

int RelayFanout::closeConnections(const QString &sessionKey, int code, const QString &reason)
{
    const Outcome outcome = apply({Change::close(sessionKey, code, reason)});
    return outcome == Outcome::Done ? m_lastDelivered : -1;
}

bool RelayFanout::storeSessionChange(const QString &sessionKey)
{
    if (m_database == nullptr) {
        return true;
    }
    std::uint64_t offset = 0;
    Change change = Change::session(sessionKey);
    QSqlQuery query(m_database->connection());
    return store(change, offset) && (m_database->engine() != RelayDatabase::Engine::PostgreSQL ||
                                     m_database->run(query, QStringLiteral("NOTIFY %1").arg(Notification)));
}

bool RelayFanout::forgetChannels(const QString &prefix)
{
    if (m_database == nullptr) {
        for (auto it = m_memory.begin(); it != m_memory.end();) {
            it = it.key().startsWith(prefix) ? m_memory.erase(it) : std::next(it);
        }
        return true;
    }
    // Channel names are the relay's own ("slack:<linkage>:…"), never LIKE patterns.
    QSqlQuery query(m_database->connection());
    query.prepare(QStringLiteral("DELETE FROM channel_positions WHERE substr(channel, 1, ?) = ?"));
    query.addBindValue(static_cast<qint64>(prefix.size()));
    query.addBindValue(prefix);
    if (!m_database->run(query)) {
        return false;
    }
    query.prepare(QStringLiteral("DELETE FROM outbox WHERE kind = 'p' AND substr(channel, 1, ?) = ?"));
    query.addBindValue(static_cast<qint64>(prefix.size()));
    query.addBindValue(prefix);
    return m_database->run(query);
}

RelayRealtime::History::Position RelayFanout::position(const QString &channel)
{
    if (m_database == nullptr || !m_database->problem().isEmpty()) {
        MemoryChannel &memory = m_memory[channel];
        if (memory.epoch.isEmpty()) {
            memory.epoch = newEpoch();
        }
        return {memory.epoch, memory.offset};
    }
    QSqlQuery query(m_database->connection());
    const auto read = [&]() -> std::optional<Position> {
        query.prepare(QStringLiteral("SELECT epoch, top_offset FROM channel_positions WHERE channel = ?"));
        query.addBindValue(channel);
        if (!m_database->run(query) || !query.next()) {
            return std::nullopt;
        }
        return Position{query.value(0).toString(), query.value(1).toULongLong()};
    };
    if (const std::optional<Position> known = read()) {
        return *known;
    }
    // A channel gets its epoch the first time anyone asks, so that a client subscribed before the
    // first publication can recover it.
    query.prepare(QStringLiteral("INSERT INTO channel_positions (channel, epoch, top_offset) VALUES (?, ?, 0) "
                                 "ON CONFLICT (channel) DO NOTHING"));
    query.addBindValue(channel);
    query.addBindValue(newEpoch());
    m_database->run(query);
    return read().value_or(Position{});
}

std::optional<RelayRealtime::History::Publications> RelayFanout::since(const QString &channel, const QString &epoch,
                                                                       std::uint64_t offset)
{
    const Position current = position(channel);
    if (current.epoch.isEmpty() || epoch != current.epoch || offset > current.offset) {
        return std::nullopt;
    }
    Publications missed;
    if (m_database == nullptr || !m_database->problem().isEmpty()) {
        for (const auto &publication : std::as_const(m_memory[channel].publications)) {
            if (publication.first > offset) {
                missed.append(publication);
            }
        }
    } else {
        QSqlQuery query(m_database->connection());
        query.setForwardOnly(true);
        query.prepare(QStringLiteral("SELECT pub_offset, data FROM outbox WHERE channel = ? AND kind = 'p' AND "
                                     "pub_offset > ? ORDER BY pub_offset"));
        query.addBindValue(channel);
        query.addBindValue(static_cast<qint64>(offset));
        if (!m_database->run(query)) {
            return std::nullopt;
        }
        while (query.next()) {
            missed.append({query.value(0).toULongLong(), query.value(1).toByteArray()});
        }
    }
    // Every offset after the client's must still be there, or the client has a gap it must hear of.
    if (static_cast<std::uint64_t>(missed.size()) != current.offset - offset) {
        return std::nullopt;
    }
    return missed;
}
