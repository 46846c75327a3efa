#include "DropPlacement.h"

#include <gtest/gtest.h>

namespace {

using DropPlacement::Obstacle;

struct PlacementCase
{
    const char *name;
    std::vector<Obstacle> drops;
    float windowHeight;
    float height;
    bool flipped;
    float expected;
};

void PrintTo(const PlacementCase &c, std::ostream *os)
{
    *os << c.name;
}

class DropPlacementTest : public ::testing::TestWithParam<PlacementCase>
{};

TEST_P(DropPlacementTest, FindsTheBand)
{
    const PlacementCase &c = GetParam();
    EXPECT_EQ(DropPlacement::suitableY(c.drops, c.windowHeight, c.height, c.flipped), c.expected);
}

// H = 1000, h = 40 unless said otherwise; a blocking drop is one the newcomer would run into.
INSTANTIATE_TEST_SUITE_P(
    Cases, DropPlacementTest,
    ::testing::Values(
        PlacementCase{"EmptyFromTheTop", {}, 1000, 40, false, 960},
        PlacementCase{"EmptyFlippedFromTheBottom", {}, 1000, 40, true, 0},
        PlacementCase{"SecondDropBelowTheFirst", {{960, 40, true}}, 1000, 40, false, 1000 - 2 * 40 - 1},
        PlacementCase{"SecondDropFlippedAboveTheFirst", {{0, 40, true}}, 1000, 40, true, 41},
        PlacementCase{"RowMateThatWillBeGoneSharesTheRow", {{960, 40, false}}, 1000, 40, false, 960},
        PlacementCase{"TallerThanTheWindowHasNoRoom", {}, 30, 40, false, -10},
        PlacementCase{"FullWindowHasNoRoom", {{20, 40, true}}, 60, 40, false, -21},
        PlacementCase{"ExactlyZeroIsPlaced", {{41, 40, true}}, 81, 40, false, 0},
        PlacementCase{
            "SkipsABlockedBandAndTakesTheFreeOneBelow", {{960, 40, true}, {919, 40, false}}, 1000, 40, false, 919},
        PlacementCase{"TouchingDropsOverlap", {{900, 60, true}}, 1000, 40, false, 859},
        PlacementCase{"FlippedIncrementsAddUp", {{0, 40, true}, {10, 20, true}}, 1000, 40, true, 62},
        PlacementCase{"FlippedDropThatDoesNotFitEndsAboveTheTop", {{0, 40, true}}, 60, 40, true, 41}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DropPlacementSuggestionTest, LastCollidingDropDecidesInTheNormalDirection)
{
    const std::vector<Obstacle> drops{{950, 50, true}, {930, 50, true}};
    // Both overlap candidate 960; the last in list order decides.
    EXPECT_EQ(DropPlacement::ySuggestion(drops, 40, 960, false), 930 - 40 - 1);
}

} // namespace
