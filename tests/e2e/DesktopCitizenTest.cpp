// Quillfen on a desktop with a real window manager (openbox), with and without a compositing
// manager (xcompmgr): ordinary windows under the overlay stay visible and take clicks except where a
// drop is, and a full-screen window does not cover the rain. Every case runs its own X server, window
// manager and compositing manager, so nothing of it reaches the other tests' display.
#include "DesktopTestSupport.h"
#include "PrivateSessionBus.h"
#include "RealInput.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <utility>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <optional>

namespace {

const QColor Steel(70, 130, 180);
const QColor Green(46, 139, 87);

using DesktopTestSupport::brightPixels;
using DesktopTestSupport::shareOfColour;
using DesktopTestSupport::stop;

// An X server of the test's own with openbox and, when asked, xcompmgr.
class PrivateDesktop
{
public:
    ~PrivateDesktop()
    {
        stop(m_compositor);
        stop(m_windowManager);
        stop(m_server);
    }

    void start(bool compositing)
    {
        const QString display = DesktopTestSupport::startXvfb(m_server, QSize(1920, 1080));
        ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start";
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));

        // Each window manager logs into a cache folder of its own.
        QProcessEnvironment windowManagerEnvironment = environment;
        windowManagerEnvironment.insert(QStringLiteral("XDG_CACHE_HOME"), m_windowManagerCache.path());
        m_windowManager.setProcessEnvironment(windowManagerEnvironment);
        m_windowManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // openbox has now and then exited with status 1 at once when cases started side by side on a
        // loaded machine: such a start is tried again, twice at most. The first start in a fresh
        // home builds the font cache first, which may take long on a busy machine.
        m_windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        for (int restart = 0; restart < 2; ++restart) {
            const bool ended = m_windowManager.waitForFinished(3000);
            if (!ended) {
                break;
            }
            std::fprintf(stderr, "openbox ended at start-up with status %d, starting it again\n",
                         m_windowManager.exitCode());
            m_windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        }
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return run(QStringLiteral("xprop"),
                           {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                    .contains("window id");
            },
            60000))
            << "openbox did not start on " << environment.value(QStringLiteral("DISPLAY")).toStdString() << ": state "
            << m_windowManager.state() << ", exit code " << m_windowManager.exitCode() << ", root "
            << run(QStringLiteral("xprop"), {QStringLiteral("-root")}).left(600).toStdString();
        if (compositing) {
            m_compositor.setProcessEnvironment(environment);
            m_compositor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            m_compositor.start(QStringLiteral("xcompmgr"), QStringList{});
            ASSERT_TRUE(m_compositor.waitForStarted(10000));
        }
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

    QImage screenshot() const
    {
        return QImage::fromData(
            run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("png:-")}),
            "PNG");
    }

    void click(QPoint at) const { RealInput(environment).click(at); }
    void moveTo(QPoint at) const { RealInput(environment).moveTo(at); }

    QProcessEnvironment environment;

private:
    QTemporaryDir m_windowManagerCache;
    QProcess m_server;
    QProcess m_windowManager;
    QProcess m_compositor;
};

struct Case
{
    const char *name;
    bool compositing;
};

void PrintTo(const Case &c, std::ostream *out)
{
    *out << c.name;
}

class DesktopCitizenTest : public ::testing::TestWithParam<Case>
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
        ASSERT_NO_FATAL_FAILURE(desktop.start(GetParam().compositing));
    }

    void TearDown() override
    {
        if (program.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
            EXPECT_TRUE(program.waitForFinished(10000));
        }
        stop(target);
    }

    // An ordinary window of one colour that reports the clicks it gets.
    void startTarget(const QColor &colour, const QRect &geometry, bool fullScreen = false)
    {
        target.setProcessEnvironment(desktop.environment);
        target.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments{colour.name(), QString::number(geometry.x()), QString::number(geometry.y()),
                              QString::number(geometry.width()), QString::number(geometry.height())};
        if (fullScreen) {
            arguments.append(QStringLiteral("fullscreen"));
        }
        // On a loaded machine the window's first expose has now and then never come while the
        // compositor was starting up: a second start is then given the same time again.
        bool shown = false;
        for (int attempt = 0; attempt < 2 && !shown; ++attempt) {
            if (attempt > 0) {
                std::fprintf(stderr, "the ordinary window did not show in 30 s, starting it again\n");
                stop(target);
                targetOutput.clear();
            }
            target.start(QStringLiteral(QUILLFEN_CLICK_TARGET), arguments);
            shown = QTest::qWaitFor(
                [&] {
                    targetOutput += target.readAllStandardOutput();
                    return targetOutput.contains("shown\n");
                },
                30000);
        }
        ASSERT_TRUE(shown) << "the ordinary window did not show";
    }

    bool targetGotClickAt(QPoint at, int timeoutMs)
    {
        const QByteArray line = QStringLiteral("press %1 %2\n").arg(at.x()).arg(at.y()).toLatin1();
        return QTest::qWaitFor(
            [&] {
                targetOutput += target.readAllStandardOutput();
                return targetOutput.contains(line);
            },
            timeoutMs);
    }

    // Quillfen with an account that streams (so the first start's preferences stay closed).
    void startProgram(int windowLevel = 1, const QJsonObject &preferences = {})
    {
        // Only a window the window manager leaves alone (the levels on top) goes unshaped, and only
        // where a compositing manager blends it.
        const bool translucent = GetParam().compositing && windowLevel != 2;
        ASSERT_TRUE(DesktopTestSupport::writeStreamingDefaults(home.filePath(QStringLiteral("config")), windowLevel, 0,
                                                               preferences));

        desktop.environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        ASSERT_TRUE(DesktopTestSupport::startQuillfen(program, QStringLiteral(QUILLFEN_EXECUTABLE), desktop.environment,
                                                      home.path()))
            << "Quillfen did not come up";
        // The overlay tells how it is drawn once it knows whether a compositing manager runs.
        const QByteArray mode = translucent ? "Overlay translucent" : "Overlay shaped";
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                programOutput += program.readAll();
                return programOutput.contains(mode);
            },
            10000))
            << programOutput.toStdString();
    }

    void showStatus(const QString &html)
    {
        desktop.run(QStringLiteral("gdbus"), DesktopTestSupport::showStatusArguments(html));
    }

    // Waits for the rain's text in the top band of the screen and returns the screenshot.
    QImage waitForRain()
    {
        QImage shot;
        [[maybe_unused]] const bool seen = QTest::qWaitFor(
            [&] {
                shot = desktop.screenshot();
                return brightPixels(shot, QRect(0, 0, 1920, 300)).size() > 300;
            },
            20000);
        return shot;
    }

    void keep(const QImage &shot, const QString &what) const
    {
        shot.save(QDir::current().filePath(QStringLiteral("desktop-%1-%2.png").arg(what, GetParam().name)));
    }

    PrivateSessionBus bus{PrivateSessionBus::Activation::None};
    QTemporaryDir home;
    PrivateDesktop desktop;
    QProcess target;
    QByteArray targetOutput;
    QProcess program;
    QByteArray programOutput;
};

TEST_P(DesktopCitizenTest, WindowUnderTheOverlayStaysVisibleAndClickableExceptUnderADrop)
{
    ASSERT_NO_FATAL_FAILURE(startTarget(Steel, QRect(0, 0, 1920, 1080)));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    for (int i = 1; i <= 3; ++i) {
        showStatus(QStringLiteral("<b>drizzle %1</b> over an ordinary window").arg(i));
    }
    const QImage shot = waitForRain();
    keep(shot, QStringLiteral("window"));
    ASSERT_GT(brightPixels(shot, QRect(0, 0, 1920, 300)).size(), 300) << "no rain on screen";
    // The window shows everywhere but under the drops: the overlay hides none of it.
    EXPECT_GT(shareOfColour(shot, Steel, shot.rect()), 0.85);
    EXPECT_GT(shareOfColour(shot, Steel, QRect(0, 300, 1920, 700)), 0.97);

    // A click away from the drops reaches the window.
    const QPoint away(960, 900);
    desktop.click(away);
    EXPECT_TRUE(targetGotClickAt(away, 5000)) << targetOutput.toStdString();

    // On a drop: the pointer pauses it, and the click is the drop's, not the window's. A busy machine
    // may let the drop slip away before the pointer's next tick: the pointer follows it again.
    const auto paused = DesktopTestSupport::pauseADrop([&] { return desktop.screenshot(); },
                                                       [&](QPoint at) { desktop.moveTo(at); }, QRect(0, 0, 1920, 300));
    ASSERT_TRUE(paused.has_value()) << "no drop stayed under the pointer";
    keep(paused->second, QStringLiteral("paused"));
    const std::optional<QPoint> onDrop = paused->first;
    desktop.moveTo(*onDrop);
    QTest::qWait(500);
    desktop.click(*onDrop);
    EXPECT_FALSE(targetGotClickAt(*onDrop, 1500)) << "the click on the drop went through to the window";
    // The window still takes clicks elsewhere, and the overlay never took the focus.
    desktop.click(away);
    EXPECT_TRUE(targetGotClickAt(away, 5000));
    programOutput += program.readAll();
    EXPECT_EQ(program.state(), QProcess::Running) << programOutput.toStdString();
}

TEST_P(DesktopCitizenTest, FullScreenWindowDoesNotCoverTheRain)
{
    // "Rain over it": by default the rain would stand still and new drops wait.
    ASSERT_NO_FATAL_FAILURE(startProgram(1, {{QStringLiteral("fullScreenBehaviour"), 0}}));
    // The window goes full screen once the overlay is up, and takes the focus as it maps.
    ASSERT_NO_FATAL_FAILURE(startTarget(Green, QRect(200, 200, 800, 600), true));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return shareOfColour(desktop.screenshot(), Green, QRect(0, 0, 1920, 1080)) > 0.9; }, 15000))
        << "the window never filled the screen";
    for (int i = 1; i <= 3; ++i) {
        showStatus(QStringLiteral("<b>downpour %1</b> over a full-screen window").arg(i));
    }
    const QImage shot = waitForRain();
    keep(shot, QStringLiteral("fullscreen"));
    EXPECT_GT(brightPixels(shot, QRect(0, 0, 1920, 300)).size(), 300) << "the full-screen window hides the rain";
    EXPECT_GT(shareOfColour(shot, Green, QRect(0, 300, 1920, 780)), 0.97);
}

TEST_P(DesktopCitizenTest, ByDefaultTheRainStandsStillOverAFullScreenWindow)
{
    ASSERT_NO_FATAL_FAILURE(startProgram());
    for (int i = 1; i <= 3; ++i) {
        showStatus(QStringLiteral("<b>drizzle %1</b> before the film").arg(i));
    }
    waitForRain();
    // The window manager puts the window in full screen and says so in its state.
    ASSERT_NO_FATAL_FAILURE(startTarget(Green, QRect(200, 200, 800, 600), true));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            programOutput += program.readAll();
            return programOutput.contains("Rain paused while a full-screen window shows");
        },
        15000))
        << programOutput.toStdString();
    const QRect band(0, 0, 1920, 300);
    QImage shot;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            shot = desktop.screenshot();
            return shareOfColour(shot, Green, QRect(0, 300, 1920, 780)) > 0.97;
        },
        15000))
        << "the window never filled the screen";
    keep(shot, QStringLiteral("fullscreen-paused"));
    // A frame drawn before the pause may still reach the screen: the rain stands still from the
    // first moment two screenshots agree.
    QList<QPoint> standing = brightPixels(shot, band);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QList<QPoint> now = brightPixels(desktop.screenshot(), band);
            return std::exchange(standing, now) == now;
        },
        5000))
        << "the rain never stood still";
    EXPECT_GT(standing.size(), 300) << "the paused rain went under the full-screen window";
    EXPECT_FALSE(QTest::qWaitFor([&] { return brightPixels(desktop.screenshot(), band) != standing; }, 1500))
        << "the rain moves over the full-screen window";
}

TEST_P(DesktopCitizenTest, DesktopLevelStaysBelowWindowsOnEveryDesktopAndOutOfTheTaskBar)
{
    const QRect window(700, 0, 1200, 400);
    ASSERT_NO_FATAL_FAILURE(startTarget(Steel, window));
    ASSERT_NO_FATAL_FAILURE(startProgram(2));
    for (int i = 1; i <= 3; ++i) {
        showStatus(QStringLiteral("<b>mist %1</b> under an ordinary window").arg(i));
    }
    // The drops enter under the window and come out on the desktop to its left; never over it.
    const QRect inside = window.adjusted(20, 40, -20, -20);
    const DesktopTestSupport::BelowWindowWatch watch =
        DesktopTestSupport::watchDropsPassBelow([&] { return desktop.screenshot(); }, inside);
    EXPECT_TRUE(watch.cameOut) << "no drop came out on the desktop";
    keep(watch.shot, QStringLiteral("desktop-level"));
    EXPECT_FALSE(watch.overWindow) << "a drop showed over the window";
    EXPECT_GT(shareOfColour(watch.shot, Steel, inside), 0.99);

    // On every desktop, in no task bar or pager, never focused.
    QByteArray properties;
    const QByteArray clients =
        desktop.run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST")});
    for (const QByteArray &id : clients.mid(clients.indexOf('#') + 1).split(',')) {
        const QByteArray found =
            desktop.run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::fromLatin1(id.trimmed()),
                                                  QStringLiteral("WM_NAME"), QStringLiteral("_NET_WM_STATE"),
                                                  QStringLiteral("_NET_WM_DESKTOP"), QStringLiteral("WM_HINTS")});
        if (found.contains("= \"Quillfen\"")) {
            properties = found;
        }
    }
    ASSERT_FALSE(properties.isEmpty()) << "the window manager does not manage the overlay: " << clients.toStdString();
    for (const char *expected : {"_NET_WM_STATE_BELOW", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER",
                                 "_NET_WM_DESKTOP(CARDINAL) = 4294967295", "accepts input or input focus: False"}) {
        EXPECT_TRUE(properties.contains(expected)) << expected << "\n" << properties.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Compositing, DesktopCitizenTest,
                         ::testing::Values(Case{"WithoutCompositor", false}, Case{"WithCompositor", true}),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

} // namespace
