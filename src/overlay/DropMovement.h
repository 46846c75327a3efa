#pragma once

#include "Clock.h"

#include <optional>

// A drop's journey as a pure function of the monotonic clock: x(t) = from − (from − to)·elapsed/length.
// Pausing freezes the elapsed time; resuming continues from it. Nothing runs between frames, so a
// drop costs nothing until someone asks where it is.
class DropMovement
{
public:
    using Duration = Clock::Duration;

    bool hasStarted() const { return m_started; }
    bool isPaused() const { return m_paused; }

    // Starts the journey from `fromX` to `toX` lasting `length`, or resumes a paused one.
    // Does nothing when it is moving already.
    void start(Duration now, double fromX, double toX, Duration length);
    void pause(Duration now);
    // Moves the journey's end to `toX` at the speed it has: the drop stays where it is, and the
    // journey (and its end) get longer or shorter by the time the difference takes.
    void setDestination(double toX);

    double x(Duration now) const;
    bool isFinished(Duration now) const;
    Duration elapsed(Duration now) const;
    Duration length() const { return m_length; }
    // When the journey will end; none before it starts and while paused.
    std::optional<Duration> animationEnd() const { return m_end; }

private:
    bool m_started = false;
    bool m_paused = true;
    double m_fromX = 0;
    double m_toX = 0;
    Duration m_length{1};
    Duration m_elapsedAtPause{0}; // elapsed time when paused
    Duration m_resumedAt{0};      // clock time the current leg began
    std::optional<Duration> m_end;
};
