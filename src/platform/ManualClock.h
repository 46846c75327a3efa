#pragma once

#include "Clock.h"

#include <QPointer>

#include <map>
#include <memory>

// A clock whose time moves only when advance() is called; due timers fire in time order. Tests and
// benchmarks drive animation and delays with it instead of waiting.
class ManualClock final : public Clock
{
public:
    ManualClock();
    ~ManualClock() override;

    Duration now() const override { return m_now; }
    QDateTime currentDateTime() const override;
    std::unique_ptr<ClockTimer> createTimer() override;
    void singleShot(std::chrono::milliseconds delay, QObject *context, std::function<void()> callback) override;

    // Moves time forward by `step`, firing every timer that falls due on the way at its due time.
    void advance(std::chrono::milliseconds step);
    // Timers and single shots waiting to fire.
    int pendingCount() const { return static_cast<int>(m_pending.size()); }

private:
    friend class ManualClockTimer;
    struct Pending
    {
        QPointer<QObject> context;
        bool hasContext = false;
        std::function<void()> callback;
        quint64 timerId = 0; // 0 for single shots
    };
    void schedule(Duration due, Pending pending);
    void cancelTimer(quint64 timerId);

    Duration m_now{0};
    QDateTime m_wallOrigin;
    std::multimap<Duration, Pending> m_pending;
    quint64 m_nextTimerId = 1;
};
