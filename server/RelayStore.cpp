/*
 * Keeps app sessions and their Slack linkages in memory and, when there is a database, stores them
 * there as the authority. Lookups go from a token to its hash, then to the copy in memory, and to
 * the database if there is no copy. Changes run the other way: edit() reads the stored session in
 * a transaction, applies the change, writes it with a notice for the fan-out, commits, and then
 * replaces the copy. A failed change therefore leaves the copy as it was. Without a database, the
 * list in memory is all there is.
 */
#include "RelayStore.h"

#include "RelayDatabase.h"
#include "RelayFanout.h"

#include <QLoggingCategory>
#include <QSqlQuery>
#include <QVariant>

Q_LOGGING_CATEGORY(lcRelayStore, "quillfen.relay.store")

RelayStore::RelayStore(RelayDatabase *database, RelaySecrets secrets)
    : m_database(database), m_secrets(std::move(secrets))
{
    // With a database that can't be used yet the list starts empty. Sessions are then read one by
    // one when sessionWithKey() first asks for them.
    if (m_database != nullptr && m_database->usable()) {
        loadAll();
    }
}

RelayStore::~RelayStore() = default;

// Empty when there is no problem, and also when the relay runs without a database.
QString RelayStore::problem() const
{
    return m_database != nullptr ? m_database->problem() : QString();
}

// Sessions are stored and looked up by this hash, so the database doesn't hold the token itself.
// The token can't be recovered from the key, which is why a session loaded from the database has
// an empty token.
QString RelayStore::keyOf(const QString &token)
{
    return QString::fromLatin1(RelaySecrets::tokenHash(token.toUtf8()));
}

// Linkage 7 of team T1 and channel C9 give "slack:7:T1:C9". The linkage id comes first so that
// channelPrefix() can match a linkage's channels together.
QString RelayStore::channelName(const Linkage &linkage, const QString &channelId)
{
    return QStringLiteral("slack:%1:%2:%3").arg(linkage.id).arg(linkage.teamId, channelId);
}

// The closing colon matters: "slack:7:" matches the channels of linkage 7 but not those of linkage
// 70.
QString RelayStore::channelPrefix(qint64 linkageId)
{
    return QStringLiteral("slack:%1:").arg(linkageId);
}

void RelayStore::loadAll()
{
    QSqlQuery query(m_database->connection());
    if (!m_database->run(query, QStringLiteral("SELECT token_hash FROM sessions ORDER BY id"))) {
        return;
    }
    // The keys are collected first because read() runs further queries on the same connection, and
    // those should not interleave with this result.
    QStringList keys;
    while (query.next()) {
        keys << query.value(0).toString();
    }
    int unreadable = 0;
    for (const QString &key : std::as_const(keys)) {
        Session session;
        if (read(key, session, false) == Read::Found) {
            // read() overwrites m_lastUnreadable on its next success, so the number has to be
            // added up before the next session is read.
            unreadable += m_lastUnreadable;
            keep(std::move(session));
        }
    }
    if (unreadable > 0) {
        qCWarning(lcRelayStore) << unreadable << "linkage(s) were sealed with another key and are left out";
    }
}

// Fills the session from three levels of rows: the session, its linkages, and their channels and
// memberships. Missing means that the database answered and has no such session, while Failed
// means that it did not answer. Callers drop their copy on Missing alone. After Failed the session
// may be half filled and must not be used.
RelayStore::Read RelayStore::read(const QString &key, Session &session, bool lock)
{
    const bool postgres = m_database->engine() == RelayDatabase::Engine::PostgreSQL;
    QSqlQuery query(m_database->connection());
    // With lock set, PostgreSQL holds the row until the transaction ends, so two instances editing
    // the same session take turns and neither overwrites the other's change. The clause is left
    // out for the other engine.
    query.prepare(QStringLiteral("SELECT id, user_agent FROM sessions WHERE token_hash = ?") +
                  (lock && postgres ? QStringLiteral(" FOR UPDATE") : QString()));
    query.addBindValue(key);
    if (!m_database->run(query)) {
        return Read::Failed;
    }
    if (!query.next()) {
        return Read::Missing;
    }
    session.id = query.value(0).toLongLong();
    session.key = key;
    session.userAgent = query.value(1).toString();
    session.linkages.clear();
    session.storedLinkageIds.clear();

    // The column order is tied to the value() indexes below. bot_user_id is column 7, after the
    // two sealed tokens in 5 and 6.
    query.prepare(QStringLiteral("SELECT id, team_id, team_name, slack_user_id, display_name, access_token, "
                                 "bot_token, bot_user_id FROM linkages WHERE session_id = ? ORDER BY id"));
    query.addBindValue(session.id);
    if (!m_database->run(query)) {
        return Read::Failed;
    }
    QList<Linkage> linkages;
    while (query.next()) {
        Linkage linkage;
        linkage.id = query.value(0).toLongLong();
        linkage.teamId = query.value(1).toString();
        linkage.teamName = query.value(2).toString();
        linkage.slackUserId = query.value(3).toString();
        linkage.displayName = query.value(4).toString();
        linkage.botUserId = query.value(7).toString();
        const std::optional<QByteArray> access = m_secrets.open(query.value(5).toByteArray());
        const std::optional<QByteArray> bot = m_secrets.open(query.value(6).toByteArray());
        // Both tokens have to open, or the linkage is left out. The minus sign is just a mark for
        // the end of this method: rows 4, 9 and 12 with 9 unreadable give 4, -9, 12, and removing
        // the negative entry leaves 4 and 12 with an unreadable count of 1.
        if (!access || !bot) {
            // Sealed with another key: the workspace has to be signed in again. It stays stored,
            // and no change made here removes it.
            session.storedLinkageIds << -linkage.id;
            continue;
        }
        session.storedLinkageIds << linkage.id;
        linkage.accessToken = QString::fromUtf8(*access);
        linkage.botToken = QString::fromUtf8(*bot);
        linkages << linkage;
    }
    // Runs after the linkage rows have been read to the end, because the same query object is
    // prepared again here and that discards its earlier result.
    for (Linkage &linkage : linkages) {
        query.prepare(QStringLiteral("SELECT channel_id, name FROM linkage_channels WHERE linkage_id = ?"));
        query.addBindValue(linkage.id);
        if (!m_database->run(query)) {
            return Read::Failed;
        }
        while (query.next()) {
            linkage.channels.insert(query.value(0).toString(), query.value(1).toString());
        }
        // The position keeps the memberships in the order in which write() stored them.
        query.prepare(QStringLiteral("SELECT channel_id FROM memberships WHERE linkage_id = ? ORDER BY position"));
        query.addBindValue(linkage.id);
        if (!m_database->run(query)) {
            return Read::Failed;
        }
        while (query.next()) {
            linkage.memberships << query.value(0).toString();
        }
    }
    session.linkages = linkages;
    // An unreadable linkage is not this copy's to remove.
    m_lastUnreadable = static_cast<int>(session.storedLinkageIds.removeIf([](qint64 id) { return id < 0; }));
    return Read::Found;
}

// Brings the stored rows in line with the session. It neither commits nor rolls back: the caller
// holds the transaction and must roll back on false, as some of the rows may already be written.
// New linkages get their ids here.
bool RelayStore::write(Session &session)
{
    QSqlQuery query(m_database->connection());
    query.prepare(QStringLiteral("UPDATE sessions SET user_agent = ? WHERE id = ?"));
    query.addBindValue(relayText(session.userAgent));
    query.addBindValue(session.id);
    if (!m_database->run(query)) {
        return false;
    }
    // storedLinkageIds is what the database held when the session was read. With 4 and 12 stored
    // and linkages 12 and 0 present, 4 is deleted, 12 updated and 0 inserted. Linkages that could
    // not be opened are not in this list, so they stay stored.
    for (const qint64 id : std::as_const(session.storedLinkageIds)) {
        const bool kept = std::any_of(session.linkages.cbegin(), session.linkages.cend(),
                                      [id](const Linkage &linkage) { return linkage.id == id; });
        if (kept) {
            continue;
        }
        query.prepare(QStringLiteral("DELETE FROM linkages WHERE id = ? AND session_id = ?"));
        query.addBindValue(id);
        query.addBindValue(session.id);
        if (!m_database->run(query) || (m_fanout != nullptr && !m_fanout->forgetChannels(channelPrefix(id)))) {
            return false;
        }
    }
    for (Linkage &linkage : session.linkages) {
        // The order matches the first seven placeholders of both statements below. The tokens are
        // sealed before they reach the database.
        const QVariantList values{relayText(linkage.teamId),
                                  relayText(linkage.teamName),
                                  relayText(linkage.slackUserId),
                                  relayText(linkage.displayName),
                                  QVariant(m_secrets.seal(linkage.accessToken.toUtf8())),
                                  QVariant(m_secrets.seal(linkage.botToken.toUtf8())),
                                  relayText(linkage.botUserId)};
        // Id 0 marks a linkage that isn't stored yet. RETURNING hands back the id the database
        // gave it, which the channel and membership rows below need.
        if (linkage.id == 0) {
            query.prepare(QStringLiteral("INSERT INTO linkages (team_id, team_name, slack_user_id, display_name, "
                                         "access_token, bot_token, bot_user_id, session_id) VALUES (?, ?, ?, ?, ?, ?, "
                                         "?, ?) RETURNING id"));
        } else {
            query.prepare(QStringLiteral("UPDATE linkages SET team_id = ?, team_name = ?, slack_user_id = ?, "
                                         "display_name = ?, access_token = ?, bot_token = ?, bot_user_id = ? WHERE "
                                         "session_id = ? AND id = ?"));
        }
        for (const QVariant &value : values) {
            query.addBindValue(value);
        }
        // Both statements take the session id after the seven values, so the binding can be
        // shared. The update adds the linkage id last, and its condition on the session keeps it
        // from touching another session's linkage.
        query.addBindValue(session.id);
        if (linkage.id != 0) {
            query.addBindValue(linkage.id);
        }
        if (!m_database->run(query)) {
            return false;
        }
        if (linkage.id == 0) {
            if (!query.next()) {
                return false;
            }
            linkage.id = query.value(0).toLongLong();
        }
        // Channels and memberships are deleted and inserted anew instead of compared. The
        // surrounding transaction is what keeps the gap in between from becoming permanent if a
        // step fails.
        query.prepare(QStringLiteral("DELETE FROM linkage_channels WHERE linkage_id = ?"));
        query.addBindValue(linkage.id);
        bool ok = m_database->run(query);
        for (auto channel = linkage.channels.cbegin(); ok && channel != linkage.channels.cend(); ++channel) {
            query.prepare(
                QStringLiteral("INSERT INTO linkage_channels (linkage_id, channel_id, name) VALUES (?, ?, ?)"));
            query.addBindValue(linkage.id);
            query.addBindValue(channel.key());
            query.addBindValue(relayText(channel.value()));
            ok = m_database->run(query);
        }
        query.prepare(QStringLiteral("DELETE FROM memberships WHERE linkage_id = ?"));
        query.addBindValue(linkage.id);
        ok = ok && m_database->run(query);
        // A channel listed twice is written once, at its first place, and positions count what was
        // written. C1, C2, C1, C3 become C1 at 0, C2 at 1 and C3 at 2.
        QList<QString> written;
        for (const QString &channelId : std::as_const(linkage.memberships)) {
            if (!ok || written.contains(channelId)) {
                continue;
            }
            query.prepare(
                QStringLiteral("INSERT INTO memberships (linkage_id, channel_id, position) VALUES (?, ?, ?)"));
            query.addBindValue(linkage.id);
            query.addBindValue(channelId);
            query.addBindValue(static_cast<qint64>(written.size()));
            ok = m_database->run(query);
            written << channelId;
        }
        if (!ok) {
            return false;
        }
    }
    // Now includes the ids of new linkages, so the next comparison starts from what this write
    // leaves stored.
    session.storedLinkageIds.clear();
    for (const Linkage &linkage : std::as_const(session.linkages)) {
        session.storedLinkageIds << linkage.id;
    }
    return true;
}

// Searches the copies in memory and doesn't touch the database. The keys are compared through
// sameSecret() because they are derived from tokens.
RelayStore::Session *RelayStore::cached(const QString &key)
{
    for (Session &session : m_sessions) {
        if (RelaySecrets::sameSecret(session.key.toLatin1(), key.toLatin1())) {
            return &session;
        }
    }
    return nullptr;
}

// Overwrites an existing copy in place, so a pointer to the session stays usable and sees the new
// contents. Pointers to its linkages don't survive this. If the new session has no token, the
// known one is carried over, as the database could not supply it.
RelayStore::Session &RelayStore::keep(Session session)
{
    if (Session *existing = cached(session.key)) {
        if (session.token.isEmpty()) {
            session.token = existing->token;
        }
        *existing = std::move(session);
        return *existing;
    }
    m_sessions.push_back(std::move(session));
    return m_sessions.back();
}

RelayStore::Session *RelayStore::session(const QString &token)
{
    return token.isEmpty() ? nullptr : sessionWithKey(keyOf(token));
}

// A copy in memory is returned without asking the database, so it may lag behind a change made by
// another instance until reload() or edit() reads the session again.
RelayStore::Session *RelayStore::sessionWithKey(const QString &key)
{
    if (key.isEmpty()) {
        return nullptr;
    }
    if (Session *found = cached(key)) {
        return found;
    }
    return fresh(key);
}

// Reads the session again and replaces the copy. If the database has no such session, the copy is
// dropped and earlier pointers to it become invalid. If the database can't be asked, the present
// copy stays.
RelayStore::Session *RelayStore::fresh(const QString &key)
{
    if (m_database == nullptr || !m_database->problem().isEmpty()) {
        return cached(key);
    }
    Session session;
    switch (read(key, session, false)) {
    case Read::Found:
        return &keep(std::move(session));
    case Read::Missing:
        m_sessions.remove_if([&key](const Session &s) { return s.key == key; });
        return nullptr;
    case Read::Failed:
        break;
    }
    return cached(key); // the database is away for now: the copy is the best answer
}

// Used for its effect on the copy in memory, so the pointer is not needed.
void RelayStore::reload(const QString &key)
{
    fresh(key);
}

// Lists the sessions held in memory. The pointers lead into the store and are good until the
// session is removed.
QList<RelayStore::Session *> RelayStore::sessions()
{
    QList<Session *> all;
    for (Session &session : m_sessions) {
        all << &session;
    }
    return all;
}

// Creates a session for the given token, or for a random one if it is empty. With a database, the
// session is kept in memory after the commit, and a null result means that nothing was stored.
// There is no fallback to a session in memory alone, which other instances would not know.
RelayStore::Session *RelayStore::createSession(const QString &token, const QString &userAgent)
{
    Session session;
    session.token = token.isEmpty() ? QString::fromLatin1(RelaySecrets::randomToken()) : token;
    session.key = keyOf(session.token);
    session.userAgent = userAgent;
    if (m_database == nullptr) {
        session.id = m_nextSessionId++;
        return &keep(std::move(session));
    }
    if (!m_database->problem().isEmpty() || !m_database->beginOutboxTransaction()) {
        return nullptr;
    }
    QSqlQuery query(m_database->connection());
    query.prepare(QStringLiteral("INSERT INTO sessions (token_hash, user_agent) VALUES (?, ?) RETURNING id"));
    query.addBindValue(session.key);
    query.addBindValue(relayText(userAgent));
    if (!m_database->run(query) || !query.next()) {
        m_database->rollback();
        return nullptr;
    }
    session.id = query.value(0).toLongLong();
    // Closes the RETURNING result before the commit, so that no statement is left open on the
    // connection.
    query.finish();
    // The notice is stored before the commit, so it stands or falls with the session's row. The
    // same order is used for removing and editing.
    if ((m_fanout != nullptr && !m_fanout->storeSessionChange(session.key)) || !m_database->commit()) {
        m_database->rollback();
        return nullptr;
    }
    return &keep(std::move(session));
}

// Returns true when the session was there and is gone now. False covers an unknown key as well as
// a failed database, so the caller can't tell these apart by the result.
bool RelayStore::removeSessionWithKey(const QString &key)
{
    Session *existing = cached(key);
    if (m_database == nullptr) {
        const bool found = existing != nullptr;
        m_sessions.remove_if([&key](const Session &s) { return s.key == key; });
        return found;
    }
    if (!m_database->problem().isEmpty() || !m_database->beginOutboxTransaction()) {
        return false;
    }
    Session stored;
    // The session is read under the lock to get the linkage ids as they are stored now. The copy
    // in memory might lack a linkage that another instance has added.
    const Read found = read(key, stored, true);
    bool ok = found == Read::Found;
    for (const qint64 id : std::as_const(stored.storedLinkageIds)) {
        ok = ok && (m_fanout == nullptr || m_fanout->forgetChannels(channelPrefix(id)));
    }
    QSqlQuery query(m_database->connection());
    if (ok) {
        // Linkages, their channels and memberships go with the session.
        for (const char *statement :
             {"DELETE FROM memberships WHERE linkage_id IN (SELECT id FROM linkages WHERE session_id = ?)",
              "DELETE FROM linkage_channels WHERE linkage_id IN (SELECT id FROM linkages WHERE session_id = ?)",
              "DELETE FROM linkages WHERE session_id = ?", "DELETE FROM sessions WHERE id = ?"}) {
            query.prepare(QString::fromLatin1(statement));
            query.addBindValue(stored.id);
            ok = ok && m_database->run(query);
        }
    }
    ok = ok && (m_fanout == nullptr || m_fanout->storeSessionChange(key));
    if (!ok || !m_database->commit()) {
        m_database->rollback();
        // The database knows that the session is gone, so the copy goes too, although nothing was
        // removed by this call. After a failure of another kind the copy stays.
        if (found == Read::Missing) {
            m_sessions.remove_if([&key](const Session &s) { return s.key == key; });
        }
        return false;
    }
    m_sessions.remove_if([&key](const Session &s) { return s.key == key; });
    return true;
}

// The way to change a stored session. The change function works on what the database holds now,
// not on the copy in memory, so changes from other instances aren't lost. It may run and still not
// be kept if the write or the commit fails, so its side effects should not be relied on until this
// returns true.
bool RelayStore::edit(const QString &key, const std::function<void(Session &)> &change)
{
    if (m_database == nullptr) {
        Session *session = cached(key);
        if (session == nullptr) {
            return false;
        }
        change(*session);
        // Plays the database's part when there is none: linkages with id 0 get the next free
        // number.
        for (Linkage &linkage : session->linkages) {
            if (linkage.id == 0) {
                linkage.id = m_nextLinkageId++;
            }
        }
        return true;
    }
    if (!m_database->problem().isEmpty() || !m_database->beginOutboxTransaction()) {
        return false;
    }
    Session current;
    const Read found = read(key, current, true);
    if (found != Read::Found) {
        m_database->rollback();
        if (found == Read::Missing) {
            m_sessions.remove_if([&key](const Session &s) { return s.key == key; });
        }
        return false;
    }
    // The stored row has no token, so the known one is filled in before the change function sees
    // the session.
    if (const Session *copy = cached(key)) {
        current.token = copy->token;
    }
    change(current);
    // Write, notice and commit run in this order, and the first failure skips the rest and rolls
    // back. The copy in memory is replaced after that, so it doesn't show a change that was not
    // stored.
    if (!write(current) || (m_fanout != nullptr && !m_fanout->storeSessionChange(key)) || !m_database->commit()) {
        m_database->rollback();
        return false;
    }
    keep(std::move(current));
    return true;
}

// The id is set to 0 so that the linkage is inserted as new, whatever id it came with. It is
// appended, so the last linkage of the refreshed copy is the new one. The pointer is good until
// the session's copy is replaced or its list changes.
RelayStore::Linkage *RelayStore::addLinkage(const QString &key, Linkage added)
{
    added.id = 0;
    const bool stored = edit(key, [&added](Session &session) { session.linkages.append(added); });
    Session *session = stored ? cached(key) : nullptr;
    if (session == nullptr || session->linkages.isEmpty()) {
        return nullptr;
    }
    return &session->linkages.last();
}

// Searches this session alone, so an id that belongs to another session gives null. Callers rely
// on this when the id comes from a request.
RelayStore::Linkage *RelayStore::linkage(Session &session, qint64 id)
{
    for (Linkage &linkage : session.linkages) {
        if (linkage.id == id) {
            return &linkage;
        }
    }
    return nullptr;
}
