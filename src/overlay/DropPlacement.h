#pragma once

#include <vector>

// Where a new drop goes: the height search of the overlay, in the overlay's y-up coordinates
// (origin bottom-left, a drop's y is its bottom edge), in 32-bit floats like the rest of the
// geometry. Pure functions, so every case can be checked without a window.
namespace DropPlacement {

struct Obstacle
{
    float y = 0;                // bottom edge of the drop's frame
    float height = 0;           //
    bool blocksNewDrop = false; // the drop's collision test against the new drop
};

// One pass over the drops for candidate `y`: where the new drop of height `height` should try next.
float ySuggestion(const std::vector<Obstacle> &drops, float height, float y, bool flipped);

// The height for a new drop in a window `windowHeight` high. Not flipped, drops fill from the top
// down and a negative answer means there is no room; flipped, from the bottom up (never negative; a
// drop that does not fit ends above the top edge).
float suitableY(const std::vector<Obstacle> &drops, float windowHeight, float height, bool flipped);

} // namespace DropPlacement
