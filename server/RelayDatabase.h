#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

class QSqlQuery;

// Where the relay keeps its records, and the connection to it: an SQLite file for one relay
// process, or a PostgreSQL database that several relay instances share. Opening applies the
// schema's migrations (one after the other, each with its version, under a lock so that instances
// starting together do not race). Lives on the thread that opened it.
class RelayDatabase
{
public:
    enum class Engine
    {
        SQLite,
        PostgreSQL,
    };
    struct Location
    {
        Engine engine = Engine::SQLite;
        QString path; // SQLite
        QString host; // PostgreSQL
        int port = 5432;
        QString user;
        QString password;
        QString database;
        QString connectOptions; // libpq's "key=value;…" from the URL's query

        // "sqlite:///path", "postgresql://user[:password]@host[:port]/db[?sslmode=…]", or a plain
        // file path (SQLite); the line that says what is wrong otherwise.
        static std::variant<Location, QString> parse(const QString &url);
        // The location without its password, for messages.
        QString display() const;
    };

    // The schema version this relay knows.
    static int schemaVersion();

    // Opens the database, making an SQLite file readable by its owner only, and brings its schema
    // up to date unless `migrate` is false.
    explicit RelayDatabase(Location location, bool migrate = true);
    ~RelayDatabase();
    RelayDatabase(const RelayDatabase &) = delete;
    RelayDatabase &operator=(const RelayDatabase &) = delete;

    const Location &location() const { return m_location; }
    Engine engine() const { return m_location.engine; }
    // Why the database cannot be used; empty when it can.
    QString problem() const { return m_problem; }
    // The schema version found before this opening migrated it, and the version now.
    int versionFound() const { return m_versionFound; }
    int version() const { return m_version; }
    bool needsMigration() const { return m_problem.isEmpty() && m_version < schemaVersion(); }
    bool usable() const { return m_problem.isEmpty() && m_version == schemaVersion(); }
    // What the schema's state says, in a line for operators.
    QString describe() const;

    // Whether the database answers now (a lost connection is tried again first).
    bool available();

    QSqlDatabase connection() const;
    // A further connection to the same database (PostgreSQL notifications want one of their own).
    std::optional<QSqlDatabase> openAnother(const QString &purpose, QString *problem = nullptr) const;

    // Runs `statement` (or a prepared query); a failure is logged and answered false. A lost
    // connection is opened again for the next statement.
    bool run(QSqlQuery &query, const QString &statement);
    bool run(QSqlQuery &query);

    // A write transaction that changes what other instances follow (the outbox): taken in the
    // same order by every instance, so that the rows they follow are committed in the order of
    // their IDs.
    bool beginOutboxTransaction();
    bool commit();
    void rollback();

private:
    bool open();
    bool migrate(QSqlQuery &query, bool allowed);
    int readVersion(QSqlQuery &query);
    bool writeVersion(QSqlQuery &query, int version);
    void reopenIfLost();
    void noteFailure(const QSqlQuery &query);

    const Location m_location;
    QString m_connectionName;
    QString m_problem;
    int m_versionFound = 0;
    int m_version = 0;
    bool m_lost = false;
};

// A text column's value: Qt binds a null string as NULL, and the columns want text.
QVariant relayText(const QString &value);
