#include "RelayDatabase.h"

#include <QFile>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>
#include <QVariant>

Q_LOGGING_CATEGORY(lcRelayDatabase, "quillfen.relay.database")

namespace {

// The migrations, in order: migration N brings the schema from version N-1 to N. "%ID" is an
// automatically numbered key, "%INT" a 64-bit integer and "%BLOB" bytes in the engine's dialect.
const QList<QStringList> &migrations()
{
    static const QList<QStringList> all{
        {
            QStringLiteral("CREATE TABLE sessions (id %ID, token_hash TEXT NOT NULL UNIQUE, user_agent TEXT NOT NULL)"),
            QStringLiteral("CREATE TABLE linkages (id %ID, session_id %INT NOT NULL REFERENCES sessions(id) "
                           "ON DELETE CASCADE, team_id TEXT NOT NULL, team_name TEXT NOT NULL, slack_user_id TEXT "
                           "NOT NULL, display_name TEXT NOT NULL, access_token %BLOB NOT NULL, bot_token %BLOB NOT "
                           "NULL, bot_user_id TEXT NOT NULL)"),
            QStringLiteral("CREATE TABLE linkage_channels (linkage_id %INT NOT NULL REFERENCES linkages(id) ON "
                           "DELETE CASCADE, channel_id TEXT NOT NULL, name TEXT NOT NULL, PRIMARY KEY (linkage_id, "
                           "channel_id))"),
            QStringLiteral("CREATE TABLE memberships (linkage_id %INT NOT NULL REFERENCES linkages(id) ON DELETE "
                           "CASCADE, channel_id TEXT NOT NULL, position %INT NOT NULL, PRIMARY KEY (linkage_id, "
                           "channel_id))"),
        },
        {
            // Each real-time channel's epoch and latest offset, the changes every instance follows
            // (publications stay as the channels' history), and the Slack events already taken.
            QStringLiteral("CREATE TABLE channel_positions (channel TEXT PRIMARY KEY, epoch TEXT NOT NULL, "
                           "top_offset %INT NOT NULL)"),
            QStringLiteral("CREATE TABLE outbox (id %ID, origin TEXT NOT NULL, kind TEXT NOT NULL, session_key "
                           "TEXT NOT NULL, channel TEXT NOT NULL, pub_offset %INT NOT NULL, data %BLOB NOT NULL, "
                           "code %INT NOT NULL, created_at %INT NOT NULL)"),
            QStringLiteral("CREATE INDEX outbox_history ON outbox (channel, pub_offset)"),
            QStringLiteral("CREATE TABLE slack_events_seen (event_id TEXT PRIMARY KEY, seen_at %INT NOT NULL)"),
        },
    };
    return all;
}

QString dialect(QString statement, RelayDatabase::Engine engine)
{
    const bool postgres = engine == RelayDatabase::Engine::PostgreSQL;
    statement.replace(QLatin1String("%ID"),
                      postgres ? QLatin1String("BIGSERIAL PRIMARY KEY") : QLatin1String("INTEGER PRIMARY KEY"));
    statement.replace(QLatin1String("%INT"), postgres ? QLatin1String("BIGINT") : QLatin1String("INTEGER"));
    statement.replace(QLatin1String("%BLOB"), postgres ? QLatin1String("BYTEA") : QLatin1String("BLOB"));
    return statement;
}

// Advisory lock keys: one for migrating, one for the outbox's order.
constexpr qint64 MigrationLock = 0x7175696c6c01;
constexpr qint64 OutboxLock = 0x7175696c6c02;

} // namespace

QVariant relayText(const QString &value)
{
    return value.isNull() ? QVariant(QStringLiteral("")) : QVariant(value);
}

std::variant<RelayDatabase::Location, QString> RelayDatabase::Location::parse(const QString &url)
{
    Location location;
    if (url.startsWith(QLatin1String("sqlite://"))) {
        location.path = url.mid(9);
        if (location.path.isEmpty()) {
            return QStringLiteral("is not sqlite:///path/to/relay.db");
        }
        return location;
    }
    if (!url.contains(QLatin1String("://"))) {
        if (url.isEmpty()) {
            return QStringLiteral("is empty");
        }
        location.path = url;
        return location;
    }
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme();
    if (!parsed.isValid() || (scheme != QLatin1String("postgresql") && scheme != QLatin1String("postgres"))) {
        return QStringLiteral("is neither sqlite:///path nor postgresql://user@host/database");
    }
    location.engine = Engine::PostgreSQL;
    location.host = parsed.host();
    location.port = parsed.port(5432);
    location.user = parsed.userName(QUrl::FullyDecoded);
    location.password = parsed.password(QUrl::FullyDecoded);
    location.database = parsed.path().mid(1);
    if (location.host.isEmpty() || location.database.isEmpty() || location.database.contains(QLatin1Char('/'))) {
        return QStringLiteral("wants a host and a database: postgresql://user@host/database");
    }
    // Only libpq's connection keys that change how the connection is made; nothing that runs code.
    static const QStringList allowed{QStringLiteral("sslmode"),         QStringLiteral("sslrootcert"),
                                     QStringLiteral("sslcert"),         QStringLiteral("sslkey"),
                                     QStringLiteral("connect_timeout"), QStringLiteral("application_name")};
    QStringList options;
    for (const auto &[key, value] : QUrlQuery(parsed).queryItems(QUrl::FullyDecoded)) {
        if (!allowed.contains(key) || value.contains(QLatin1Char(';'))) {
            return QStringLiteral("has a query item the relay does not take: %1").arg(key);
        }
        options << key + QLatin1Char('=') + value;
    }
    location.connectOptions = options.join(QLatin1Char(';'));
    return location;
}

QString RelayDatabase::Location::display() const
{
    if (engine == Engine::SQLite) {
        return path;
    }
    return QStringLiteral("postgresql://%1@%2:%3/%4").arg(user, host).arg(port).arg(database);
}

QString RelayDatabase::describe() const
{
    if (!m_problem.isEmpty()) {
        return m_problem;
    }
    if (m_version < schemaVersion()) {
        return QStringLiteral("%1: schema %2, this relay migrates it to %3 (at start, or with --migrate)")
            .arg(m_location.display())
            .arg(m_version)
            .arg(schemaVersion());
    }
    if (m_versionFound < m_version) {
        return QStringLiteral("%1: schema migrated from %2 to %3")
            .arg(m_location.display())
            .arg(m_versionFound)
            .arg(m_version);
    }
    return QStringLiteral("%1: schema %2, up to date").arg(m_location.display()).arg(m_version);
}

int RelayDatabase::schemaVersion()
{
    return static_cast<int>(migrations().size());
}

RelayDatabase::RelayDatabase(Location location, bool migrate) : m_location(std::move(location))
{
    if (!open()) {
        return;
    }
    QSqlQuery query(connection());
    if (m_location.engine == Engine::SQLite) {
        run(query, QStringLiteral("PRAGMA foreign_keys = ON"));
        // One writer, readers beside it, and a commit that waits for the disk only at checkpoints:
        // every forwarded message is a commit.
        run(query, QStringLiteral("PRAGMA journal_mode = WAL"));
        run(query, QStringLiteral("PRAGMA synchronous = NORMAL"));
    }
    this->migrate(query, migrate);
}

RelayDatabase::~RelayDatabase()
{
    if (!m_connectionName.isEmpty()) {
        QSqlDatabase::database(m_connectionName, false).close();
        QSqlDatabase::removeDatabase(m_connectionName);
    }
}

bool RelayDatabase::open()
{
    const bool postgres = m_location.engine == Engine::PostgreSQL;
    const QString driver = postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        m_problem = QStringLiteral("%1: Qt's %2 driver is not installed").arg(m_location.display(), driver);
        return false;
    }
    if (!postgres && !QFile::exists(m_location.path)) {
        // The database holds sealed tokens and session hashes: readable by the relay's user only.
        // SQLite gives its journal the database file's permissions.
        QFile file(m_location.path);
        if (!file.open(QIODevice::WriteOnly) ||
            !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            m_problem = QStringLiteral("%1: %2").arg(m_location.path, file.errorString());
            return false;
        }
    }
    m_connectionName = QStringLiteral("relay-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const std::optional<QSqlDatabase> db = openAnother(m_connectionName, &m_problem);
    if (!db) {
        m_connectionName.clear();
        return false;
    }
    return true;
}

std::optional<QSqlDatabase> RelayDatabase::openAnother(const QString &purpose, QString *problem) const
{
    const bool postgres = m_location.engine == Engine::PostgreSQL;
    const QString name = purpose == m_connectionName
                             ? purpose
                             : purpose + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QSqlDatabase db = QSqlDatabase::addDatabase(postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), name);
    if (postgres) {
        db.setHostName(m_location.host);
        db.setPort(m_location.port);
        db.setUserName(m_location.user);
        db.setPassword(m_location.password);
        db.setDatabaseName(m_location.database);
        db.setConnectOptions(m_location.connectOptions);
    } else {
        db.setDatabaseName(m_location.path);
    }
    if (!db.open()) {
        // Never the password: the driver's text names the host and the reason only.
        if (problem != nullptr) {
            *problem = QStringLiteral("%1: %2").arg(m_location.display(), db.lastError().text().trimmed());
        }
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        return std::nullopt;
    }
    return db;
}

QSqlDatabase RelayDatabase::connection() const
{
    return QSqlDatabase::database(m_connectionName, false);
}

bool RelayDatabase::available()
{
    reopenIfLost();
    return m_problem.isEmpty() && !m_lost;
}

void RelayDatabase::reopenIfLost()
{
    if (!m_lost) {
        return;
    }
    QSqlDatabase db = connection();
    db.close();
    if (db.open()) {
        qCInfo(lcRelayDatabase).noquote() << "connected to" << m_location.display() << "again";
        m_lost = false;
    }
}

bool RelayDatabase::run(QSqlQuery &query, const QString &statement)
{
    reopenIfLost();
    if (!query.exec(statement)) {
        noteFailure(query);
        return false;
    }
    return true;
}

bool RelayDatabase::run(QSqlQuery &query)
{
    if (!query.exec()) {
        noteFailure(query);
        return false;
    }
    return true;
}

void RelayDatabase::noteFailure(const QSqlQuery &query)
{
    qCWarning(lcRelayDatabase).noquote() << "database:" << query.lastError().text();
    // A statement the server refused leaves the connection usable; a lost one is opened again.
    if (query.lastError().type() == QSqlError::ConnectionError ||
        (m_location.engine == Engine::PostgreSQL && !connection().isOpen())) {
        m_lost = true;
    }
}

bool RelayDatabase::beginOutboxTransaction()
{
    reopenIfLost();
    QSqlDatabase db = connection();
    if (!db.transaction()) {
        m_lost = true;
        return false;
    }
    if (m_location.engine == Engine::PostgreSQL) {
        QSqlQuery query(db);
        if (!run(query, QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(OutboxLock))) {
            db.rollback();
            return false;
        }
    }
    return true;
}

bool RelayDatabase::commit()
{
    QSqlDatabase db = connection();
    if (!db.commit()) {
        qCWarning(lcRelayDatabase).noquote() << "database: the change was not stored:" << db.lastError().text();
        m_lost = db.lastError().type() == QSqlError::ConnectionError || m_lost;
        db.rollback();
        return false;
    }
    return true;
}

void RelayDatabase::rollback()
{
    connection().rollback();
}

int RelayDatabase::readVersion(QSqlQuery &query)
{
    if (m_location.engine == Engine::SQLite) {
        if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
            return -1;
        }
        return query.value(0).toInt();
    }
    // Asked first, so that the server logs no notice about a table that is already there.
    if (!run(query, QStringLiteral("SELECT to_regclass('relay_schema') IS NOT NULL")) || !query.next()) {
        return -1;
    }
    if (!query.value(0).toBool() &&
        !run(query, QStringLiteral("CREATE TABLE relay_schema (version INTEGER NOT NULL)"))) {
        return -1;
    }
    if (!run(query, QStringLiteral("SELECT COALESCE(MAX(version), 0) FROM relay_schema")) || !query.next()) {
        return -1;
    }
    return query.value(0).toInt();
}

bool RelayDatabase::writeVersion(QSqlQuery &query, int version)
{
    if (m_location.engine == Engine::SQLite) {
        return run(query, QStringLiteral("PRAGMA user_version = %1").arg(version));
    }
    return run(query, QStringLiteral("DELETE FROM relay_schema")) &&
           run(query, QStringLiteral("INSERT INTO relay_schema (version) VALUES (%1)").arg(version));
}

bool RelayDatabase::migrate(QSqlQuery &query, bool allowed)
{
    const bool postgres = m_location.engine == Engine::PostgreSQL;
    if (postgres && !run(query, QStringLiteral("SELECT pg_advisory_lock(%1)").arg(MigrationLock))) {
        m_problem = QStringLiteral("%1: cannot take the migration lock").arg(m_location.display());
        return false;
    }
    const auto unlock = qScopeGuard([&] {
        if (postgres) {
            run(query, QStringLiteral("SELECT pg_advisory_unlock(%1)").arg(MigrationLock));
        }
    });
    m_versionFound = readVersion(query);
    m_version = m_versionFound;
    if (m_versionFound < 0) {
        m_problem = QStringLiteral("%1: not a database (%2)").arg(m_location.display(), query.lastError().text());
        return false;
    }
    if (m_versionFound > schemaVersion()) {
        m_problem = QStringLiteral("%1: made by a newer relay (schema %2, this one knows %3)")
                        .arg(m_location.display())
                        .arg(m_versionFound)
                        .arg(schemaVersion());
        return false;
    }
    if (!allowed) {
        return true; // needsMigration() tells
    }
    QSqlDatabase db = connection();
    for (int version = m_versionFound + 1; version <= schemaVersion(); ++version) {
        // One transaction per migration: a failed one leaves the schema at the version before it.
        db.transaction();
        bool ok = true;
        for (const QString &statement : migrations().at(version - 1)) {
            ok = ok && run(query, dialect(statement, m_location.engine));
        }
        ok = ok && writeVersion(query, version);
        if (!ok || !db.commit()) {
            db.rollback();
            m_problem =
                QStringLiteral("%1: migrating the schema to version %2 failed").arg(m_location.display()).arg(version);
            return false;
        }
        qCInfo(lcRelayDatabase).noquote() << "database schema migrated to version" << version;
        m_version = version;
    }
    return true;
}
