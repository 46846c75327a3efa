// Quillfen in Wayland sessions. Under a wlroots compositor (sway, headless, with XWayland) the rain
// is a layer surface above a native Wayland window, clicks beside the drops reach that window, a
// paused drop takes its click and opens its details, and the desktop level stays below windows.
// Under GNOME's compositor (Mutter, nested in an X server of the test's own), which offers no layer
// shell, the rain stays an X11 window through XWayland and clicks beside it still pass.
// Every case runs its own compositor as an unprivileged user (sway refuses root), with a pointer
// driven through the compositor's virtual-pointer protocol. The program streams from a fake Misskey
// server with its token in the test session's keyring, so it runs on the session's bus: the cases
// run one at a time.
#include "DesktopTestSupport.h"
#include "FakeMisskeyServer.h"
#include "Keychain.h"
#include "PrivateSessionBus.h"
#include "RealInput.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>

namespace {

using DesktopTestSupport::brightPixels;
using DesktopTestSupport::shareOfColour;
using DesktopTestSupport::stop;

const QColor Steel(70, 130, 180);
const QSize Screen(1920, 1080);

// A compositor starts helpers of its own (XWayland, a bus): they run in the compositor's process
// group, which goes as a whole, and write to a log, not to the test's output, which the test
// runner waits on until every holder has closed it.
void inGroupOfItsOwn(QProcess &process, const QString &log)
{
    process.setChildProcessModifier([] { ::setsid(); });
    process.setStandardOutputFile(log);
    process.setStandardErrorFile(log, QIODevice::Append);
}

void stopGroup(QProcess &process)
{
    if (process.state() == QProcess::NotRunning) {
        return;
    }
    const auto group = static_cast<pid_t>(process.processId());
    ::kill(-group, SIGTERM);
    if (!process.waitForFinished(5000)) {
        ::kill(-group, SIGKILL);
        process.waitForFinished(5000);
    }
    ::kill(-group, SIGKILL); // helpers that outlived their compositor
}
constexpr uid_t Nobody = 65534;

// A headless sway with XWayland, for one case.
class SwaySession
{
public:
    ~SwaySession()
    {
        if (m_pointer.state() != QProcess::NotRunning) {
            m_pointer.closeWriteChannel();
            m_pointer.waitForFinished(3000);
        }
        stop(m_pointer);
        stopGroup(m_sway);
    }

    // `rules`: further lines of sway's configuration; `outputs`: side by side, from HEADLESS-1 on the left.
    void start(const QStringList &rules = {}, int outputs = 1)
    {
        m_outputs = outputs;
        ASSERT_TRUE(m_dir.isValid());
        const bool asRoot = ::geteuid() == 0;
        const QString runtime = m_dir.filePath(QStringLiteral("runtime"));
        const QString home = m_dir.filePath(QStringLiteral("home"));
        ASSERT_TRUE(QDir().mkpath(runtime) && QDir().mkpath(home));
        // The compositor runs as nobody when we are root: it must reach its folders, and only it its runtime.
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
        ::chmod(QFile::encodeName(runtime).constData(), 0700);
        if (asRoot) {
            ASSERT_EQ(::chown(QFile::encodeName(runtime).constData(), Nobody, Nobody), 0);
            ASSERT_EQ(::chown(QFile::encodeName(home).constData(), Nobody, Nobody), 0);
        }
        const QString displayFile = home + QStringLiteral("/display");
        QStringList config;
        for (int output = 0; output < outputs; ++output) {
            config.append(QStringLiteral("output HEADLESS-%1 resolution %2x%3 position %4 0")
                              .arg(output + 1)
                              .arg(Screen.width())
                              .arg(Screen.height())
                              .arg(output * Screen.width()));
        }
        config +=
            QStringList{QStringLiteral("xwayland force"), QStringLiteral("default_border none"),
                        QStringLiteral("default_floating_border none"), QStringLiteral("focus_follows_mouse no"),
                        // XWayland lets only the compositor's user in; the program and the tests may be root.
                        QStringLiteral("exec sh -c 'xhost +si:localuser:root >/dev/null 2>&1; echo \"$DISPLAY\" > %1'")
                            .arg(displayFile)};
        config += rules;
        const QString configFile = m_dir.filePath(QStringLiteral("config"));
        QFile file(configFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(config.join(QLatin1Char('\n')).toUtf8() + '\n');
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther |
                            QFileDevice::ReadGroup);

        QProcessEnvironment compositor;
        compositor.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        compositor.insert(QStringLiteral("HOME"), home);
        compositor.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        compositor.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
        compositor.insert(QStringLiteral("WLR_HEADLESS_OUTPUTS"), QString::number(outputs));
        compositor.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
        compositor.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
        m_sway.setProcessEnvironment(compositor);
        inGroupOfItsOwn(m_sway, m_dir.filePath(QStringLiteral("sway.log")));
        if (asRoot) {
            m_sway.start(QStringLiteral("setpriv"),
                         {QStringLiteral("--reuid=%1").arg(Nobody), QStringLiteral("--regid=%1").arg(Nobody),
                          QStringLiteral("--clear-groups"), QStringLiteral("sway"), QStringLiteral("-c"), configFile});
        } else {
            m_sway.start(QStringLiteral("sway"), {QStringLiteral("-c"), configFile});
        }
        ASSERT_TRUE(m_sway.waitForStarted(10000));
        QString socket;
        QByteArray display;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const QStringList sockets =
                    QDir(runtime).entryList({QStringLiteral("wayland-*")}, QDir::System | QDir::Files);
                for (const QString &name : sockets) {
                    if (!name.endsWith(QLatin1String(".lock"))) {
                        socket = name;
                    }
                }
                QFile shown(displayFile);
                if (shown.open(QIODevice::ReadOnly)) {
                    display = shown.readAll().trimmed();
                }
                return !socket.isEmpty() && !display.isEmpty();
            },
            30000))
            << "sway did not come up with XWayland (state " << m_sway.state() << ")";

        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), socket);
        environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.remove(QStringLiteral("XAUTHORITY"));

        m_pointer.setProcessEnvironment(environment);
        m_pointer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_pointer.start(QStringLiteral(QUILLFEN_VIRTUAL_POINTER),
                        {QString::number(Screen.width() * outputs), QString::number(Screen.height())});
        ASSERT_TRUE(waitForLine("ready")) << "no virtual pointer";
    }

    QByteArray run(const QString &program, const QStringList &arguments) const
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        if (!process.waitForFinished(15000) || process.exitCode() != 0) {
            return {};
        }
        return process.readAllStandardOutput();
    }

    // The first output, or the one named, in its own pixels.
    QImage screenshot(const QString &output = QStringLiteral("HEADLESS-1")) const
    {
        return QImage::fromData(run(QStringLiteral("grim"), {QStringLiteral("-o"), output, QStringLiteral("-t"),
                                                             QStringLiteral("png"), QStringLiteral("-")}),
                                "PNG");
    }

    // A command to the compositor, as a user's key binding would give it.
    bool command(const QString &line) const
    {
        const QString runtime = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
        const QStringList sockets = QDir(runtime).entryList({QStringLiteral("sway-ipc.*.sock")}, QDir::System);
        return !sockets.isEmpty() && !run(QStringLiteral("swaymsg"),
                                          {QStringLiteral("-s"), runtime + QLatin1Char('/') + sockets.first(), line})
                                          .isEmpty();
    }

    bool moveTo(QPoint at) { return pointer(QStringLiteral("move %1 %2\n").arg(at.x()).arg(at.y())); }
    bool click(QPoint at) { return pointer(QStringLiteral("click %1 %2\n").arg(at.x()).arg(at.y())); }

    // Our windows on XWayland that are mapped (the detail popover, for one).
    QByteArray visibleQuillfenWindows() const
    {
        return run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                               QStringLiteral("--class"), QStringLiteral("quillfen")})
            .trimmed();
    }

    QProcessEnvironment environment;

private:
    bool pointer(const QString &command)
    {
        m_pointer.write(command.toLatin1());
        return waitForLine("ok");
    }

    bool waitForLine(const QByteArray &line)
    {
        return QTest::qWaitFor(
            [&] {
                while (m_pointer.canReadLine()) {
                    if (m_pointer.readLine().trimmed() == line) {
                        return true;
                    }
                }
                m_pointer.waitForReadyRead(50);
                return false;
            },
            10000);
    }

    QTemporaryDir m_dir;
    int m_outputs = 1;
    QProcess m_sway;
    QProcess m_pointer;
};

// Mutter nested in an Xvfb of its own, with its XWayland: the outer X server shows what Mutter
// draws and takes the clicks a user's mouse would give.
class MutterSession
{
public:
    ~MutterSession()
    {
        stopGroup(m_mutter);
        stop(m_server);
    }

    // Mutter's output is `size`; the outer screen has room beside it for the pointer to come from.
    void start(QSize size)
    {
        ASSERT_TRUE(m_dir.isValid());
        m_size = size;
        const QString outerDisplay = DesktopTestSupport::startXvfb(m_server, size + QSize(Beside, Beside));
        ASSERT_FALSE(outerDisplay.isEmpty()) << "Xvfb did not start";
        outer = QProcessEnvironment::systemEnvironment();
        outer.insert(QStringLiteral("DISPLAY"), outerDisplay);
        outer.remove(QStringLiteral("WAYLAND_DISPLAY"));

        const QString runtime = m_dir.filePath(QStringLiteral("runtime"));
        ASSERT_TRUE(QDir().mkpath(runtime));
        ::chmod(QFile::encodeName(runtime).constData(), 0700);
        QProcessEnvironment compositor = outer;
        compositor.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        compositor.insert(QStringLiteral("HOME"), m_dir.path());
        compositor.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        // The nested compositor's one output fills the outer screen.
        compositor.insert(QStringLiteral("MUTTER_DEBUG_DUMMY_MODE_SPECS"),
                          QStringLiteral("%1x%2").arg(size.width()).arg(size.height()));
        m_mutter.setProcessEnvironment(compositor);
        inGroupOfItsOwn(m_mutter, m_dir.filePath(QStringLiteral("mutter.log")));
        m_mutter.start(QStringLiteral("dbus-run-session"), {QStringLiteral("--"), QStringLiteral("mutter"),
                                                            QStringLiteral("--nested"), QStringLiteral("--wayland")});
        ASSERT_TRUE(m_mutter.waitForStarted(10000));
        // Its XWayland is the one that reads the authority file in our runtime folder.
        QString display;
        QString authority;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const QStringList files =
                    QDir(runtime).entryList({QStringLiteral(".mutter-Xwaylandauth*")}, QDir::Hidden | QDir::Files);
                if (files.isEmpty() || !QFile::exists(runtime + QStringLiteral("/wayland-0"))) {
                    return false;
                }
                authority = runtime + QLatin1Char('/') + files.first();
                display = xwaylandDisplayReading(authority);
                return !display.isEmpty();
            },
            30000))
            << "Mutter did not come up with XWayland";
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-0"));
        environment.insert(QStringLiteral("DISPLAY"), display);
        environment.insert(QStringLiteral("XAUTHORITY"), authority);
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    }

    QImage screenshot() const
    {
        QProcess import;
        import.setProcessEnvironment(outer);
        import.start(QStringLiteral("import"),
                     {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("png:-")});
        import.waitForFinished(15000);
        return QImage::fromData(import.readAllStandardOutput(), "PNG");
    }

    void click(QPoint at) const { RealInput(outer).click(at); }
    // The pointer comes into Mutter's window from beside it, then clicks at `at`.
    void enterWith(QPoint at) const
    {
        RealInput(outer).moveTo(QPoint(m_size.width() + Beside / 2, m_size.height() + Beside / 2));
        click(at);
    }

    QProcessEnvironment outer;       // the outer X server
    QProcessEnvironment environment; // inside Mutter: its Wayland socket and its XWayland

private:
    static QString xwaylandDisplayReading(const QString &authority)
    {
        const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &pid : processes) {
            QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (!file.open(QIODevice::ReadOnly)) {
                continue;
            }
            const QList<QByteArray> arguments = file.readAll().split('\0');
            if (arguments.isEmpty() || !arguments.first().endsWith("Xwayland") ||
                !arguments.contains(QFile::encodeName(authority))) {
                continue;
            }
            for (const QByteArray &argument : arguments) {
                if (argument.startsWith(':')) {
                    return QString::fromLatin1(argument);
                }
            }
        }
        return {};
    }

    static constexpr int Beside = 100;
    QTemporaryDir m_dir;
    QSize m_size;
    QProcess m_server;
    QProcess m_mutter;
};

class WaylandSessionTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (program.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
            EXPECT_TRUE(program.waitForFinished(10000)) << "Quillfen did not quit";
            EXPECT_EQ(program.exitCode(), 0);
        }
        stop(target);
        Keychain::system().remove({.server = server.hostName(), .account = {}, .type = {}});
    }

    // A native Wayland window of one colour that reports the clicks it gets.
    void startTarget() { startTargetIn(session.environment); }
    void startTargetIn(QProcessEnvironment environment)
    {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        target.setProcessEnvironment(environment);
        target.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        target.start(QStringLiteral(QUILLFEN_CLICK_TARGET),
                     {Steel.name(), QStringLiteral("0"), QStringLiteral("0"), QString::number(Screen.width()),
                      QString::number(Screen.height())});
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                targetOutput += target.readAllStandardOutput();
                return targetOutput.contains("shown\n");
            },
            30000))
            << "the native window did not show";
    }

    int targetPresses()
    {
        targetOutput += target.readAllStandardOutput();
        return static_cast<int>(targetOutput.count("press "));
    }

    // Whether the target got `count` presses in all, within `timeoutMs`.
    bool targetGotPresses(int count, int timeoutMs)
    {
        return QTest::qWaitFor([&] { return targetPresses() >= count; }, timeoutMs);
    }

    // Quillfen with a Misskey account that streams its home timeline, whose notes have details.
    void startProgram(int windowLevel, double speed = 0.0)
    {
        ASSERT_EQ(
            Keychain::system().add({.server = server.hostName(), .account = accountId, .type = KeychainItemType::Token},
                                   server.issueToken()),
            KeychainStatus::Success);
        QJsonObject defaults = DesktopTestSupport::misskeyStreamingDefaults(server.hostName(), accountId);
        defaults.insert(QStringLiteral("windowLevel"), windowLevel);
        if (speed > 0.0) {
            defaults.insert(QStringLiteral("speed"), speed);
        }
        ASSERT_TRUE(DesktopTestSupport::writeDefaults(home.filePath(QStringLiteral("config")), defaults));
        ASSERT_TRUE(DesktopTestSupport::startQuillfen(program, QStringLiteral(QUILLFEN_EXECUTABLE), session.environment,
                                                      home.path()))
            << "Quillfen did not come up";
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                programOutput += program.readAll();
                return programOutput.contains("Overlay layer surface on");
            },
            10000))
            << programOutput.toStdString();
        EXPECT_TRUE(programOutput.contains("Overlay surface: layer shell")) << programOutput.toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !server.subscriptions(0).isEmpty(); }, 30000))
            << "the stream never subscribed";
    }

    // A note on the home timeline: it rains, and a click on its drop opens its details.
    void sendNote(const QString &id, const QString &text)
    {
        const QJsonObject rin = FakeMisskeyServer::userJson(accountId, QStringLiteral("rin"), QStringLiteral("Rin"));
        EXPECT_EQ(server.sendNote(QStringLiteral("homeTimeline"), FakeMisskeyServer::noteJson(id, text, rin)), 1);
    }

    // Waits for `minimum` pixels of text in `band` and returns the screenshot.
    QImage waitForRain(const QRect &band, qsizetype minimum = 300)
    {
        QImage shot;
        [[maybe_unused]] const bool seen = QTest::qWaitFor(
            [&] {
                shot = session.screenshot();
                return brightPixels(shot, band).size() > minimum;
            },
            20000);
        return shot;
    }

    static void keep(const QImage &shot, const QString &what)
    {
        shot.save(QDir::current().filePath(QStringLiteral("wayland-%1.png").arg(what)));
    }

    const QString accountId = QStringLiteral("9abc");
    FakeMisskeyServer server;
    QTemporaryDir home;
    SwaySession session;
    MutterSession mutter;
    QProcess target;
    QByteArray targetOutput;
    QProcess program;
    QByteArray programOutput;
};

TEST_F(WaylandSessionTest, RainOverANativeWindowPassesClicksBesideItsDropsAndTakesThemOnAPausedOne)
{
    ASSERT_NO_FATAL_FAILURE(session.start());
    ASSERT_NO_FATAL_FAILURE(startTarget());
    ASSERT_NO_FATAL_FAILURE(startProgram(1));
    for (int i = 1; i <= 3; ++i) {
        sendNote(QStringLiteral("n%1").arg(i), QStringLiteral("drizzle %1 over a native window").arg(i));
    }
    const QRect band(0, 0, Screen.width(), 300);
    const QImage shot = waitForRain(band);
    keep(shot, QStringLiteral("rain"));
    ASSERT_GT(brightPixels(shot, band).size(), 300) << "no rain on screen";
    EXPECT_GT(shareOfColour(shot, Steel, shot.rect()), 0.85);
    EXPECT_GT(shareOfColour(shot, Steel, QRect(0, 300, Screen.width(), 700)), 0.97);

    // Clicks far from any drop reach the window, every one of them.
    const QList<QPoint> away{{960, 900}, {200, 700}, {1700, 500}, {40, 1040}};
    for (int i = 0; i < away.size(); ++i) {
        ASSERT_TRUE(session.click(away.at(i)));
        EXPECT_TRUE(targetGotPresses(i + 1, 5000)) << "click " << i + 1 << " did not reach the window";
    }

    // On a drop: the pointer pauses it. A busy machine may let the drop slip away before the
    // compositor tells us of the pointer: the pointer follows it again.
    const auto paused = DesktopTestSupport::pauseADrop([&] { return session.screenshot(); },
                                                       [&](QPoint at) { session.moveTo(at); }, band);
    ASSERT_TRUE(paused.has_value()) << "no drop stayed under the pointer";
    keep(paused->second, QStringLiteral("paused"));
    const std::optional<QPoint> onDrop = paused->first;
    EXPECT_TRUE(session.visibleQuillfenWindows().isEmpty()) << "a window of ours showed before the click";

    // The click is the drop's: its details open, and the window below gets nothing.
    const int before = targetPresses();
    ASSERT_TRUE(session.click(*onDrop));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !session.visibleQuillfenWindows().isEmpty(); }, 10000))
        << "the drop's details did not open";
    EXPECT_FALSE(targetGotPresses(before + 1, 1500)) << "the click on the drop went through to the window";
    keep(session.screenshot(), QStringLiteral("details"));

    // A click beside the open details closes them, as a click beside a popup does; then clicks pass again.
    ASSERT_TRUE(session.click(away.first()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return session.visibleQuillfenWindows().isEmpty(); }, 10000))
        << "the details stayed open";
    EXPECT_EQ(targetPresses(), before) << "the click that closed the details reached the window";
    ASSERT_TRUE(session.click(away.last()));
    EXPECT_TRUE(targetGotPresses(before + 1, 5000)) << "clicks no longer reach the window";
    programOutput += program.readAll();
    EXPECT_EQ(program.state(), QProcess::Running) << programOutput.toStdString();
}

TEST_F(WaylandSessionTest, AFullScreenNativeWindowDoesNotCoverTheRain)
{
    ASSERT_NO_FATAL_FAILURE(session.start({QStringLiteral("for_window [title=\"Click target\"] fullscreen enable")}));
    ASSERT_NO_FATAL_FAILURE(startTarget());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return shareOfColour(session.screenshot(), Steel, QRect(QPoint(0, 0), Screen)) > 0.99; }, 15000))
        << "the window never filled the screen";
    ASSERT_NO_FATAL_FAILURE(startProgram(1));
    for (int i = 1; i <= 3; ++i) {
        sendNote(QStringLiteral("n%1").arg(i), QStringLiteral("downpour %1 over a full-screen window").arg(i));
    }
    const QRect band(0, 0, Screen.width(), 300);
    // The notes as well as the connection notice: more than one drop's text.
    const QImage shot = waitForRain(band, 3000);
    keep(shot, QStringLiteral("fullscreen"));
    EXPECT_GT(brightPixels(shot, band).size(), 3000) << "the full-screen window hides the rain";
    EXPECT_GT(shareOfColour(shot, Steel, QRect(0, 300, Screen.width(), 780)), 0.97);
}

TEST_F(WaylandSessionTest, DesktopLevelStaysBelowANativeWindow)
{
    const QRect window(700, 0, 1200, 400);
    ASSERT_NO_FATAL_FAILURE(session.start(
        {QStringLiteral(
             "for_window [title=\"Click target\"] floating enable, resize set %1 %2, move absolute position %3 %4")
             .arg(window.width())
             .arg(window.height())
             .arg(window.x())
             .arg(window.y())}));
    ASSERT_NO_FATAL_FAILURE(startTarget());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return shareOfColour(session.screenshot(), Steel, window.adjusted(20, 20, -20, -20)) > 0.99; }, 15000))
        << "the window did not float where it was put";
    ASSERT_NO_FATAL_FAILURE(startProgram(2));
    for (int i = 1; i <= 3; ++i) {
        sendNote(QStringLiteral("n%1").arg(i), QStringLiteral("mist %1 under a native window").arg(i));
    }
    // The drops enter under the window and come out on the desktop to its left; never over it.
    const QRect inside = window.adjusted(20, 20, -20, -20);
    const DesktopTestSupport::BelowWindowWatch watch =
        DesktopTestSupport::watchDropsPassBelow([&] { return session.screenshot(); }, inside);
    EXPECT_TRUE(watch.cameOut) << "no drop came out on the desktop";
    keep(watch.shot, QStringLiteral("desktop-level"));
    EXPECT_FALSE(watch.overWindow) << "a drop showed over the window";
    EXPECT_GT(shareOfColour(watch.shot, Steel, inside), 0.99);
}

TEST_F(WaylandSessionTest, UnderMutterTheRainStaysAnX11WindowAndClicksBesideItPass)
{
    const QSize size(1280, 720);
    ASSERT_NO_FATAL_FAILURE(mutter.start(size));
    QProcessEnvironment inside = mutter.environment;
    ASSERT_NO_FATAL_FAILURE(startTargetIn(inside));
    // The nested compositor follows the pointer once it has entered its window, as a mouse does.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            mutter.enterWith(QPoint(size.width() / 2, size.height() / 2));
            return targetGotPresses(1, 2000);
        },
        20000))
        << "the native window never took a click";
    const int before = targetPresses();

    // An IRC account that streams keeps the preferences closed; the program is alone on a bus of its own.
    PrivateSessionBus bus{PrivateSessionBus::Activation::None};
    ASSERT_FALSE(bus.address().isEmpty());
    ASSERT_TRUE(DesktopTestSupport::writeStreamingDefaults(home.filePath(QStringLiteral("config")), 1));
    inside.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    ASSERT_TRUE(DesktopTestSupport::startQuillfen(program, QStringLiteral(QUILLFEN_EXECUTABLE), inside, home.path()))
        << "Quillfen did not come up";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            programOutput += program.readAll();
            return programOutput.contains("Overlay translucent") || programOutput.contains("Overlay shaped");
        },
        30000))
        << programOutput.toStdString();
    EXPECT_TRUE(programOutput.contains("Overlay surface: X11 window - the compositor offers no layer shell"))
        << programOutput.toStdString();

    const auto gdbus = [&](const QStringList &arguments) { return DesktopTestSupport::gdbus(inside, arguments); };
    for (int i = 1; i <= 3; ++i) {
        gdbus(DesktopTestSupport::showStatusArguments(QStringLiteral("<b>drizzle %1</b> over Mutter").arg(i)));
    }
    const QRect band(0, 0, size.width(), 200);
    QImage shot;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            shot = mutter.screenshot();
            return brightPixels(shot, band).size() > 300;
        },
        20000))
        << "no rain above the native window";
    keep(shot, QStringLiteral("mutter"));
    EXPECT_GT(shareOfColour(shot, Steel, QRect(0, 300, size.width(), 400)), 0.97);

    const QList<QPoint> away{{640, 600}, {100, 500}, {1200, 650}};
    for (int i = 0; i < away.size(); ++i) {
        mutter.click(away.at(i));
        EXPECT_TRUE(targetGotPresses(before + i + 1, 5000)) << "click " << i + 1 << " did not reach the window";
    }
    programOutput += program.readAll();
    EXPECT_EQ(program.state(), QProcess::Running) << programOutput.toStdString();
}

// The height of the tallest run of rows with text in `area`.
int textHeight(const QImage &image, const QRect &area)
{
    int tallest = 0;
    int run = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const bool text = !brightPixels(image, QRect(area.left(), y, area.width(), 1)).isEmpty();
        run = text ? run + 1 : 0;
        tallest = std::max(tallest, run);
    }
    return tallest;
}

TEST_F(WaylandSessionTest, DrawsForItsOutputsScaleAndStaysOnItsOutputWhenAnotherComes)
{
    ASSERT_NO_FATAL_FAILURE(session.start({}, 2));
    ASSERT_TRUE(session.moveTo(QPoint(2 * Screen.width() - 20, Screen.height() - 20))); // the cursor out of the way
    ASSERT_NO_FATAL_FAILURE(startProgram(0, 20.0));                                     // five-second crossings
    const QRect band(0, 0, Screen.width(), 300);
    sendNote(QStringLiteral("n1"), QStringLiteral("Hail at scale one"));
    QImage shot = waitForRain(band);
    ASSERT_GT(brightPixels(shot, band).size(), 300) << "no rain on the first output";
    const int single = textHeight(shot, band);
    EXPECT_TRUE(brightPixels(session.screenshot(QStringLiteral("HEADLESS-2")), band).isEmpty())
        << "the rain showed on the other output too";

    // At scale 2 the same text is twice as tall in the output's pixels, and nothing of the frames
    // drawn at scale 1 is left behind.
    ASSERT_TRUE(session.command(QStringLiteral("output HEADLESS-1 scale 2")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return brightPixels(session.screenshot(), band).isEmpty(); }, 15000))
        << "what was drawn before the change stayed";
    sendNote(QStringLiteral("n2"), QStringLiteral("Hail at scale two"));
    shot = waitForRain(band);
    keep(shot, QStringLiteral("scale-2"));
    const int doubled = textHeight(shot, band);
    EXPECT_GE(doubled, single * 17 / 10) << single << " at scale 1, " << doubled << " at scale 2";
    EXPECT_LE(doubled, single * 23 / 10) << single << " at scale 1, " << doubled << " at scale 2";

    // An output plugged in meanwhile takes nothing from the chosen one.
    ASSERT_TRUE(session.command(QStringLiteral("create_output")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session.screenshot(QStringLiteral("HEADLESS-3")).isNull(); }, 10000));
    sendNote(QStringLiteral("n3"), QStringLiteral("Hail after the new output"));
    EXPECT_GT(brightPixels(waitForRain(band), band).size(), 300) << "no more rain on the chosen output";
    EXPECT_TRUE(brightPixels(session.screenshot(QStringLiteral("HEADLESS-3")), band).isEmpty());
    programOutput += program.readAll();
    EXPECT_EQ(program.state(), QProcess::Running) << programOutput.toStdString();
}

} // namespace
