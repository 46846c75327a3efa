/*
 * Turns each registration of the Secret Service's bus name into a MayAnswerAgain notification; the
 * watcher is a child of this object and ends with it.
 */
#include "SecretServiceWatcher.h"

#include "Keychain.h"
#include "Logging.h"
#include "NotificationCenter.h"

#include <QDBusServiceWatcher>

SecretServiceWatcher::SecretServiceWatcher(const QDBusConnection &bus, NotificationCenter &center, QObject *parent)
    : QObject(parent)
    , m_watcher(new QDBusServiceWatcher(QString::fromLatin1(serviceName), bus,
                                        QDBusServiceWatcher::WatchForRegistration, this))
{
    // The center is captured by address and must outlive this object.
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, [center = &center] {
        qCInfo(lcKeychain) << "The Secret Service is on the bus";
        center->post(KeychainNotification::MayAnswerAgain);
    });
}
