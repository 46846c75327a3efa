/*
 * Folds three D-Bus sources, two screen-saver services on the session bus and the login manager's
 * lock hint on the system bus, into one locked state. Signals, query replies and changes of
 * bus-name owner all end in setSource, which keeps one bit per source in m_sources and emits
 * lockedChanged when the combined state flips. Signals tell only of changes, so each source is
 * subscribed to first and then asked for its present state. The queries are asynchronous: the
 * object starts out unlocked and learns of an existing lock once the event loop delivers the
 * replies.
 */
#include "ScreenLock.h"

#include "Logging.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

#include <unistd.h>

namespace {

const QString FreedesktopService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString FreedesktopInterface = QStringLiteral("org.freedesktop.ScreenSaver");
// Desktops publish the same object under either path; the signal may come from both.
const QString FreedesktopPaths[] = {QStringLiteral("/org/freedesktop/ScreenSaver"), QStringLiteral("/ScreenSaver")};
const QString GnomeService = QStringLiteral("org.gnome.ScreenSaver");
const QString GnomePath = QStringLiteral("/org/gnome/ScreenSaver");
const QString GnomeInterface = QStringLiteral("org.gnome.ScreenSaver");
const QString LoginService = QStringLiteral("org.freedesktop.login1");
const QString LoginPath = QStringLiteral("/org/freedesktop/login1");
const QString LoginManagerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString LoginSessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

} // namespace

ScreenLock::ScreenLock(const QDBusConnection &sessionBus, const QDBusConnection &systemBus, QObject *parent)
    : QObject(parent), m_sessionBus(sessionBus), m_systemBus(systemBus)
{
    if (m_sessionBus.isConnected()) {
        for (const QString &path : FreedesktopPaths) {
            m_sessionBus.connect(FreedesktopService, path, FreedesktopInterface, QStringLiteral("ActiveChanged"), this,
                                 SLOT(freedesktopActiveChanged(bool)));
        }
        // Connections of this kind are matched by name and signature at run time, so the slot must
        // stay a declared slot with exactly this parameter list; the compiler does not notice a
        // mismatch.
        m_sessionBus.connect(GnomeService, GnomePath, GnomeInterface, QStringLiteral("ActiveChanged"), this,
                             SLOT(gnomeActiveChanged(bool)));
        auto *savers = new QDBusServiceWatcher(this);
        savers->setConnection(m_sessionBus);
        savers->setWatchMode(QDBusServiceWatcher::WatchForOwnerChange);
        savers->setWatchedServices({FreedesktopService, GnomeService});
        connect(savers, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString &service, const QString & /*oldOwner*/, const QString &newOwner) {
                    // Only two names are watched, so whatever is not GNOME's is the freedesktop
                    // one.
                    const Source source = service == GnomeService ? GnomeSaver : FreedesktopSaver;
                    // A new owner starts from what it says; a vanished one no longer holds the lock.
                    setSource(source, false);
                    // An empty new owner means the name has left the bus and there is nobody to
                    // ask.
                    if (!newOwner.isEmpty()) {
                        querySaver(source);
                    }
                });
        querySaver(FreedesktopSaver);
        querySaver(GnomeSaver);
    }
    if (m_systemBus.isConnected()) {
        auto *login =
            new QDBusServiceWatcher(LoginService, m_systemBus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(login, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString & /*service*/, const QString & /*oldOwner*/, const QString &newOwner) {
                    // A restarted login manager may give our session another object path, so the
                    // session is looked up again and not just its hint.
                    setSource(SessionLockHint, false);
                    if (!newOwner.isEmpty()) {
                        findSession();
                    }
                });
        findSession();
    }
}

ScreenLock::~ScreenLock() = default;

std::unique_ptr<ScreenLock> ScreenLock::forDesktop(QObject *parent)
{
    return std::make_unique<ScreenLock>(QDBusConnection::sessionBus(), QDBusConnection::systemBus(), parent);
}

// The watcher is a child of this object and goes with it, so a handler that captured `this` cannot
// run after the object is destroyed.
template<typename Handler>
void ScreenLock::whenAnswered(const QDBusPendingCall &call, Handler handler)
{
    auto *watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [handler = std::move(handler)](QDBusPendingCallWatcher *w) {
                // Deleted later, not at once, because the watcher is still emitting the signal
                // that led here and the handler reads the reply from it.
                w->deleteLater();
                handler(*w);
            });
}

void ScreenLock::querySaver(Source source)
{
    const bool gnome = source == GnomeSaver;
    const QDBusMessage message = QDBusMessage::createMethodCall(
        gnome ? GnomeService : FreedesktopService, gnome ? GnomePath : FreedesktopPaths[0],
        gnome ? GnomeInterface : FreedesktopInterface, QStringLiteral("GetActive"));
    whenAnswered(m_sessionBus.asyncCall(message), [this, source](QDBusPendingCallWatcher &call) {
        const QDBusPendingReply<bool> reply = call;
        // No such service, or one that does not tell (some answer "not supported"): no lock from it.
        setSource(source, !reply.isError() && reply.value());
    });
}

void ScreenLock::findSession()
{
    // The session we run in, by its identifier when the environment names it, else by our process.
    const QByteArray sessionId = qgetenv("XDG_SESSION_ID");
    // Both methods answer with the session's object path, so one handler serves either message.
    QDBusMessage message;
    if (!sessionId.isEmpty()) {
        message = QDBusMessage::createMethodCall(LoginService, LoginPath, LoginManagerInterface,
                                                 QStringLiteral("GetSession"));
        message << QString::fromUtf8(sessionId);
    } else {
        message = QDBusMessage::createMethodCall(LoginService, LoginPath, LoginManagerInterface,
                                                 QStringLiteral("GetSessionByPID"));
        // QtDBus derives the wire type from the C++ type: the method takes an unsigned 32-bit
        // number, and a plain pid_t would be sent as a signed one and not match.
        message << static_cast<uint>(getpid());
    }
    whenAnswered(m_systemBus.asyncCall(message), [this](QDBusPendingCallWatcher &call) {
        const QDBusPendingReply<QDBusObjectPath> reply = call;
        // The hint's bit needs no clearing here: it is unset at start, and the owner-change
        // handler clears it before it searches again.
        if (reply.isError()) {
            qCDebug(lcPlatform) << "No login session to follow for the screen lock:" << reply.error().name();
            return;
        }
        const QString path = reply.value().path();
        // The same path keeps its subscription; only the value may have changed in between.
        if (path == m_sessionPath) {
            querySessionLock();
            return;
        }
        if (!m_sessionPath.isEmpty()) {
            m_systemBus.disconnect(LoginService, m_sessionPath, PropertiesInterface,
                                   QStringLiteral("PropertiesChanged"), this,
                                   SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
        }
        // Stored before the next two calls, since both the subscription and querySessionLock
        // address this path.
        m_sessionPath = path;
        m_systemBus.connect(LoginService, m_sessionPath, PropertiesInterface, QStringLiteral("PropertiesChanged"), this,
                            SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
        querySessionLock();
    });
}

// Needs m_sessionPath to be set. The generic property call wraps its answer in a variant, hence
// the two steps of unpacking; an error counts as not locked.
void ScreenLock::querySessionLock()
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(LoginService, m_sessionPath, PropertiesInterface, QStringLiteral("Get"));
    message << LoginSessionInterface << QStringLiteral("LockedHint");
    whenAnswered(m_systemBus.asyncCall(message), [this](QDBusPendingCallWatcher &call) {
        const QDBusPendingReply<QDBusVariant> reply = call;
        setSource(SessionLockHint, !reply.isError() && reply.value().variant().toBool());
    });
}

void ScreenLock::freedesktopActiveChanged(bool active)
{
    setSource(FreedesktopSaver, active);
}

void ScreenLock::gnomeActiveChanged(bool active)
{
    setSource(GnomeSaver, active);
}

void ScreenLock::sessionPropertiesChanged(const QString &interface, const QVariantMap &changed,
                                          const QStringList &invalidated)
{
    // The signal covers every interface of the session object, and a property of the same name
    // elsewhere would not be ours.
    if (interface != LoginSessionInterface) {
        return;
    }
    const auto hint = changed.constFind(QStringLiteral("LockedHint"));
    // A change arrives either with its new value or merely as a name in the invalidated list; in
    // the second case the value has to be fetched.
    if (hint != changed.constEnd()) {
        setSource(SessionLockHint, hint->toBool());
    } else if (invalidated.contains(QStringLiteral("LockedHint"))) {
        querySessionLock();
    }
}

void ScreenLock::setSource(Source source, bool active)
{
    // With the freedesktop saver and the hint both set, m_sources is 1 | 4 = 5. Clearing the saver
    // gives 5 & ~1 = 4, still locked and without a signal; clearing the hint gives 0 and emits
    // lockedChanged(false).
    m_sources = active ? (m_sources | source) : (m_sources & ~source);
    const bool locked = m_sources != 0;
    if (locked != m_locked) {
        // Set before the signal, so that a receiver calling isLocked() already sees the new state.
        m_locked = locked;
        qCInfo(lcPlatform) << (locked ? "The screen is locked" : "The screen is unlocked");
        Q_EMIT lockedChanged(locked);
    }
}
