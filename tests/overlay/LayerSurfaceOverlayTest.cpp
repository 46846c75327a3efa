// The overlay where a compositor's layer shell shows the rain: what it paints, where it takes clicks
// and how it follows a cursor it sees only over its input region. A stand-in surface takes the
// compositor's part; the layer surface itself is tried in the Wayland session tests.
#include "DummyStatus.h"
#include "ImageStore.h"
#include "ManualClock.h"
#include "NotificationCenter.h"
#include "OverlaySurface.h"
#include "OverlayTestSupport.h"
#include "OverlayWindow.h"
#include "OverlayWindowController.h"
#include "SettingManager.h"
#include "SettingsEnvironment.h"
#include "StreamController.h"
#include "TransparentView.h"

#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The compositor's side, in the test's hands: it remembers what it was told and tells of the
// cursor and clicks as a compositor would, only over the input region.
class StandInLayerSurface : public OverlaySurface
{
public:
    explicit StandInLayerSurface(const OverlayScene &scene) : scene(scene) {}

    const char *name() const override { return "layer shell"; }
    void setVisible(bool shown) override { visible = shown; }
    bool isVisible() const override { return visible; }
    void applyPlacement(const OverlayFrame::Placement &placement, QScreen * /*screen*/) override
    {
        placements.append(placement);
    }
    void update() override { ++updates; }
    qreal devicePixelRatio() const override { return 1.0; }
    void setInputRegion(const QRegion &region) override { input = region; }
    std::optional<QPointF> cursorPosition() const override { return cursor; }
    bool knowsCursorOnlyOverInput() const override { return true; }

    // The cursor moves to `at` (window coordinates): seen when over the input region, else it left.
    void moveCursor(QPointF at)
    {
        cursor = input.contains(at.toPoint()) ? std::optional<QPointF>(at) : std::nullopt;
        cursorChanged();
    }
    // A click at `at`: ours only over the input region.
    bool click(QPointF at)
    {
        moveCursor(at);
        if (!cursor) {
            return false;
        }
        mouseUp(at);
        return true;
    }
    void giveSize(QSize size) { resized(size); }

    QImage paint(QSize size) const
    {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        scene.paintScene(painter);
        return image;
    }

    const OverlayScene &scene;
    bool visible = false;
    QList<OverlayFrame::Placement> placements;
    int updates = 0;
    QRegion input;
    std::optional<QPointF> cursor;
};

int brightPixels(const QImage &image, const QRect &area)
{
    int count = 0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor colour = QColor::fromRgba(image.pixel(x, y));
            count += colour.alpha() > 200 && colour.lightness() > 200 ? 1 : 0;
        }
    }
    return count;
}

class LayerSurfaceOverlayTest : public ::testing::Test, protected SettingsEnvironment
{
protected:
    LayerSurfaceOverlayTest()
    {
        overlay.setImageStore(images);
        overlay.showWindow();
        // As a compositor does once the surface is mapped: the size it gives (a top panel left out).
        surface->giveSize(QSize(screenSize().width(), screenSize().height() - 30));
    }

    static OverlaySurfaceChoice::Options standIn(StandInLayerSurface *&made)
    {
        OverlaySurfaceChoice::Options options;
        options.waylandSession = true;
        options.connectLayerShell = [&made](const OverlayScene &scene) {
            auto surface = std::make_unique<StandInLayerSurface>(scene);
            made = surface.get();
            return surface;
        };
        return options;
    }

    static QSize screenSize() { return QGuiApplication::primaryScreen()->geometry().size(); }

    std::shared_ptr<Status> post(const QString &id, const QString &text) { return OverlayTestSupport::post(id, text); }
    void deliver(const std::shared_ptr<Status> &status) { OverlayTestSupport::deliver(overlay, streams, status); }
    void advance(std::chrono::milliseconds duration) { OverlayTestSupport::advance(clock, duration); }
    // The drop's displayed frame in window coordinates (y down).
    QRectF onWindow(const RainDropViewController *drop) const
    {
        const QRectF frame = drop->visibleFrame();
        return {frame.x(), overlay.window()->height() - frame.y() - frame.height(), frame.width(), frame.height()};
    }

    QNetworkAccessManager network;
    ImageStore images{&network, dir.filePath(QStringLiteral("cache"))};
    StandInLayerSurface *surface = nullptr;
    OverlayWindowController overlay{settings, streams, center, clock, nullptr, standIn(surface)};
};

TEST_F(LayerSurfaceOverlayTest, TheLayerSurfaceShowsTheRainAndTheWindowOnlyKeepsItsFrame)
{
    ASSERT_NE(surface, nullptr);
    EXPECT_STREQ(overlay.surfaceName(), "layer shell");
    EXPECT_TRUE(overlay.isWindowVisible());
    EXPECT_TRUE(surface->visible);
    EXPECT_FALSE(overlay.window()->isVisible()) << "the X11 window must stay hidden";
    ASSERT_FALSE(surface->placements.isEmpty());
    EXPECT_TRUE(surface->placements.last().withinPanels); // the default level keeps out of the top panel

    // Drops are placed in the area the compositor gave, which keeps to the screen's bottom edge.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(overlay.window()->geometry(),
              QRect(screen.left(), screen.top() + 30, screen.width(), screen.height() - 30));
    deliver(post(QStringLiteral("1"), QStringLiteral("under the panel")));
    const RainDropViewController *drop = overlay.rainDrops().first();
    EXPECT_EQ(drop->frame().y() + drop->frame().height(), screen.height() - 30);

    settings.setWindowLevel(OverlayLevelDesktop);
    center.post(SettingNotification::WindowLevelChanged);
    EXPECT_EQ(surface->placements.last().stacking, OverlayWindow::Stacking::Desktop);
    EXPECT_FALSE(surface->placements.last().withinPanels);
}

TEST_F(LayerSurfaceOverlayTest, TheScenePaintsEachDropWhereItIsAndLeavesTheCutOutOut)
{
    deliver(post(QStringLiteral("1"), QStringLiteral("Painted rain")));
    advance(2000ms);
    const RainDropViewController *drop = overlay.rainDrops().first();
    const QRect frame = onWindow(drop).toAlignedRect();
    const QSize size = overlay.window()->size();
    QImage painted = surface->paint(size);
    EXPECT_GT(brightPixels(painted, frame), 50);
    EXPECT_EQ(brightPixels(painted, QRect(QPoint(0, frame.bottom() + 20), QSize(size.width(), 200))), 0);
    const QList<QRect> areas = surface->scene.sceneAreas();
    ASSERT_EQ(areas.size(), 1);
    EXPECT_TRUE(areas.first().contains(frame)) << "what a frame repaints must cover the drop";

    // Clip mode: the cursor over the drop cuts a round hole in it, where clicks pass.
    settings.setCursorBehaviour(CursorBehaviourClip);
    center.post(SettingNotification::CursorBehaviourChanged);
    surface->moveCursor(frame.center());
    painted = surface->paint(size);
    EXPECT_EQ(brightPixels(painted, QRect(frame.center() - QPoint(20, 8), QSize(40, 16))), 0);
    EXPECT_GT(brightPixels(painted, frame), 0) << "the drop beside the hole still shows";
    EXPECT_FALSE(surface->input.contains(frame.center()));
    // The compositor then tells the cursor has left: the hole stays where it was last seen.
    surface->moveCursor(frame.center());
    ASSERT_FALSE(surface->cursor.has_value());
    clock.advance(100ms);
    painted = surface->paint(size);
    EXPECT_EQ(brightPixels(painted, QRect(frame.center() - QPoint(20, 8), QSize(40, 16))), 0);
    EXPECT_FALSE(surface->click(frame.center())) << "a click in the hole passes";
}

struct RegionCase
{
    const char *name;
    unsigned behaviour;
    bool takesDrop; // the input region covers the drop
};

void PrintTo(const RegionCase &c, std::ostream *os)
{
    *os << c.name;
}

class LayerInputRegionTest : public LayerSurfaceOverlayTest, public ::testing::WithParamInterface<RegionCase>
{};

TEST_P(LayerInputRegionTest, ClicksAreTakenOnlyOverDropsThatHeedTheCursor)
{
    settings.setCursorBehaviour(GetParam().behaviour);
    center.post(SettingNotification::CursorBehaviourChanged);
    deliver(post(QStringLiteral("1"), QStringLiteral("a drop")));
    advance(2000ms);
    const QRectF frame = onWindow(overlay.rainDrops().first());
    EXPECT_EQ(surface->input.contains(frame.center().toPoint()), GetParam().takesDrop);
    EXPECT_FALSE(surface->input.contains(QPoint(10, overlay.window()->height() - 10)))
        << "away from the drops every click passes";
    // The region follows the drop as it moves.
    advance(2000ms);
    const QRectF later = onWindow(overlay.rainDrops().first());
    EXPECT_EQ(surface->input.contains(later.center().toPoint()), GetParam().takesDrop);
    EXPECT_FALSE(surface->input.contains(QPoint(qRound(frame.right()) - 2, qRound(frame.center().y()))));
}

INSTANTIATE_TEST_SUITE_P(Modes, LayerInputRegionTest,
                         ::testing::Values(RegionCase{"Pause", CursorBehaviourPause, true},
                                           RegionCase{"Hide", CursorBehaviourHide, true},
                                           RegionCase{"Clip", CursorBehaviourClip, true},
                                           RegionCase{"Ignore", CursorBehaviourIgnore, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(LayerSurfaceOverlayTest, APausedDropTakesItsClickAndAClickBesideItsDetailsClosesThem)
{
    deliver(post(QStringLiteral("1"), QStringLiteral("details")));
    advance(2000ms);
    RainDropViewController *drop = overlay.rainDrops().first();
    QSignalSpy requests(&overlay, &OverlayWindowController::rainDropDetailWindowRequested);
    const QPointF on = onWindow(drop).center();
    surface->moveCursor(on); // no tick needed: the compositor tells at once
    EXPECT_TRUE(drop->isPaused());
    ASSERT_TRUE(surface->click(on));
    ASSERT_EQ(requests.count(), 1);

    // While the details are open the overlay takes every click but those on our own windows.
    QRasterWindow details;
    details.setGeometry(QRect(overlay.window()->mapToGlobal(QPoint(200, 300)), QSize(300, 120)));
    details.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&details));
    drop->setDetailWindowShown(true);
    const QPoint beside(20, overlay.window()->height() - 20);
    EXPECT_TRUE(surface->input.contains(beside));
    EXPECT_FALSE(surface->input.contains(QPoint(250, 350)));
    ASSERT_TRUE(surface->click(beside));
    ASSERT_EQ(requests.count(), 2) << "a click beside the details asks to close them";
    EXPECT_EQ(requests.last().at(0).value<RainDropViewController *>(), drop);

    // Closed: clicks pass again at once, before any frame.
    details.hide();
    drop->setDetailWindowShown(false);
    EXPECT_FALSE(surface->input.contains(beside));
    EXPECT_FALSE(surface->click(beside));
}

TEST_F(LayerSurfaceOverlayTest, AHiddenDropPassesClicksAndShowsAgainOnceItHasPassedTheCursor)
{
    settings.setCursorBehaviour(CursorBehaviourHide);
    center.post(SettingNotification::CursorBehaviourChanged);
    deliver(post(QStringLiteral("1"), QStringLiteral("shy")));
    advance(2000ms);
    RainDropViewController *drop = overlay.rainDrops().first();
    const QRectF frame = onWindow(drop);
    const QPointF at(frame.left() + 5, frame.center().y());
    surface->moveCursor(at);
    ASSERT_TRUE(drop->isHidden());
    // Hidden, it takes no clicks: the compositor tells the cursor left.
    EXPECT_FALSE(surface->input.contains(at.toPoint()));
    surface->moveCursor(at);
    EXPECT_FALSE(surface->cursor.has_value());
    clock.advance(100ms);
    EXPECT_TRUE(drop->isHidden()) << "still under the place the cursor was last seen";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            advance(500ms);
            return overlay.rainDrops().isEmpty() || !drop->isHidden();
        },
        5000));
    ASSERT_FALSE(overlay.rainDrops().isEmpty());
    EXPECT_LT(onWindow(drop).right(), at.x()) << "shown again only once it has passed";
}

} // namespace
