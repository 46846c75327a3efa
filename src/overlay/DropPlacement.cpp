#include "DropPlacement.h"

namespace DropPlacement {

float ySuggestion(const std::vector<Obstacle> &drops, float height, float y, bool flipped)
{
    float result = y;
    for (const Obstacle &drop : drops) {
        // Closed intervals: drops that only touch count as overlapping.
        const bool overlaps = (drop.y <= y && y <= drop.y + drop.height) || (y <= drop.y && drop.y <= y + height);
        if (!overlaps || !drop.blocksNewDrop) {
            continue;
        }
        if (flipped) {
            result = result + drop.height + 1.0f;
        } else {
            result = drop.y - height - 1.0f;
        }
    }
    return result;
}

float suitableY(const std::vector<Obstacle> &drops, float windowHeight, float height, bool flipped)
{
    float y = flipped ? 0.0f : windowHeight - height;
    // Every pass moves y strictly one way, so the search ends; the cap only guards against float
    // steps too small to change y on absurd window sizes.
    for (int pass = 0; pass < 100000; ++pass) {
        if (!flipped && y <= 0.0f) {
            return y;
        }
        if (flipped && y + height >= windowHeight) {
            return y;
        }
        const float next = ySuggestion(drops, height, y, flipped);
        if (next == y) {
            return y;
        }
        y = next;
    }
    return flipped ? y : -1.0f;
}

} // namespace DropPlacement
