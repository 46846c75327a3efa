#include "PostgresCluster.h"

#include <QSignalSpy>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// One named QPSQL connection to the cluster's database, removed again with the object.
class Connection
{
public:
    Connection(const PostgresCluster &cluster, const QString &name)
        : m_name(name), m_database(cluster.addDatabase(name))
    {}
    ~Connection()
    {
        m_database.close();
        m_database = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    QSqlDatabase &database() { return m_database; }
    bool open() { return m_database.open(); }
    QString error() const { return m_database.lastError().text(); }

private:
    QString m_name;
    QSqlDatabase m_database;
};

// The values of `sql`'s first column, in order; `ok` false when the query fails.
QStringList column(QSqlDatabase &database, const QString &sql, bool *ok)
{
    QSqlQuery query(database);
    *ok = query.exec(sql);
    QStringList values;
    while (*ok && query.next()) {
        values.append(query.value(0).toString());
    }
    return values;
}

} // namespace

TEST(PostgresClusterTest, StoresAndReadsBackRowsOverTheDriver)
{
    PostgresCluster cluster;
    QString error;
    ASSERT_TRUE(cluster.start(&error)) << error.toStdString();
    EXPECT_EQ(cluster.url().toString(),
              QStringLiteral("postgresql://quillfen@127.0.0.1:%1/quillfen_test").arg(cluster.port()));

    Connection connection(cluster, QStringLiteral("rows"));
    ASSERT_TRUE(connection.open()) << connection.error().toStdString();
    QSqlQuery query(connection.database());
    ASSERT_TRUE(query.exec(QStringLiteral("CREATE TABLE sessions (id serial PRIMARY KEY, name text NOT NULL)")))
        << query.lastError().text().toStdString();
    const QStringList names{QStringLiteral("plain"), QStringLiteral("Grüße 🌧"),
                            QStringLiteral("it's; DROP TABLE x")};
    ASSERT_TRUE(query.prepare(QStringLiteral("INSERT INTO sessions (name) VALUES (?)")));
    for (const QString &name : names) {
        query.addBindValue(name);
        ASSERT_TRUE(query.exec()) << query.lastError().text().toStdString();
    }
    bool ok = false;
    EXPECT_EQ(column(connection.database(), QStringLiteral("SELECT name FROM sessions ORDER BY id"), &ok), names);
    EXPECT_TRUE(ok);
    EXPECT_EQ(column(connection.database(),
                     QStringLiteral("SELECT current_user || ' ' || pg_encoding_to_char(encoding) "
                                    "FROM pg_database WHERE datname = current_database()"),
                     &ok),
              QStringList{QStringLiteral("quillfen UTF8")});
}

TEST(PostgresClusterTest, NotificationsReachTheListeningConnectionWithTheirPayload)
{
    PostgresCluster cluster;
    QString error;
    ASSERT_TRUE(cluster.start(&error)) << error.toStdString();
    Connection listener(cluster, QStringLiteral("listener"));
    Connection sender(cluster, QStringLiteral("sender"));
    ASSERT_TRUE(listener.open()) << listener.error().toStdString();
    ASSERT_TRUE(sender.open()) << sender.error().toStdString();

    QSqlDriver *driver = listener.database().driver();
    ASSERT_TRUE(driver->hasFeature(QSqlDriver::EventNotifications));
    ASSERT_TRUE(driver->subscribeToNotification(QStringLiteral("relay_events")))
        << driver->lastError().text().toStdString();
    EXPECT_EQ(driver->subscribedToNotifications(), QStringList{QStringLiteral("relay_events")});
    QSignalSpy spy(driver, &QSqlDriver::notification);

    const auto notify = [](QSqlDatabase &database, const QString &channel, const QString &payload) {
        QSqlQuery query(database);
        EXPECT_TRUE(query.prepare(QStringLiteral("SELECT pg_notify(?, ?)")));
        query.addBindValue(channel);
        query.addBindValue(payload);
        EXPECT_TRUE(query.exec()) << query.lastError().text().toStdString();
    };
    notify(sender.database(), QStringLiteral("other_channel"), QStringLiteral("not for us"));
    notify(sender.database(), QStringLiteral("relay_events"), QStringLiteral("{\"linkage\":7,\"text\":\"hé\"}"));
    notify(listener.database(), QStringLiteral("relay_events"), QStringLiteral("own"));

    // They come in commit order: had the other channel's reached the listener, it would be first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return spy.size() >= 2; }, 10000)) << "notifications: " << spy.size();
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("relay_events"));
    EXPECT_EQ(spy.at(0).at(1).value<QSqlDriver::NotificationSource>(), QSqlDriver::OtherSource);
    EXPECT_EQ(spy.at(0).at(2).toString(), QStringLiteral("{\"linkage\":7,\"text\":\"hé\"}"));
    EXPECT_EQ(spy.at(1).at(1).value<QSqlDriver::NotificationSource>(), QSqlDriver::SelfSource);
    EXPECT_EQ(spy.at(1).at(2).toString(), QStringLiteral("own"));
}

TEST(PostgresClusterTest, ComesBackAfterAHardKillAndLeavesNothingRunning)
{
    auto cluster = std::make_unique<PostgresCluster>();
    QString error;
    ASSERT_TRUE(cluster->start(&error)) << error.toStdString();
    const quint16 port = cluster->port();
    {
        Connection connection(*cluster, QStringLiteral("before"));
        ASSERT_TRUE(connection.open()) << connection.error().toStdString();
        QSqlQuery query(connection.database());
        ASSERT_TRUE(query.exec(QStringLiteral("CREATE TABLE kept AS SELECT 'committed'::text AS word")))
            << query.lastError().text().toStdString();

        cluster->killHard();
        EXPECT_FALSE(cluster->isRunning());
        EXPECT_FALSE(query.exec(QStringLiteral("SELECT 1"))) << "the killed server still answers";
    }

    ASSERT_TRUE(cluster->start(&error)) << error.toStdString();
    EXPECT_EQ(cluster->port(), port);
    {
        Connection connection(*cluster, QStringLiteral("after"));
        ASSERT_TRUE(connection.open()) << connection.error().toStdString();
        bool ok = false;
        EXPECT_EQ(column(connection.database(), QStringLiteral("SELECT word FROM kept"), &ok),
                  QStringList{QStringLiteral("committed")});
        EXPECT_TRUE(ok);
    }

    cluster.reset();
    QTcpSocket socket;
    socket.connectToHost(PostgresCluster::host(), port);
    EXPECT_FALSE(socket.waitForConnected(5000)) << "something still listens on the cluster's port";
}
