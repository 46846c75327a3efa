#include "IconAnimator.h"
#include "SettingsEnvironment.h"

#include "AccountKindRegistry.h"
#include "ApplicationImage.h"
#include "ManualClock.h"
#include "NotificationCenter.h"
#include "SettingManager.h"
#include "StreamController.h"
#include "UserDefaults.h"

#include <QPainter>
#include <QSvgRenderer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>

using namespace std::chrono_literals;

namespace {

constexpr int Canvas = IconAnimator::CanvasSize;

QImage render(const QString &name, const QRectF &target)
{
    QImage image(Canvas, Canvas, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QSvgRenderer(ApplicationImage::path(name)).render(&painter, target);
    return image;
}

// The bounding box of the pixels where two images of the same size differ at all.
QRect differingArea(const QImage &a, const QImage &b)
{
    QRect area;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y)) {
                area |= QRect(x, y, 1, 1);
            }
        }
    }
    return area;
}

int largestChannelDifference(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)),
                     std::abs(qAlpha(a) - qAlpha(b))});
}

// The cloud's rectangle of frame k as the product defines it: a y-up drawing with the origin at
// the bottom left, moved by (25, 25) and scaled by 0.8046875; returned on the y-down canvas.
QRectF definedCloudRect(int k)
{
    double a = k <= 16 ? k / 16.0 : (k - 16) / 9.0;
    double s = k <= 16 ? 1 + 0.1 * a : 0.3 + 0.7 * a;
    double r = k <= 16 ? 40 * a : 0;
    const double left = 33 - 7.5 * s;
    const double bottom = 172 + r - 8 * s;
    const double width = 99 * s;
    const double height = 71 * s;
    const double f = 0.8046875;
    const double topUp = 25 + f * (bottom + height); // the top edge, still y-up
    return {25 + f * left, Canvas - topUp, f * width, f * height};
}

double definedOpacity(int k)
{
    return k <= 16 ? 1 - (k / 16.0) * (k / 16.0) : (k - 16) / 9.0;
}

TEST(IconFramesTest, TheCloudRisesFadesAndReturnsAsDefined)
{
    const QImage cloudless = render(QStringLiteral("Cloudless"), QRectF(0, 0, Canvas, Canvas));
    // Half-way up the cloud is fully transparent: nothing but the cloudless icon.
    EXPECT_EQ(IconAnimator::renderFrame(16), cloudless);
    // The last frame is back at rest.
    EXPECT_EQ(IconAnimator::renderFrame(25), IconAnimator::renderFrame(0));

    for (const int k : {0, 4, 8, 12, 15, 17, 20, 23, 25}) {
        SCOPED_TRACE(k);
        const QImage frame = IconAnimator::renderFrame(k);
        ASSERT_EQ(frame.size(), QSize(Canvas, Canvas));
        // The cloud is drawn where the definition puts it (its outline touches every side of its
        // box; antialiasing may add a pixel around).
        const QRectF expected = definedCloudRect(k);
        const QRect changed = differingArea(frame, cloudless);
        EXPECT_NEAR(changed.left(), expected.left(), 1.5);
        EXPECT_NEAR(changed.right() + 1, expected.right(), 1.5);
        EXPECT_NEAR(changed.top(), expected.top(), 1.5);
        EXPECT_NEAR(changed.bottom() + 1, expected.bottom(), 1.5);

        // Inside, the opaque cloud is blended over the icon with the frame's opacity.
        const QImage cloud = render(QStringLiteral("Cloud"), expected);
        const QPoint centre = expected.center().toPoint();
        const QRgb over = cloud.pixel(centre);
        const QRgb under = cloudless.pixel(centre);
        ASSERT_EQ(qAlpha(over), 255);
        const double o = definedOpacity(k);
        const auto blend = [o](int top, int bottom) {
            return static_cast<int>(std::lround(o * top + (1 - o) * bottom));
        };
        const QRgb expectedPixel =
            qRgb(blend(qRed(over), qRed(under)), blend(qGreen(over), qGreen(under)), blend(qBlue(over), qBlue(under)));
        EXPECT_LE(largestChannelDifference(frame.pixel(centre), expectedPixel), 2)
            << std::hex << frame.pixel(centre) << " vs " << expectedPixel;
    }
}

TEST(IconFramesTest, TheRestingCloudIsLightOnTheDarkBadgeAndRisingMovesItUp)
{
    const QImage rest = IconAnimator::renderFrame(0);
    const QImage cloudless = render(QStringLiteral("Cloudless"), QRectF(0, 0, Canvas, Canvas));
    const QPoint slotCentre(85, 70);
    EXPECT_GT(qGray(rest.pixel(slotCentre)), 200);      // the cloud, near white
    EXPECT_LT(qGray(cloudless.pixel(slotCentre)), 110); // the sky behind it

    int previousTop = differingArea(rest, cloudless).top();
    for (int k = 1; k < 16; ++k) {
        const int top = differingArea(IconAnimator::renderFrame(k), cloudless).top();
        EXPECT_LT(top, previousTop) << "frame " << k;
        previousTop = top;
    }
}

TEST(IconFramesTest, TheStandardIconIsTheFirstFrame)
{
    const QImage standard = render(ApplicationImage::StandardIconName, QRectF(0, 0, Canvas, Canvas));
    const QImage rest = IconAnimator::renderFrame(0);
    int worst = 0;
    for (int y = 0; y < Canvas; ++y) {
        for (int x = 0; x < Canvas; ++x) {
            worst = std::max(worst, largestChannelDifference(standard.pixel(x, y), rest.pixel(x, y)));
        }
    }
    EXPECT_LE(worst, 3);
}

class IconAnimationTest : public ::testing::Test, protected SettingsEnvironment
{
protected:
    IconAnimationTest()
    {
        animator.frameIcon(0); // rendering is not what these tests are about
    }

    // Frame numbers as they reach the icon, and the clock's time of each.
    int frameOf(const QIcon &icon)
    {
        for (int k = 0; k < IconAnimator::FrameCount; ++k) {
            if (animator.frameIcon(k).cacheKey() == icon.cacheKey()) {
                return k;
            }
        }
        return -1;
    }
    void drop() { center.post(SettingNotification::RainDropAppeared); }

    QList<int> frames;
    QList<Clock::Duration> times;
    IconAnimator animator{settings, clock, center, [this](const QIcon &icon) {
                              frames << frameOf(icon);
                              times << clock.now();
                          }};
};

TEST_F(IconAnimationTest, DropsDuringAnAnimationAreCountedAndPlayedFasterAfterwards)
{
    drop();
    EXPECT_TRUE(animator.isAnimating());
    drop();
    drop();
    EXPECT_EQ(animator.pendingAnimationCount(), 2);

    clock.advance(10s);
    EXPECT_FALSE(animator.isAnimating());
    EXPECT_EQ(animator.pendingAnimationCount(), 0);

    // Three animations, each all 26 frames and then the resting frame again.
    QList<int> oneAnimation;
    for (int k = 0; k < IconAnimator::FrameCount; ++k) {
        oneAnimation << k;
    }
    oneAnimation << 0;
    ASSERT_EQ(frames, oneAnimation + oneAnimation + oneAnimation);

    // The first at 0.1 s a frame; then, with two waiting, 0.1 / 3 s and one left waiting; then
    // 0.1 / 2 s with none left.
    const auto ms = [](Clock::Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    const int perAnimation = static_cast<int>(oneAnimation.size());
    for (int i = 0; i < frames.size(); ++i) {
        const Clock::Duration gap = times[i] - (i == 0 ? Clock::Duration(0) : times[i - 1]);
        const int expected = std::array{100, 33, 50}.at(static_cast<std::size_t>(i / perAnimation));
        EXPECT_EQ(ms(gap), expected) << "frame change " << i;
    }
}

TEST_F(IconAnimationTest, TheBacklogShrinksByOneWhenTheNextAnimationStarts)
{
    drop();
    drop();
    drop();
    drop();                // three waiting
    clock.advance(2700ms); // the first animation's 27 steps
    EXPECT_EQ(frames.size(), 27);
    EXPECT_TRUE(animator.isAnimating());
    EXPECT_EQ(animator.pendingAnimationCount(), 2);
}

TEST_F(IconAnimationTest, ACustomIconNeverAnimatesAndClearsTheBacklog)
{
    drop();
    drop();
    drop();
    clock.advance(500ms);
    const qsizetype shown = frames.size();
    ASSERT_GT(shown, 0);

    settings.setCustomIcon(QStringLiteral("RIP1"));
    drop();
    EXPECT_FALSE(animator.isAnimating());
    EXPECT_EQ(animator.pendingAnimationCount(), 0);
    clock.advance(10s);
    EXPECT_EQ(frames.size(), shown);

    // Back to the standard icon, drops animate again.
    settings.setCustomIcon(std::nullopt);
    drop();
    clock.advance(100ms);
    EXPECT_EQ(frames.mid(shown), QList<int>{0});
}

TEST_F(IconAnimationTest, ACustomIconChosenDuringAnAnimationIsNotPaintedOver)
{
    drop();
    drop();
    clock.advance(500ms);
    const qsizetype shown = frames.size();
    settings.setCustomIcon(QStringLiteral("RIP2"));
    clock.advance(10s);
    EXPECT_EQ(frames.size(), shown);
    EXPECT_FALSE(animator.isAnimating());
    EXPECT_EQ(animator.pendingAnimationCount(), 0);
}

TEST_F(IconAnimationTest, FramesAreRenderedOnce)
{
    const QIcon first = animator.frameIcon(7);
    EXPECT_EQ(animator.frameIcon(7).cacheKey(), first.cacheKey());
    EXPECT_NE(animator.frameIcon(8).cacheKey(), first.cacheKey());
    EXPECT_EQ(first.pixmap(Canvas, Canvas).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
              IconAnimator::renderFrame(7));
}

} // namespace
