#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QVariantMap>

// Stand-ins for the desktop services that tell whether the screen is locked, each registered on a
// bus of the test's own through a connection of its own (so it can leave the bus as a whole).

// The screen saver of the freedesktop and GNOME interfaces: GetActive and ActiveChanged.
class FreedesktopSaverStandIn : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    void setActive(bool active)
    {
        m_active = active;
        Q_EMIT ActiveChanged(active);
    }
public Q_SLOTS:
    bool GetActive() const { return m_active; }
Q_SIGNALS:
    void ActiveChanged(bool active);

private:
    bool m_active = false;
};

class GnomeSaverStandIn : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.ScreenSaver")
public:
    void setActive(bool active)
    {
        m_active = active;
        Q_EMIT ActiveChanged(active);
    }
public Q_SLOTS:
    bool GetActive() const { return m_active; }
Q_SIGNALS:
    void ActiveChanged(bool active);

private:
    bool m_active = false;
};

// The login manager's session object: its lock hint, announced with PropertiesChanged.
class LoginSessionStandIn : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
    Q_PROPERTY(bool LockedHint READ lockedHint)
public:
    static inline const QString Path = QStringLiteral("/org/freedesktop/login1/session/_37");

    explicit LoginSessionStandIn(QDBusConnection connection) : m_connection(std::move(connection)) {}
    bool lockedHint() const { return m_locked; }
    void setLockedHint(bool locked)
    {
        m_locked = locked;
        QDBusMessage signal = QDBusMessage::createSignal(Path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                         QStringLiteral("PropertiesChanged"));
        signal << QStringLiteral("org.freedesktop.login1.Session")
               << QVariantMap{{QStringLiteral("LockedHint"), locked}} << QStringList();
        m_connection.send(signal);
    }

private:
    QDBusConnection m_connection;
    bool m_locked = false;
};

// The login manager: every session asked for is the one above.
class LoginManagerStandIn : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public Q_SLOTS:
    QDBusObjectPath GetSession(const QString & /*id*/) const { return QDBusObjectPath(LoginSessionStandIn::Path); }
    QDBusObjectPath GetSessionByPID(uint /*pid*/) const { return QDBusObjectPath(LoginSessionStandIn::Path); }
};
