/*
 * Computes jittered waits between reconnect attempts, holding its limits fixed and drawing one
 * random number per call.
 */
#include "CentrifugeBackoff.h"

#include <QRandomGenerator>

#include <algorithm>

// m_max is raised to at least m_min, which it reads, so m_min must stay declared first.
CentrifugeBackoff::CentrifugeBackoff(std::chrono::milliseconds minDelay, std::chrono::milliseconds maxDelay,
                                     Random random)
    : m_min(std::max(minDelay, std::chrono::milliseconds(0)))
    , m_max(std::max(maxDelay, m_min))
    , m_random(random ? std::move(random) : Random(&CentrifugeBackoff::systemRandom))
{}

std::chrono::milliseconds CentrifugeBackoff::delay(int step) const
{
    // With 500 and 20000 ms, step 3 and a random 0.5 give 500 + 0.5 · 4000 = 2500 ms.
    const int exponent = std::clamp(step, 0, 31);
    // Doubles keep min · 2^31 from overflowing; the cap makes the product exact enough.
    const double ceiling = std::min(static_cast<double>(m_max.count()),
                                    static_cast<double>(m_min.count()) * static_cast<double>(1U << exponent));
    const double random = std::clamp(m_random(), 0.0, 1.0);
    const double delay = static_cast<double>(m_min.count()) + random * ceiling;
    // The sum can pass the maximum, so it is capped again.
    return std::chrono::milliseconds(static_cast<long long>(std::min(delay, static_cast<double>(m_max.count()))));
}

double CentrifugeBackoff::systemRandom()
{
    return QRandomGenerator::global()->generateDouble();
}
