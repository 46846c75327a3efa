#include "RelayStore.h"

#include <QFile>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

Q_LOGGING_CATEGORY(lcRelayStore, "quillfen.relay.store")

namespace {

constexpr int SchemaVersion = 1;

const char *const Schema[] = {
    "CREATE TABLE sessions (id INTEGER PRIMARY KEY, token_hash TEXT NOT NULL UNIQUE, user_agent TEXT NOT NULL)",
    "CREATE TABLE linkages (id INTEGER PRIMARY KEY, session_id INTEGER NOT NULL REFERENCES sessions(id) "
    "ON DELETE CASCADE, team_id TEXT NOT NULL, team_name TEXT NOT NULL, slack_user_id TEXT NOT NULL, "
    "display_name TEXT NOT NULL, access_token BLOB NOT NULL, bot_token BLOB NOT NULL, bot_user_id TEXT NOT NULL)",
    "CREATE TABLE linkage_channels (linkage_id INTEGER NOT NULL REFERENCES linkages(id) ON DELETE CASCADE, "
    "channel_id TEXT NOT NULL, name TEXT NOT NULL, PRIMARY KEY (linkage_id, channel_id))",
    "CREATE TABLE memberships (linkage_id INTEGER NOT NULL REFERENCES linkages(id) ON DELETE CASCADE, "
    "channel_id TEXT NOT NULL, position INTEGER NOT NULL, PRIMARY KEY (linkage_id, channel_id))",
};

bool run(QSqlQuery &query, const QString &statement)
{
    if (!query.exec(statement)) {
        qCWarning(lcRelayStore).noquote() << "database:" << query.lastError().text();
        return false;
    }
    return true;
}

// A text column's value: Qt binds a null string as NULL, and the columns want text.
QVariant text(const QString &value)
{
    return value.isNull() ? QVariant(QStringLiteral("")) : QVariant(value);
}

bool execute(QSqlQuery &query)
{
    if (!query.exec()) {
        qCWarning(lcRelayStore).noquote() << "database:" << query.lastError().text();
        return false;
    }
    return true;
}

} // namespace

RelayStore::RelayStore(QString path, RelaySecrets secrets) : m_path(std::move(path)), m_secrets(std::move(secrets))
{
    if (!m_path.isEmpty() && open()) {
        load();
    }
}

RelayStore::~RelayStore()
{
    if (!m_connectionName.isEmpty()) {
        QSqlDatabase::database(m_connectionName, false).close();
        QSqlDatabase::removeDatabase(m_connectionName);
    }
}

QString RelayStore::keyOf(const QString &token)
{
    return QString::fromLatin1(RelaySecrets::tokenHash(token.toUtf8()));
}

bool RelayStore::open()
{
    // The database holds sealed tokens and session hashes: readable by the relay's user only. SQLite
    // gives its journal the database file's permissions.
    if (!QFile::exists(m_path)) {
        QFile file(m_path);
        if (!file.open(QIODevice::WriteOnly) ||
            !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            m_problem = QStringLiteral("%1: %2").arg(m_path, file.errorString());
            return false;
        }
    }
    m_connectionName = QStringLiteral("relay-store-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    db.setDatabaseName(m_path);
    if (!db.open()) {
        m_problem = QStringLiteral("%1: %2").arg(m_path, db.lastError().text());
        return false;
    }
    QSqlQuery query(db);
    run(query, QStringLiteral("PRAGMA foreign_keys = ON"));
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
        m_problem = QStringLiteral("%1: not a database (%2)").arg(m_path, query.lastError().text());
        return false;
    }
    const int version = query.value(0).toInt();
    if (version > SchemaVersion) {
        m_problem = QStringLiteral("%1: made by a newer relay (schema %2, this one knows %3)")
                        .arg(m_path)
                        .arg(version)
                        .arg(SchemaVersion);
        return false;
    }
    if (version == 0) {
        db.transaction();
        for (const char *statement : Schema) {
            if (!run(query, QString::fromLatin1(statement))) {
                db.rollback();
                m_problem = QStringLiteral("%1: cannot create the tables").arg(m_path);
                return false;
            }
        }
        run(query, QStringLiteral("PRAGMA user_version = %1").arg(SchemaVersion));
        db.commit();
    }
    return true;
}

void RelayStore::load()
{
    QSqlDatabase db = QSqlDatabase::database(m_connectionName);
    QSqlQuery sessions(db);
    sessions.exec(QStringLiteral("SELECT id, token_hash, user_agent FROM sessions ORDER BY id"));
    while (sessions.next()) {
        Session session;
        session.id = sessions.value(0).toLongLong();
        session.key = sessions.value(1).toString();
        session.userAgent = sessions.value(2).toString();
        m_nextSessionId = std::max(m_nextSessionId, session.id + 1);
        m_sessions.push_back(session);
    }
    QSqlQuery linkages(db);
    linkages.exec(QStringLiteral("SELECT id, session_id, team_id, team_name, slack_user_id, display_name, "
                                 "access_token, bot_token, bot_user_id FROM linkages ORDER BY id"));
    int unreadable = 0;
    while (linkages.next()) {
        Linkage linkage;
        linkage.id = linkages.value(0).toLongLong();
        const qint64 sessionId = linkages.value(1).toLongLong();
        linkage.teamId = linkages.value(2).toString();
        linkage.teamName = linkages.value(3).toString();
        linkage.slackUserId = linkages.value(4).toString();
        linkage.displayName = linkages.value(5).toString();
        linkage.botUserId = linkages.value(8).toString();
        const std::optional<QByteArray> access = m_secrets.open(linkages.value(6).toByteArray());
        const std::optional<QByteArray> bot = m_secrets.open(linkages.value(7).toByteArray());
        m_nextLinkageId = std::max(m_nextLinkageId, linkage.id + 1);
        if (!access || !bot) {
            // Sealed with another key: the workspace has to be signed in again.
            ++unreadable;
            continue;
        }
        linkage.accessToken = QString::fromUtf8(*access);
        linkage.botToken = QString::fromUtf8(*bot);
        QSqlQuery channels(db);
        channels.prepare(QStringLiteral("SELECT channel_id, name FROM linkage_channels WHERE linkage_id = ?"));
        channels.addBindValue(linkage.id);
        channels.exec();
        while (channels.next()) {
            linkage.channels.insert(channels.value(0).toString(), channels.value(1).toString());
        }
        QSqlQuery memberships(db);
        memberships.prepare(
            QStringLiteral("SELECT channel_id FROM memberships WHERE linkage_id = ? ORDER BY position"));
        memberships.addBindValue(linkage.id);
        memberships.exec();
        while (memberships.next()) {
            linkage.memberships << memberships.value(0).toString();
        }
        for (Session &session : m_sessions) {
            if (session.id == sessionId) {
                session.linkages << linkage;
            }
        }
    }
    if (unreadable > 0) {
        qCWarning(lcRelayStore) << unreadable << "linkage(s) were sealed with another key and are left out";
    }
}

RelayStore::Session *RelayStore::session(const QString &token)
{
    return token.isEmpty() ? nullptr : sessionWithKey(keyOf(token));
}

RelayStore::Session *RelayStore::sessionWithKey(const QString &key)
{
    for (Session &session : m_sessions) {
        if (RelaySecrets::sameSecret(session.key.toLatin1(), key.toLatin1())) {
            return &session;
        }
    }
    return nullptr;
}

QList<RelayStore::Session *> RelayStore::sessions()
{
    QList<Session *> all;
    for (Session &session : m_sessions) {
        all << &session;
    }
    return all;
}

RelayStore::Session &RelayStore::createSession(const QString &token, const QString &userAgent)
{
    Session session;
    session.id = m_nextSessionId++;
    session.token = token.isEmpty() ? QString::fromLatin1(RelaySecrets::randomToken()) : token;
    session.key = keyOf(session.token);
    session.userAgent = userAgent;
    m_sessions.push_back(session);
    save();
    return m_sessions.back();
}

bool RelayStore::removeSession(const QString &token)
{
    return removeSessionWithKey(keyOf(token));
}

bool RelayStore::removeSessionWithKey(const QString &key)
{
    const auto removed = m_sessions.remove_if([&](const Session &session) { return session.key == key; });
    save();
    return removed > 0;
}

RelayStore::Linkage &RelayStore::addLinkage(Session &session, Linkage linkage)
{
    linkage.id = m_nextLinkageId++;
    session.linkages.append(std::move(linkage));
    save();
    return session.linkages.last();
}

RelayStore::Linkage *RelayStore::linkage(Session &session, qint64 id)
{
    for (Linkage &linkage : session.linkages) {
        if (linkage.id == id) {
            return &linkage;
        }
    }
    return nullptr;
}

QString RelayStore::channelName(const Linkage &linkage, const QString &channelId)
{
    return QStringLiteral("slack:%1:%2:%3").arg(linkage.id).arg(linkage.teamId, channelId);
}

void RelayStore::save()
{
    if (m_connectionName.isEmpty() || !m_problem.isEmpty()) {
        return;
    }
    QSqlDatabase db = QSqlDatabase::database(m_connectionName);
    // One transaction: a crash leaves the previous state, never half of the new one.
    db.transaction();
    QSqlQuery query(db);
    bool ok = run(query, QStringLiteral("DELETE FROM sessions"));
    for (const Session &session : m_sessions) {
        query.prepare(QStringLiteral("INSERT INTO sessions (id, token_hash, user_agent) VALUES (?, ?, ?)"));
        query.addBindValue(session.id);
        query.addBindValue(session.key);
        query.addBindValue(text(session.userAgent));
        ok = ok && execute(query);
        for (const Linkage &linkage : session.linkages) {
            query.prepare(QStringLiteral(
                "INSERT INTO linkages (id, session_id, team_id, team_name, slack_user_id, "
                "display_name, access_token, bot_token, bot_user_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
            for (const QVariant &value :
                 {QVariant(linkage.id), QVariant(session.id), text(linkage.teamId), text(linkage.teamName),
                  text(linkage.slackUserId), text(linkage.displayName),
                  QVariant(m_secrets.seal(linkage.accessToken.toUtf8())),
                  QVariant(m_secrets.seal(linkage.botToken.toUtf8())), text(linkage.botUserId)}) {
                query.addBindValue(value);
            }
            ok = ok && execute(query);
            for (auto channel = linkage.channels.cbegin(); channel != linkage.channels.cend(); ++channel) {
                query.prepare(QStringLiteral(
                    "INSERT OR IGNORE INTO linkage_channels (linkage_id, channel_id, name) VALUES (?, ?, ?)"));
                query.addBindValue(linkage.id);
                query.addBindValue(channel.key());
                query.addBindValue(text(channel.value()));
                ok = ok && execute(query);
            }
            for (qsizetype i = 0; i < linkage.memberships.size(); ++i) {
                query.prepare(QStringLiteral(
                    "INSERT OR IGNORE INTO memberships (linkage_id, channel_id, position) VALUES (?, ?, ?)"));
                query.addBindValue(linkage.id);
                query.addBindValue(linkage.memberships.at(i));
                query.addBindValue(static_cast<qint64>(i));
                ok = ok && execute(query);
            }
        }
    }
    if (ok) {
        db.commit();
    } else {
        qCWarning(lcRelayStore) << "database: the change was not stored";
        db.rollback();
    }
}
