#pragma once

#include <chrono>
#include <functional>

// Reconnect delays with "full jitter": the n-th attempt in a row waits the minimum plus a random part
// of min(max, min · 2^n), never more than the maximum. Spreading the waits keeps many clients from
// coming back at the same moment after a server restart. The random source is injectable so tests
// can check the delays as a table.
class CentrifugeBackoff
{
public:
    using Random = std::function<double()>; // uniform in [0, 1)

    CentrifugeBackoff(std::chrono::milliseconds minDelay, std::chrono::milliseconds maxDelay, Random random = {});

    // The delay before attempt `step` (0 for the first attempt after a loss); steps above 31 count
    // as 31.
    std::chrono::milliseconds delay(int step) const;

    // A uniformly distributed double in [0, 1) from a per-thread generator.
    static double systemRandom();

private:
    std::chrono::milliseconds m_min;
    std::chrono::milliseconds m_max;
    Random m_random;
};
