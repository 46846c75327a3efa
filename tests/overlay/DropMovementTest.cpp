#include "DropMovement.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

TEST(DropMovementTest, CrossesLinearlyPausesInPlaceAndEndsTheRemainingTimeAfterResume)
{
    DropMovement movement;
    EXPECT_TRUE(movement.isPaused());
    EXPECT_FALSE(movement.animationEnd().has_value());

    movement.start(100s, 1000, -200, 10s);
    EXPECT_EQ(movement.animationEnd(), 110s);
    EXPECT_DOUBLE_EQ(movement.x(100s), 1000);
    EXPECT_DOUBLE_EQ(movement.x(105s), 400); // halfway through 1200 points

    movement.pause(104s);
    EXPECT_FALSE(movement.animationEnd().has_value());
    EXPECT_DOUBLE_EQ(movement.x(200s), 520); // frozen where it was
    EXPECT_FALSE(movement.isFinished(500s));

    movement.start(300s, 0, 0, 1s); // resuming ignores a new route
    EXPECT_EQ(movement.animationEnd(), 306s);
    EXPECT_DOUBLE_EQ(movement.x(300s), 520);
    EXPECT_FALSE(movement.isFinished(305s));
    EXPECT_TRUE(movement.isFinished(306s));
    EXPECT_DOUBLE_EQ(movement.x(400s), -200); // holds its end
}

TEST(DropMovementTest, StartingAMovingDropChangesNothing)
{
    DropMovement movement;
    movement.start(0s, 100, 0, 10s);
    movement.start(5s, 100, 0, 10s);
    EXPECT_EQ(movement.animationEnd(), 10s);
    EXPECT_DOUBLE_EQ(movement.x(5s), 50);
}

TEST(DropMovementTest, ANewDestinationKeepsThePlaceAndTheSpeed)
{
    // 1200 points in 10 s: 120 points a second.
    DropMovement movement;
    movement.start(100s, 1000, -200, 10s);
    movement.setDestination(-320); // 120 points further: one second longer
    EXPECT_DOUBLE_EQ(movement.x(102s), 760);
    EXPECT_EQ(movement.animationEnd(), 111s);
    EXPECT_FALSE(movement.isFinished(110s));
    EXPECT_TRUE(movement.isFinished(111s));

    // While paused, the end comes with the resume; narrower ends sooner.
    movement.pause(103s);
    movement.setDestination(-80); // 240 points shorter than the last route
    EXPECT_FALSE(movement.animationEnd().has_value());
    EXPECT_DOUBLE_EQ(movement.x(200s), 640);
    movement.start(200s, 0, 0, 1s);
    EXPECT_EQ(movement.animationEnd(), 206s); // 720 points left
    EXPECT_DOUBLE_EQ(movement.x(206s), -80);
}

} // namespace
