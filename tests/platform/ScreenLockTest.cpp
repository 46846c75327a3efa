#include "ScreenLock.h"

#include "PrivateSessionBus.h"
#include "ScreenLockStandIns.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Two buses of the test's own, one in the session bus's place and one in the system bus's.
class ScreenLockTest : public ::testing::Test
{
protected:
    ScreenLockTest()
    {
        sessionBus = connect(session, QStringLiteral("lock-session"));
        systemBus = connect(system, QStringLiteral("lock-system"));
    }
    ~ScreenLockTest() override
    {
        for (const QString &name : std::as_const(connections)) {
            QDBusConnection::disconnectFromBus(name);
        }
    }

    QDBusConnection connect(const PrivateSessionBus &bus, const QString &name)
    {
        connections << name;
        return QDBusConnection::connectToBus(bus.address(), name);
    }
    // A connection that owns `service` and exports `object` at `path` on `bus`.
    QDBusConnection publish(const PrivateSessionBus &bus, const QString &service, const QString &path, QObject *object)
    {
        QDBusConnection connection = connect(bus, service + QString::number(connections.size()));
        EXPECT_TRUE(connection.registerObject(path, object,
                                              QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                                  QDBusConnection::ExportAllProperties));
        EXPECT_TRUE(connection.registerService(service));
        return connection;
    }
    // Waits until the lock reads `locked`, which it reports asynchronously.
    static bool becomes(const ScreenLock &lock, bool locked)
    {
        return QTest::qWaitFor([&] { return lock.isLocked() == locked; }, 5000);
    }

    PrivateSessionBus session{PrivateSessionBus::Activation::None};
    PrivateSessionBus system{PrivateSessionBus::Activation::None};
    QDBusConnection sessionBus{QString()};
    QDBusConnection systemBus{QString()};
    QStringList connections;
};

TEST_F(ScreenLockTest, FollowsTheFreedesktopScreenSaverAsItComesAndGoes)
{
    ASSERT_TRUE(sessionBus.isConnected());
    ScreenLock lock(sessionBus, systemBus);
    QSignalSpy changes(&lock, &ScreenLock::lockedChanged);
    FreedesktopSaverStandIn saver;
    QDBusConnection owner = publish(session, QStringLiteral("org.freedesktop.ScreenSaver"),
                                    QStringLiteral("/org/freedesktop/ScreenSaver"), &saver);
    // Give the new owner's answer time to arrive: it says "not active".
    QTest::qWait(200);
    EXPECT_FALSE(lock.isLocked());

    saver.setActive(true);
    EXPECT_TRUE(becomes(lock, true));
    saver.setActive(false);
    EXPECT_TRUE(becomes(lock, false));

    // A screen saver that leaves while active no longer holds the screen locked.
    saver.setActive(true);
    ASSERT_TRUE(becomes(lock, true));
    owner.unregisterService(QStringLiteral("org.freedesktop.ScreenSaver"));
    EXPECT_TRUE(becomes(lock, false));
    EXPECT_EQ(changes.size(), 4);
}

TEST_F(ScreenLockTest, AScreenSaverAlreadyActiveAtStartLocks)
{
    GnomeSaverStandIn saver;
    saver.setActive(true);
    publish(session, QStringLiteral("org.gnome.ScreenSaver"), QStringLiteral("/org/gnome/ScreenSaver"), &saver);
    ScreenLock lock(sessionBus, systemBus);
    EXPECT_TRUE(becomes(lock, true));
    saver.setActive(false);
    EXPECT_TRUE(becomes(lock, false));
}

TEST_F(ScreenLockTest, FollowsTheLoginSessionsLockHint)
{
    LoginManagerStandIn manager;
    QDBusConnection login =
        publish(system, QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"), &manager);
    LoginSessionStandIn session(login);
    ASSERT_TRUE(login.registerObject(LoginSessionStandIn::Path, &session, QDBusConnection::ExportAllProperties));
    ScreenLock lock(sessionBus, systemBus);
    QTest::qWait(200);
    EXPECT_FALSE(lock.isLocked());

    session.setLockedHint(true);
    EXPECT_TRUE(becomes(lock, true));
    session.setLockedHint(false);
    EXPECT_TRUE(becomes(lock, false));
}

TEST_F(ScreenLockTest, NoDesktopServicesMeansUnlocked)
{
    ScreenLock lock(sessionBus, QDBusConnection(QString()));
    QTest::qWait(200);
    EXPECT_FALSE(lock.isLocked());
}

} // namespace
