#include "OverlayFrame.h"
#include "SettingManager.h"

#include <gtest/gtest.h>

namespace {

using Stacking = OverlayWindow::Stacking;

struct FrameCase
{
    const char *name;
    unsigned level;
    QRect screen;
    QRect available;
    QRect frame;
    Stacking stacking;
    bool withinPanels = false; // a compositor that places the overlay gives it the panels' free area
};

void PrintTo(const FrameCase &c, std::ostream *os)
{
    *os << c.name;
}

class OverlayFrameTest : public ::testing::TestWithParam<FrameCase>
{};

TEST_P(OverlayFrameTest, LevelGivesFrameAndStacking)
{
    const FrameCase &c = GetParam();
    const OverlayFrame::Placement placement = OverlayFrame::forLevel(c.level, c.screen, c.available);
    EXPECT_EQ(placement.frame, c.frame);
    EXPECT_EQ(placement.stacking, c.stacking);
    EXPECT_EQ(placement.withinPanels, c.withinPanels);
}

// A 1920 × 1080 screen under a 24-pixel top panel leaves a 1056-high area; the second screen sits
// to the right of the first with a 48-pixel dock on its left and a 40-pixel panel at its bottom
// besides the top panel, so the levels that leave out only the top strip and those that keep to the
// free area differ.
const QRect Screen(0, 0, 1920, 1080);
const QRect UnderPanel(0, 24, 1920, 1056);
const QRect Second(1920, 0, 2560, 1440);
const QRect SecondFree(1968, 24, 2512, 1376);

INSTANTIATE_TEST_SUITE_P(
    Cases, OverlayFrameTest,
    ::testing::Values(
        FrameCase{"AboveAllCoversTheScreen", OverlayLevelAboveAll, Screen, UnderPanel, Screen, Stacking::AboveAll},
        FrameCase{"BelowMenuBarLeavesOutThePanel", OverlayLevelBelowMenuBar, Screen, UnderPanel,
                  QRect(0, 24, 1920, 1056), Stacking::OnTop, true},
        FrameCase{"DesktopCoversTheScreenBelowWindows", OverlayLevelDesktop, Screen, UnderPanel, Screen,
                  Stacking::Desktop},
        FrameCase{"VisibleAreaIsTheFreeArea", OverlayLevelVisibleArea, Screen, UnderPanel, UnderPanel, Stacking::OnTop,
                  true},
        FrameCase{"UnknownLevelCoversTheScreenOnTop", 99, Screen, UnderPanel, Screen, Stacking::OnTop},
        FrameCase{"BelowMenuBarKeepsDockAndBottomPanel", OverlayLevelBelowMenuBar, Second, SecondFree,
                  QRect(1920, 24, 2560, 1416), Stacking::OnTop, true},
        FrameCase{"VisibleAreaLeavesOutEveryPanel", OverlayLevelVisibleArea, Second, SecondFree, SecondFree,
                  Stacking::OnTop, true},
        FrameCase{"AboveAllOnTheSecondScreen", OverlayLevelAboveAll, Second, SecondFree, Second, Stacking::AboveAll},
        FrameCase{"NoScreenGivesAnEmptyFrame", OverlayLevelBelowMenuBar, QRect(), QRect(), QRect(), Stacking::OnTop,
                  true}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
