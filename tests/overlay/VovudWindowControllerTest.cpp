#include "VovudWindowController.h"
#include "DummyStatus.h"
#include "ImageStore.h"
#include "ManualClock.h"
#include "NewUpdateStatus.h"
#include "NotificationCenter.h"
#include "SettingManager.h"
#include "SettingsEnvironment.h"
#include "StreamController.h"
#include "TransparentView.h"
#include "UserDefaults.h"
#include "VovudWindow.h"

#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// A real overlay window on the test display, with time and the cursor in the test's hands.
class OverlayTest : public ::testing::Test, protected SettingsEnvironment
{
protected:
    OverlayTest()
    {
        overlay.setImageStore(images);
        overlay.setCursorPositionSource([this] { return cursor; });
        overlay.setUpdateCheckAction([this] { ++updateChecks; });
        center.addObserver(&observer, SettingNotification::RainDropAppeared,
                           [this](const Notification &n) { appeared << n.object.data(); });
        overlay.showWindow();
    }

    std::shared_ptr<Status> notice(const QString &text) { return std::make_shared<DummyStatus>(text); }
    std::shared_ptr<Status> post(const QString &id, const QString &text)
    {
        auto status = std::make_shared<Status>();
        status->setStatusID(id);
        status->setText(text);
        return status;
    }
    // Deliveries continue on the main thread once the drop's picture is drawn.
    void deliver(const std::shared_ptr<Status> &status)
    {
        QSignalSpy handled(&overlay, &VovudWindowController::statusHandled);
        overlay.streamControllerDidReceivedStatus(streams, status);
        ASSERT_TRUE(handled.wait(5000));
    }
    // Time passes in frame-sized steps, as the frame timer would see it.
    void advance(std::chrono::milliseconds duration)
    {
        for (auto step = 0ms; step < duration; step += 50ms) {
            clock.advance(std::min(50ms, duration - step));
        }
    }
    // A global point inside the drop's displayed frame (the frame is y-up in the window).
    QPoint pointOn(const RainDropViewController *drop) const
    {
        const QRectF frame = drop->visibleFrame();
        const qreal height = overlay.window()->height();
        return overlay.window()->mapToGlobal(QPointF(frame.center().x(), height - frame.center().y())).toPoint();
    }
    void tick() { clock.advance(100ms); }

    QNetworkAccessManager network;
    ImageStore images{&network, dir.filePath(QStringLiteral("cache"))};
    VovudWindowController overlay{settings, streams, center, clock};
    QPoint cursor{-50, -50};
    int updateChecks = 0;
    QObject observer;
    QList<QObject *> appeared;
};

TEST_F(OverlayTest, BecomesTheStreamDelegateAndShowsItsWindow)
{
    EXPECT_EQ(streams.delegate(), &overlay);
    EXPECT_TRUE(overlay.isWindowVisible());
    EXPECT_TRUE(overlay.window()->isTransparentForInput());
}

TEST_F(OverlayTest, FirstDropsFillFromTheTopAndAnnounceThemselves)
{
    deliver(notice(QStringLiteral("first")));
    deliver(notice(QStringLiteral("second")));
    ASSERT_EQ(overlay.rainDrops().size(), 2);
    const float H = static_cast<float>(overlay.window()->height());
    const RainDropViewController *first = overlay.rainDrops()[0];
    const RainDropViewController *second = overlay.rainDrops()[1];
    const float h = static_cast<float>(first->frame().height());
    EXPECT_EQ(first->frame().y(), H - h);
    EXPECT_EQ(second->frame().y(), H - 2 * h - 1);
    EXPECT_EQ(appeared, (QList<QObject *>{overlay.rainDrops()[0], overlay.rainDrops()[1]}));
    EXPECT_EQ(overlay.statuses().first()->text(), QStringLiteral("first"));

    settings.setFlipUpDown(true);
    deliver(notice(QStringLiteral("third")));
    EXPECT_EQ(overlay.rainDrops()[2]->frame().y(), 0);
}

TEST_F(OverlayTest, SameStatusIsShownOnceWhileItsDropIsOnScreen)
{
    deliver(post(QStringLiteral("42"), QStringLiteral("hello")));
    deliver(post(QStringLiteral("42"), QStringLiteral("hello again")));
    EXPECT_EQ(overlay.rainDrops().size(), 1);
    advance(10100ms);
    EXPECT_TRUE(overlay.rainDrops().isEmpty());
    deliver(post(QStringLiteral("42"), QStringLiteral("back")));
    EXPECT_EQ(overlay.rainDrops().size(), 1);
}

struct CrossingCase
{
    float speed;
    std::chrono::milliseconds duration;
};

void PrintTo(const CrossingCase &c, std::ostream *os)
{
    *os << "speed " << c.speed;
}

class CrossingTest : public OverlayTest, public ::testing::WithParamInterface<CrossingCase>
{};

TEST_P(CrossingTest, DropCrossesInTwentyFiveMinusSpeedSeconds)
{
    settings.setSpeed(GetParam().speed);
    deliver(notice(QStringLiteral("crossing")));
    ASSERT_EQ(overlay.rainDrops().size(), 1);
    const RainDropViewController *drop = overlay.rainDrops().first();
    EXPECT_EQ(drop->visibleFrame().x(), overlay.window()->width()); // just beyond the right edge
    advance(GetParam().duration / 2);
    EXPECT_NEAR(drop->visibleFrame().center().x(), overlay.window()->width() / 2.0, 1.0);
    advance(GetParam().duration / 2 - 100ms);
    EXPECT_EQ(overlay.rainDrops().size(), 1);
    advance(150ms);
    EXPECT_TRUE(overlay.rainDrops().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Speeds, CrossingTest,
                         ::testing::Values(CrossingCase{15.0f, 10000ms}, CrossingCase{20.0f, 5000ms},
                                           CrossingCase{30.0f, 1000ms})); // never zero or negative

TEST_F(OverlayTest, HoverPausesAndTakesClicksOnlyInPauseMode)
{
    deliver(notice(QStringLiteral("hover me")));
    RainDropViewController *drop = overlay.rainDrops().first();
    advance(3000ms);
    cursor = pointOn(drop);
    tick();
    EXPECT_TRUE(drop->isPaused());
    EXPECT_EQ(drop->displayedOpacity(), 1.0f);
    EXPECT_EQ(drop->backgroundColor(), QColor(Qt::white));
    EXPECT_FALSE(overlay.window()->isTransparentForInput());
    const double frozenX = drop->visibleFrame().x();
    advance(2000ms);
    EXPECT_EQ(drop->visibleFrame().x(), frozenX);

    // A paused drop blocks its band for newcomers.
    deliver(notice(QStringLiteral("newcomer")));
    EXPECT_LT(overlay.rainDrops().last()->frame().y(), drop->frame().y());

    // Clicking a notice only pauses it.
    overlay.mouseUp(overlay.window()->mapFromGlobal(QPointF(cursor)));
    EXPECT_TRUE(drop->isPaused());
    EXPECT_EQ(updateChecks, 0);

    cursor = QPoint(-50, -50);
    tick();
    EXPECT_FALSE(drop->isPaused());
    EXPECT_FALSE(drop->backgroundColor().has_value());
    EXPECT_TRUE(overlay.window()->isTransparentForInput());
    advance(200ms);
    EXPECT_LT(drop->visibleFrame().x(), frozenX); // moves on from the same place
}

TEST_F(OverlayTest, OtherCursorModesNeverTakeClicks)
{
    for (const unsigned mode : {CursorBehaviourHide, CursorBehaviourIgnore, CursorBehaviourClip}) {
        settings.setCursorBehaviour(mode);
        deliver(notice(QStringLiteral("mode %1").arg(mode)));
        RainDropViewController *drop = overlay.rainDrops().last();
        advance(1000ms);
        cursor = pointOn(drop);
        tick();
        EXPECT_TRUE(overlay.window()->isTransparentForInput()) << mode;
        EXPECT_FALSE(drop->isPaused()) << mode;
        EXPECT_EQ(drop->isHidden(), mode == CursorBehaviourHide) << mode;
        cursor = QPoint(-50, -50);
        tick();
        EXPECT_FALSE(drop->isHidden()) << mode;
    }
}

TEST_F(OverlayTest, CutOutFollowsTheCursorInClipMode)
{
    settings.setCursorBehaviour(CursorBehaviourClip);
    cursor = overlay.window()->mapToGlobal(QPoint(500, 400));
    tick();
    const QRegion mask = overlay.backgroundView()->maskRegion();
    EXPECT_FALSE(mask.contains(QPoint(500, 400)));
    EXPECT_FALSE(mask.contains(QPoint(560, 400)));
    EXPECT_TRUE(mask.contains(QPoint(500, 520)));
    EXPECT_TRUE(mask.contains(QPoint(10, 10)));
    EXPECT_EQ(overlay.window()->mask(), mask);

    settings.setCursorBehaviour(CursorBehaviourPause);
    EXPECT_TRUE(overlay.backgroundView()->maskRegion().isEmpty());
}

TEST_F(OverlayTest, ClickingTheUpdateNoticeRunsTheUpdateCheck)
{
    auto update = std::make_shared<NewUpdateStatus>();
    update->setText(QStringLiteral("New version of Quillfen available!"));
    deliver(update);
    RainDropViewController *drop = overlay.rainDrops().first();
    advance(1000ms);
    cursor = pointOn(drop);
    tick();
    overlay.mouseUp(overlay.window()->mapFromGlobal(QPointF(cursor)));
    EXPECT_EQ(updateChecks, 1);
}

TEST_F(OverlayTest, WindowLevelsSetStackingAndFrame)
{
    const QScreen *screen = overlay.window()->screen();
    const QRect whole = screen->geometry();
    const int panel = screen->availableGeometry().top() - whole.top();

    settings.setWindowLevel(OverlayLevelBelowMenuBar);
    EXPECT_EQ(overlay.window()->geometry(), whole.adjusted(0, panel, 0, 0));
    EXPECT_TRUE(overlay.window()->flags().testFlag(Qt::WindowStaysOnTopHint));

    settings.setWindowLevel(OverlayLevelDesktop);
    EXPECT_EQ(overlay.window()->geometry(), whole);
    EXPECT_TRUE(overlay.window()->flags().testFlag(Qt::WindowStaysOnBottomHint));

    settings.setWindowLevel(OverlayLevelAboveAll);
    EXPECT_TRUE(overlay.window()->flags().testFlag(Qt::X11BypassWindowManagerHint));
    EXPECT_TRUE(overlay.isWindowVisible());

    settings.setWindowLevel(99);
    EXPECT_EQ(overlay.window()->geometry(), whole);
    EXPECT_FALSE(overlay.window()->flags().testFlag(Qt::X11BypassWindowManagerHint));
    EXPECT_TRUE(overlay.window()->flags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST_F(OverlayTest, NoRoomMeansTheDropIsDiscardedButCountsAsShown)
{
    settings.setFont([] {
        QFont huge(QStringLiteral("DejaVu Sans"));
        huge.setPointSize(2000);
        return huge;
    }());
    deliver(post(QStringLiteral("big"), QStringLiteral("too tall")));
    EXPECT_TRUE(overlay.rainDrops().isEmpty());
    EXPECT_TRUE(appeared.isEmpty());
    settings.setFont(QFont(QStringLiteral("DejaVu Sans"), 20));
    deliver(post(QStringLiteral("big"), QStringLiteral("still filtered")));
    EXPECT_TRUE(overlay.rainDrops().isEmpty());
}

TEST_F(OverlayTest, DropsAreDrawnOnTheWindow)
{
    deliver(notice(QStringLiteral("Visible rain")));
    advance(2000ms);
    QImage frame;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            frame = overlay.window()->grabWindow();
            const RainDropViewController *drop = overlay.rainDrops().first();
            const QRectF f = drop->visibleFrame();
            const QPoint inside(qRound(f.center().x()), qRound(overlay.window()->height() - f.center().y()));
            int bright = 0;
            for (int dx = -100; dx < 100; ++dx) {
                for (int dy = -10; dy < 10; ++dy) {
                    const QPoint p = (inside + QPoint(dx, dy)) * frame.devicePixelRatio();
                    bright += frame.rect().contains(p) && QColor(frame.pixel(p)).lightness() > 200;
                }
            }
            return bright > 50;
        },
        5000));
}

} // namespace
