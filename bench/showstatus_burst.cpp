// A script sends 50 ShowStatus calls over D-Bus within 100 ms. Measures the longest time the GUI
// thread spends on any one event while the burst is handled, and checks that every text appears.
// Needs a session bus and a display (or QT_QPA_PLATFORM=offscreen):
//
//   dbus-run-session -- env QT_QPA_PLATFORM=offscreen showstatus_burst
#include "OverlayWindow.h"
#include "OverlayWindowController.h"
#include "ScriptingService.h"
#include "SettingsEnvironment.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHash>
#include <QQuickWindow>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// Times every event the GUI thread delivers.
class TimedApplication : public QGuiApplication
{
public:
    using QGuiApplication::QGuiApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (QThread::currentThread() != thread()) {
            return QGuiApplication::notify(receiver, event);
        }
        ++m_depth;
        // Read before delivery: a deferred delete takes the receiver with it.
        const char *receiverClass = receiver->metaObject()->className();
        const int type = event->type();
        QElapsedTimer timer;
        timer.start();
        const bool result = QGuiApplication::notify(receiver, event);
        const qint64 elapsed = timer.nsecsElapsed();
        --m_depth;
        if (m_depth == 0 && measuring) {
            const QString what = QStringLiteral("event %1 to %2").arg(type).arg(QString::fromLatin1(receiverClass));
            longestByKind[what] = std::max(longestByKind.value(what), elapsed);
            longestNs = std::max(longestNs, elapsed);
            if (elapsed > 4'000'000) {
                ++overFourMs[what];
            }
            ++events;
        }
        return result;
    }

    bool measuring = false;
    qint64 longestNs = 0;
    qint64 events = 0;
    QHash<QString, qint64> longestByKind;
    QHash<QString, int> overFourMs;

private:
    int m_depth = 0;
};

} // namespace

int main(int argc, char **argv)
{
    // QT_QUICK_BACKEND=software measures the software scene graph, which renders on the GUI thread.
    if (qEnvironmentVariable("QT_QUICK_BACKEND") == QLatin1String("software")) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
    TimedApplication app(argc, argv);

    SettingsEnvironment environment;
    SettingManager &settings = environment.settings;
    StreamController &streams = environment.streams;
    NotificationCenter &center = environment.center;
    // Small enough that 50 simultaneous drops have a band each on a 1080-pixel screen.
    settings.setFont(QFont(QStringLiteral("DejaVu Sans"), 14));
    OverlayWindowController overlay(settings, streams, center, Clock::system());
    overlay.showWindow();
    ScriptingService scripting(
        streams, [&overlay] { return overlay.statuses(); }, [&overlay] { return overlay.isWindowVisible(); });
    const QString serviceName = QStringLiteral("org.quillfen.QuillfenBurst%1").arg(QCoreApplication::applicationPid());
    if (scripting.registerOn(QDBusConnection::sessionBus(), serviceName) !=
        ScriptingService::Registration::Registered) {
        std::fprintf(stderr, "no session bus\n");
        return 1;
    }

    int handled = 0;
    QObject::connect(&overlay, &OverlayWindowController::statusHandled, &app, [&] { ++handled; });
    QObject counter;
    int appeared = 0;
    center.addObserver(&counter, SettingNotification::RainDropAppeared, [&](const Notification &) { ++appeared; });

    constexpr int Burst = 50;
    // The script: its own connection on its own thread, 50 calls within 100 ms.
    QThread *script = QThread::create([serviceName] {
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("script"));
        for (int i = 0; i < Burst; ++i) {
            QDBusMessage call = QDBusMessage::createMethodCall(
                serviceName, ScriptingService::ObjectPath, ScriptingService::ServiceName, QStringLiteral("ShowStatus"));
            call << QStringLiteral("<b>burst</b> message number %1 with <i>some</i> formatting").arg(i) << QString();
            bus.asyncCall(call);
            QThread::msleep(2);
        }
    });

    // The window's first frame is not part of the burst.
    {
        QEventLoop shown;
        QObject::connect(overlay.window(), &QQuickWindow::frameSwapped, &shown, &QEventLoop::quit);
        QTimer::singleShot(2000, &shown, &QEventLoop::quit);
        shown.exec();
    }

    QElapsedTimer wall;
    app.measuring = true;
    wall.start();
    script->start();
    QTimer deadline;
    QObject::connect(&deadline, &QTimer::timeout, &app, [&] { QCoreApplication::exit(1); });
    deadline.start(20000);
    QObject::connect(&overlay, &OverlayWindowController::statusHandled, &app, [&] {
        if (handled == Burst) {
            QTimer::singleShot(200, &app, [] { QCoreApplication::exit(0); }); // a few frames more
        }
    });
    const int status = QCoreApplication::exec();
    app.measuring = false;
    script->wait();
    delete script;

    std::printf("burst: %d calls, %d handled, %d drops appeared, %.1f ms until all were handled\n", Burst, handled,
                appeared, static_cast<double>(wall.nsecsElapsed()) / 1e6);
    std::printf("longest single GUI-thread event while handling the burst: %.3f ms over %lld events\n",
                static_cast<double>(app.longestNs) / 1e6, static_cast<long long>(app.events));
    // Per kind of event, longest first: the scene graph's frames (events to the window and the
    // render loop's timer) against our own work (D-Bus calls, deliveries, placement).
    QList<std::pair<qint64, QString>> kinds;
    for (auto it = app.longestByKind.cbegin(); it != app.longestByKind.cend(); ++it) {
        kinds.append({it.value(), it.key()});
    }
    std::sort(kinds.begin(), kinds.end(), std::greater<>());
    for (const auto &[ns, what] : kinds.mid(0, 8)) {
        std::printf("  %8.3f ms  %s (%d over 4 ms)\n", static_cast<double>(ns) / 1e6, qPrintable(what),
                    app.overFourMs.value(what));
    }
    return status == 0 && appeared == Burst ? 0 : 1;
}
