#include "ManualClock.h"
#include "NotificationCenter.h"
#include "SettingManager.h"
#include "StreamController.h"
#include "UserDefaults.h"
#include "VovudAppDelegate.h"

#include <QAction>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>

namespace {

class StreamedAccount : public Account
{
public:
    QString identifier() const override { return QStringLiteral("one"); }
    QString kind() const override { return QStringLiteral("TestKind"); }
};

TEST(AppTest, LaunchStartsTheStreamingAccountsAndBuildsTheTrayMenu)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    defaults.setValue(QStringLiteral("streamingAccountIds"), QStringList{QStringLiteral("one")});
    AccountKindRegistry registry;
    int opened = 0;
    AccountKind kind;
    kind.name = QStringLiteral("TestKind");
    kind.wiring = StreamWiring::Irc;
    kind.allAccounts = [] { return QList<std::shared_ptr<Account>>{std::make_shared<StreamedAccount>()}; };
    kind.openStream = [&opened](const std::shared_ptr<Account> &) {
        ++opened;
        return std::make_unique<StreamHandle>();
    };
    registry.registerKind(kind);
    ManualClock clock;
    StreamController streams(registry, clock);
    NotificationCenter center;
    SettingManager settings(defaults, registry, streams, center);

    VovudAppDelegate delegate(settings, streams);
    delegate.applicationDidFinishLaunching();
    EXPECT_EQ(opened, 1);
    ASSERT_NE(delegate.trayIcon(), nullptr);
    EXPECT_FALSE(delegate.trayIcon()->icon().isNull());

    const QList<QAction *> actions = delegate.menu()->actions();
    QStringList enabled;
    QStringList disabled;
    for (QAction *action : actions) {
        if (!action->isSeparator()) {
            (action->isEnabled() ? enabled : disabled) << action->text();
        }
    }
    EXPECT_EQ(enabled, QStringList{QStringLiteral("Quit")});
    EXPECT_EQ(disabled, QStringList{QStringLiteral("Preferences…")});

    // The tray icon follows a custom application icon.
    const QImage before = delegate.trayIcon()->icon().pixmap(22, 22).toImage();
    settings.setCustomIcon(QStringLiteral("RIP2"));
    EXPECT_NE(delegate.trayIcon()->icon().pixmap(22, 22).toImage(), before);
}

TEST(AppTest, QuitMenuItemEndsTheEventLoop)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    AccountKindRegistry registry;
    ManualClock clock;
    StreamController streams(registry, clock);
    NotificationCenter center;
    SettingManager settings(defaults, registry, streams, center);
    VovudAppDelegate delegate(settings, streams);
    delegate.applicationDidFinishLaunching();

    QAction *quit = nullptr;
    for (QAction *action : delegate.menu()->actions()) {
        if (action->text() == QStringLiteral("Quit")) {
            quit = action;
        }
    }
    ASSERT_NE(quit, nullptr);
    QSignalSpy aboutToQuit(qApp, &QCoreApplication::aboutToQuit);
    QTimer::singleShot(0, quit, &QAction::trigger);
    // A watchdog so a broken Quit fails the test instead of hanging it.
    QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(aboutToQuit.count(), 1);
}

// Starts the real program in the test session and ends it as the session does at log-out.
TEST(ProgramTest, StartsQuietlyAndQuitsCleanlyOnSigterm)
{
    QProcess program;
    program.setProgram(QStringLiteral(QUILLFEN_EXECUTABLE));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QTemporaryDir home;
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    program.setProcessEnvironment(environment);
    program.start();
    ASSERT_TRUE(program.waitForStarted(10000));

    QByteArray errors;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            errors += program.readAllStandardError();
            return errors.contains("Started;");
        },
        20000))
        << errors.toStdString();

    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(10000));
    errors += program.readAllStandardError();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    // Nothing but our own information lines: no Qt warnings.
    for (const QByteArray &line : errors.split('\n')) {
        if (!line.isEmpty()) {
            EXPECT_TRUE(line.startsWith("quillfen.")) << line.toStdString();
        }
    }
}

} // namespace
