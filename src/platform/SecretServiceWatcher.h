#pragma once

#include <QDBusConnection>
#include <QObject>

class NotificationCenter;
class QDBusServiceWatcher;

// Tells the program when the desktop keyring may answer again: a keyring started at log-in may
// not own its bus name yet when we start, and every look-up fails until it does. Posts
// KeychainNotification::MayAnswerAgain when the Secret Service's name gains an owner. Made and
// owned by the application delegate, on the main thread.
class SecretServiceWatcher : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *serviceName = "org.freedesktop.secrets";

    SecretServiceWatcher(const QDBusConnection &bus, NotificationCenter &center, QObject *parent = nullptr);

private:
    QDBusServiceWatcher *m_watcher;
};
