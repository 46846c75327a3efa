#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <memory>

class QDBusPendingCall;

// Whether the desktop session is locked or its screen saver runs, as the desktop tells it: the
// screen-saver services on the session bus and the session's lock hint on the system bus. Any one
// of them saying so counts; a service that goes away stops counting. Main thread.
class ScreenLock : public QObject
{
    Q_OBJECT
public:
    // Watches the given buses; either may be disconnected (that source then never reports a lock).
    ScreenLock(const QDBusConnection &sessionBus, const QDBusConnection &systemBus, QObject *parent = nullptr);
    ~ScreenLock() override;

    // Watches the desktop's own session and system buses.
    static std::unique_ptr<ScreenLock> forDesktop(QObject *parent = nullptr);

    bool isLocked() const { return m_locked; }

Q_SIGNALS:
    void lockedChanged(bool locked);

private Q_SLOTS:
    void freedesktopActiveChanged(bool active);
    void gnomeActiveChanged(bool active);
    void sessionPropertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated);

private:
    enum Source
    {
        FreedesktopSaver = 1,
        GnomeSaver = 2,
        SessionLockHint = 4,
    };

    void setSource(Source source, bool active);
    void querySaver(Source source);
    void findSession();
    void querySessionLock();
    template<typename Handler>
    void whenAnswered(const QDBusPendingCall &call, Handler handler);

    QDBusConnection m_sessionBus;
    QDBusConnection m_systemBus;
    QString m_sessionPath; // the login manager's object of our session, once known
    int m_sources = 0;     // the Source values that report a lock
    bool m_locked = false;
};
