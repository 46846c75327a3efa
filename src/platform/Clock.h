#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

// Time as everything time-based sees it: a monotonic clock for movement and delays, the wall clock
// for timestamps, and timers. Code takes a `Clock &` so tests can drive time by hand instead of
// sleeping; the process uses `Clock::system()`.
class ClockTimer
{
public:
    virtual ~ClockTimer() = default;

    void setCallback(std::function<void()> callback) { m_callback = std::move(callback); }
    void setSingleShot(bool singleShot) { m_singleShot = singleShot; }
    bool isSingleShot() const { return m_singleShot; }

    // (Re)starts the timer; a running timer starts over.
    virtual void start(std::chrono::milliseconds interval) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;

protected:
    void fire()
    {
        if (m_callback) {
            m_callback();
        }
    }

private:
    std::function<void()> m_callback;
    bool m_singleShot = false;
};

class Clock
{
public:
    using Duration = std::chrono::nanoseconds;

    virtual ~Clock() = default;

    // Monotonic time since an arbitrary origin.
    virtual Duration now() const = 0;
    // Wall-clock time (UTC).
    virtual QDateTime currentDateTime() const = 0;

    // A timer that fires on the thread that created it. Destroying it stops it.
    virtual std::unique_ptr<ClockTimer> createTimer() = 0;

    // Runs `callback` once after `delay` on the thread of `context`, unless `context` is gone by then.
    virtual void singleShot(std::chrono::milliseconds delay, QObject *context, std::function<void()> callback) = 0;

    static Clock &system();
};

// The real clock: steady_clock and QTimer.
class SystemClock final : public Clock
{
public:
    Duration now() const override;
    QDateTime currentDateTime() const override;
    std::unique_ptr<ClockTimer> createTimer() override;
    void singleShot(std::chrono::milliseconds delay, QObject *context, std::function<void()> callback) override;
};
