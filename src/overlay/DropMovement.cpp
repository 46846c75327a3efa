#include "DropMovement.h"

#include <algorithm>
#include <cmath>

void DropMovement::start(Duration now, double fromX, double toX, Duration length)
{
    if (!m_paused) {
        return;
    }
    m_paused = false;
    if (!m_started) {
        m_started = true;
        m_fromX = fromX;
        m_toX = toX;
        m_length = std::max(length, Duration{1});
        m_elapsedAtPause = Duration{0};
    }
    m_resumedAt = now;
    // A resumed drop ends the remaining time from now, so the collision test stays right.
    m_end = now + (m_length - m_elapsedAtPause);
}

void DropMovement::pause(Duration now)
{
    if (m_paused) {
        return;
    }
    m_elapsedAtPause = elapsed(now);
    m_paused = true;
    m_end.reset();
}

void DropMovement::setDestination(double toX)
{
    const double distance = m_fromX - m_toX;
    const double newDistance = m_fromX - toX;
    if (m_started && distance > 0 && newDistance > 0) {
        const double length = static_cast<double>(m_length.count()) * newDistance / distance;
        m_length = std::max(Duration{static_cast<Duration::rep>(std::llround(length))}, Duration{1});
        if (!m_paused) {
            m_end = m_resumedAt + (m_length - m_elapsedAtPause);
        }
    }
    m_toX = toX;
}

DropMovement::Duration DropMovement::elapsed(Duration now) const
{
    if (!m_started) {
        return Duration{0};
    }
    if (m_paused) {
        return m_elapsedAtPause;
    }
    return std::clamp(m_elapsedAtPause + (now - m_resumedAt), Duration{0}, m_length);
}

double DropMovement::x(Duration now) const
{
    if (!m_started) {
        return m_fromX;
    }
    const double progress = static_cast<double>(elapsed(now).count()) / static_cast<double>(m_length.count());
    return m_fromX - (m_fromX - m_toX) * progress;
}

bool DropMovement::isFinished(Duration now) const
{
    return m_started && !m_paused && elapsed(now) >= m_length;
}
