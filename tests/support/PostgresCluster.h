#pragma once

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

// A private PostgreSQL cluster for tests: Debian's initdb and pg_ctl in a temporary folder, trust
// authentication on 127.0.0.1 only, on a free port, with one database for the test. PostgreSQL
// refuses to run as root, so when the tests are root the cluster belongs to "nobody" and every
// PostgreSQL program runs as that user (setpriv). Stopped when destroyed.
class PostgresCluster
{
public:
    PostgresCluster();
    ~PostgresCluster();
    PostgresCluster(const PostgresCluster &) = delete;
    PostgresCluster &operator=(const PostgresCluster &) = delete;

    // Creates the cluster and its database on the first call, starts the server and waits until it
    // accepts connections; false with `error` filled otherwise. After stop() or killHard() it starts
    // the same cluster again on the same port.
    bool start(QString *error);
    // A fast shutdown (pg_ctl stop -m fast): open connections are ended.
    void stop();
    // Kills the server and every backend at once, as a crash would, and waits until they are gone.
    void killHard();
    bool isRunning() const { return m_pid > 0; }

    static QString host() { return QStringLiteral("127.0.0.1"); }
    static QString userName() { return QStringLiteral("quillfen"); }
    static QString databaseName() { return QStringLiteral("quillfen_test"); }
    quint16 port() const { return m_port; }
    // The server's process (the postmaster), 0 when it is not running.
    qint64 serverPid() const { return m_pid; }
    // postgresql://quillfen@127.0.0.1:<port>/quillfen_test
    QUrl url() const;
    // A QPSQL connection to the test database under `connectionName`, not yet opened.
    QSqlDatabase addDatabase(const QString &connectionName) const;
    // What initdb, pg_ctl and the server wrote, for failure messages.
    QByteArray log() const;

private:
    bool initialise(QString *error);
    bool launch(QString *error);
    bool waitForConnections(QString *error);
    qint64 pidFromFile() const;
    // Runs a PostgreSQL program from the server's binaries, as the cluster's owner.
    bool run(const QString &program, const QStringList &arguments, QString *error);
    QString dataDir() const { return m_dir.filePath(QStringLiteral("data")); }
    QString logFile() const { return m_dir.filePath(QStringLiteral("server.log")); }

    QTemporaryDir m_dir;
    QString m_binDir;
    QByteArray m_output; // initdb's and pg_ctl's
    quint16 m_port = 0;
    qint64 m_pid = 0;
    bool m_created = false;
};
