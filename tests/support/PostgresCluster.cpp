#include "PostgresCluster.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString driver = QStringLiteral("QPSQL");

// A port nothing listens on right now: bound once, then released for the server to take.
quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) {
        return 0;
    }
    return probe.serverPort();
}

// The server programs of the installed PostgreSQL: where pg_config says, else the newest of
// Debian's per-version folders.
QString findBinDir()
{
    QStringList candidates;
    QProcess pgConfig;
    pgConfig.start(QStringLiteral("pg_config"), {QStringLiteral("--bindir")});
    if (pgConfig.waitForFinished(10000) && pgConfig.exitStatus() == QProcess::NormalExit && pgConfig.exitCode() == 0) {
        candidates.append(QString::fromLocal8Bit(pgConfig.readAllStandardOutput()).trimmed());
    }
    const QDir versions(QStringLiteral("/usr/lib/postgresql"));
    QStringList names = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCollator numeric;
    numeric.setNumericMode(true);
    std::sort(names.begin(), names.end(), [&](const QString &a, const QString &b) { return numeric(b, a); });
    for (const QString &name : names) {
        candidates.append(versions.filePath(name + QStringLiteral("/bin")));
    }
    for (const QString &dir : candidates) {
        if (QFileInfo(dir + QStringLiteral("/initdb")).isExecutable() &&
            QFileInfo(dir + QStringLiteral("/pg_ctl")).isExecutable()) {
            return dir;
        }
    }
    return {};
}

// Who the cluster belongs to: ourselves, or "nobody" when we are root.
struct Owner
{
    bool switchUser = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

bool clusterOwner(Owner *owner, QString *error)
{
    if (::geteuid() != 0) {
        *owner = Owner{false, ::geteuid(), ::getegid()};
        return true;
    }
    const passwd *nobody = ::getpwnam("nobody");
    if (nobody == nullptr) {
        *error = QStringLiteral("running as root, and there is no user \"nobody\" to run PostgreSQL as");
        return false;
    }
    *owner = Owner{true, nobody->pw_uid, nobody->pw_gid};
    return true;
}

struct ProcessState
{
    char state = 0;
    qint64 parent = 0;
};

// From /proc/<pid>/stat, "pid (comm) state ppid …", where the command may hold spaces and
// parentheses; a state 0 when there is no such process.
ProcessState processState(const QString &pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 2 || fields[0].isEmpty()) {
        return {};
    }
    return {fields[0].at(0), fields[1].toLongLong()};
}

// Zombies hold nothing, and the server's are reaped by whoever adopted it, maybe late.
bool live(const ProcessState &process)
{
    return process.state != 0 && process.state != 'Z' && process.state != 'X';
}

bool processAlive(qint64 pid)
{
    return pid > 0 && live(processState(QString::number(pid)));
}

// The server's backends and helpers: each in a session of its own, so its process group is only the
// server itself.
QList<qint64> childrenOf(qint64 parent)
{
    QList<qint64> children;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs);
    for (const QString &pid : pids) {
        const ProcessState process = processState(pid);
        if (process.parent == parent && live(process)) {
            children.append(pid.toLongLong());
        }
    }
    return children;
}

} // namespace

PostgresCluster::PostgresCluster() = default;

PostgresCluster::~PostgresCluster()
{
    stop();
}

QUrl PostgresCluster::url() const
{
    QUrl url;
    url.setScheme(QStringLiteral("postgresql"));
    url.setUserName(userName());
    url.setHost(host());
    url.setPort(m_port);
    url.setPath(QLatin1Char('/') + databaseName());
    return url;
}

QSqlDatabase PostgresCluster::addDatabase(const QString &connectionName) const
{
    QSqlDatabase database = QSqlDatabase::addDatabase(driver, connectionName);
    database.setHostName(host());
    database.setPort(m_port);
    database.setUserName(userName());
    database.setDatabaseName(databaseName());
    return database;
}

QByteArray PostgresCluster::log() const
{
    QByteArray log = m_output;
    QFile server(logFile());
    if (server.open(QIODevice::ReadOnly)) {
        log += "--- server.log\n" + server.readAll();
    }
    return log;
}

bool PostgresCluster::start(QString *error)
{
    if (isRunning()) {
        return true;
    }
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        *error = QStringLiteral("Qt's PostgreSQL driver QPSQL is not installed (libqt6sql6-psql)");
        return false;
    }
    if (!m_created && !initialise(error)) {
        return false;
    }
    return launch(error) && waitForConnections(error);
}

bool PostgresCluster::initialise(QString *error)
{
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    m_binDir = findBinDir();
    if (m_binDir.isEmpty()) {
        *error = QStringLiteral("PostgreSQL's initdb and pg_ctl are not installed (Debian package postgresql)");
        return false;
    }
    Owner owner;
    if (!clusterOwner(&owner, error)) {
        return false;
    }
    // The folder holds the data, the socket and the log: its owner's alone.
    const QByteArray path = QFile::encodeName(m_dir.path());
    if ((owner.switchUser && ::chown(path.constData(), owner.uid, owner.gid) != 0) ||
        ::chmod(path.constData(), 0700) != 0) {
        *error = QStringLiteral("cannot hand %1 to the cluster's owner").arg(m_dir.path());
        return false;
    }
    // The options go through pg_ctl's shell.
    if (m_dir.path().contains(QLatin1Char('\''))) {
        *error = QStringLiteral("the temporary folder's path holds a quote: %1").arg(m_dir.path());
        return false;
    }
    if (!run(QStringLiteral("initdb"),
             {QStringLiteral("-D"), dataDir(), QStringLiteral("-U"), userName(), QStringLiteral("-E"),
              QStringLiteral("UTF8"), QStringLiteral("--locale=C.UTF-8"), QStringLiteral("--auth-local=trust"),
              QStringLiteral("--auth-host=trust"), QStringLiteral("--no-sync"), QStringLiteral("--no-instructions")},
             error)) {
        return false;
    }
    return true;
}

bool PostgresCluster::launch(QString *error)
{
    // A fresh cluster takes another port when the one chosen was taken meanwhile; a restart keeps
    // its port, which its clients know.
    const int attempts = m_created ? 1 : 3;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (!m_created) {
            m_port = freePort();
            if (m_port == 0) {
                *error = QStringLiteral("no free port");
                return false;
            }
        }
        const QString options =
            QStringLiteral("-p %1 -k '%2' -c listen_addresses=%3 -c fsync=off").arg(m_port).arg(m_dir.path(), host());
        const qsizetype logged = log().size();
        if (run(QStringLiteral("pg_ctl"),
                {QStringLiteral("start"), QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"),
                 QStringLiteral("-D"), dataDir(), QStringLiteral("-l"), logFile(), QStringLiteral("-o"), options},
                error)) {
            break;
        }
        // A server pg_ctl gave up waiting for may still be running: it must not outlive us.
        if (const qint64 pid = pidFromFile(); processAlive(pid)) {
            m_pid = pid;
            killHard();
        }
        if (attempt + 1 == attempts || !log().mid(logged).contains("could not bind")) {
            *error += QStringLiteral("\n") + QString::fromUtf8(log());
            return false;
        }
    }
    m_pid = pidFromFile();
    if (!processAlive(m_pid)) {
        m_pid = 0;
        *error = QStringLiteral("the server started without a postmaster.pid");
        return false;
    }
    return true;
}

qint64 PostgresCluster::pidFromFile() const
{
    QFile pidFile(dataDir() + QStringLiteral("/postmaster.pid"));
    if (!pidFile.open(QIODevice::ReadOnly)) {
        return 0;
    }
    return pidFile.readLine().trimmed().toLongLong();
}

bool PostgresCluster::waitForConnections(QString *error)
{
    const QString name = QStringLiteral("quillfen-postgres-cluster-%1").arg(reinterpret_cast<quintptr>(this));
    bool ready = false;
    {
        // pg_ctl reports the server ready; the driver's own connection is what the tests need.
        QSqlDatabase database = addDatabase(name);
        database.setDatabaseName(QStringLiteral("postgres"));
        ready = QTest::qWaitFor([&] { return database.open() || !processAlive(m_pid); }, 30000) && database.isOpen();
        if (!ready) {
            *error = QStringLiteral("the server accepts no connection: ") + database.lastError().text() +
                     QLatin1Char('\n') + QString::fromUtf8(log());
        } else if (!m_created) {
            QSqlQuery query(database);
            ready = query.exec(QStringLiteral("CREATE DATABASE ") + databaseName());
            if (!ready) {
                *error = QStringLiteral("cannot create the database: ") + query.lastError().text();
            }
        }
        database.close();
    }
    QSqlDatabase::removeDatabase(name);
    m_created = m_created || ready;
    return ready;
}

void PostgresCluster::stop()
{
    if (!isRunning()) {
        return;
    }
    QString error;
    if (!run(QStringLiteral("pg_ctl"),
             {QStringLiteral("stop"), QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("-w"),
              QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-D"), dataDir()},
             &error)) {
        qWarning("pg_ctl stop failed, killing the cluster: %s", qPrintable(error));
        killHard();
        return;
    }
    m_pid = 0;
}

void PostgresCluster::killHard()
{
    if (!isRunning()) {
        return;
    }
    // Stopped first, the server starts no further process while its children are gathered; then
    // all of them die at once, as in a crash.
    ::kill(static_cast<pid_t>(m_pid), SIGSTOP);
    QList<qint64> processes = childrenOf(m_pid);
    processes.prepend(m_pid);
    for (const qint64 pid : std::as_const(processes)) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    if (!QTest::qWaitFor([&] { return std::none_of(processes.begin(), processes.end(), processAlive); }, 30000)) {
        qWarning("PostgreSQL processes of server %lld outlive SIGKILL", m_pid);
    } else {
        // The server's lock files name its process, which stays "alive" to a restarted server as
        // long as it is an unreaped zombie (and its number may go to another process later).
        QFile::remove(dataDir() + QStringLiteral("/postmaster.pid"));
        QFile::remove(m_dir.filePath(QStringLiteral(".s.PGSQL.%1.lock").arg(m_port)));
    }
    m_pid = 0;
}

bool PostgresCluster::run(const QString &program, const QStringList &arguments, QString *error)
{
    Owner owner;
    if (!clusterOwner(&owner, error)) {
        return false;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The caller's PG* settings (host, port, service files) must not redirect our programs.
    const QStringList keys = environment.keys();
    for (const QString &key : keys) {
        if (key.startsWith(QLatin1String("PG"))) {
            environment.remove(key);
        }
    }
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(m_dir.path());
    const QString path = m_binDir + QLatin1Char('/') + program;
    if (owner.switchUser) {
        process.start(QStringLiteral("setpriv"),
                      QStringList{QStringLiteral("--reuid=%1").arg(owner.uid),
                                  QStringLiteral("--regid=%1").arg(owner.gid), QStringLiteral("--clear-groups"), path} +
                          arguments);
    } else {
        process.start(path, arguments);
    }
    const bool finished = process.waitForStarted(10000) && process.waitForFinished(120000);
    const QByteArray output = process.readAll();
    m_output += "$ " + program.toUtf8() + ' ' + arguments.join(QLatin1Char(' ')).toUtf8() + '\n' + output;
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = QStringLiteral("%1 failed: %2%3")
                     .arg(program, process.errorString(), QLatin1Char('\n') + QString::fromUtf8(output));
        if (!finished) {
            process.kill();
            process.waitForFinished(5000);
        }
        return false;
    }
    return true;
}
