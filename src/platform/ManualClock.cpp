/*
 * Keeps timers and single shots in one map ordered by due time, which `advance` empties up to its
 * target while moving the time from entry to entry. A repeating timer puts itself back into the
 * map each time it fires.
 */
#include "ManualClock.h"

class ManualClockTimer final : public ClockTimer
{
public:
    ManualClockTimer(ManualClock &clock, quint64 id) : m_clock(clock), m_id(id) {}
    ~ManualClockTimer() override { stop(); }

    void start(std::chrono::milliseconds interval) override
    {
        stop();
        m_interval = interval;
        m_active = true;
        arm();
    }
    void stop() override
    {
        m_active = false;
        m_clock.cancelTimer(m_id);
    }
    bool isActive() const override { return m_active; }

private:
    void arm()
    {
        m_clock.schedule(m_clock.now() + m_interval, {nullptr, false, [this] { timeout(); }, m_id});
    }
    void timeout()
    {
        if (isSingleShot()) {
            m_active = false;
        } else {
            // Armed again before firing, so that a handler calling `stop` also cancels the next
            // round.
            arm();
        }
        fire();
    }

    // Must outlive the timer, whose destructor cancels through it.
    ManualClock &m_clock;
    quint64 m_id;
    std::chrono::milliseconds m_interval{0};
    bool m_active = false;
};

ManualClock::ManualClock() : m_wallOrigin(QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC))
{}

ManualClock::~ManualClock() = default;

QDateTime ManualClock::currentDateTime() const
{
    return m_wallOrigin.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(m_now).count());
}

std::unique_ptr<ClockTimer> ManualClock::createTimer()
{
    return std::make_unique<ManualClockTimer>(*this, m_nextTimerId++);
}

void ManualClock::singleShot(std::chrono::milliseconds delay, QObject *context, std::function<void()> callback)
{
    schedule(m_now + delay, {context, context != nullptr, std::move(callback), 0});
}

void ManualClock::schedule(Duration due, Pending pending)
{
    m_pending.emplace(due, std::move(pending));
}

void ManualClock::cancelTimer(quint64 timerId)
{
    // Timer ids start at 1, so the single shots, all with id 0, are untouched.
    std::erase_if(m_pending, [timerId](const auto &entry) { return entry.second.timerId == timerId; });
}

void ManualClock::advance(std::chrono::milliseconds step)
{
    const Duration target = m_now + step;
    // The first entry is looked up afresh each round, so work added by a callback still runs if
    // due by the target: a repeating 10 ms timer started at 0 fires at 10 and 20 during a step of
    // 25.
    while (!m_pending.empty() && m_pending.begin()->first <= target) {
        auto first = m_pending.begin();
        m_now = first->first;
        Pending pending = std::move(first->second);
        // Removed before the call, since the callback may itself change the map.
        m_pending.erase(first);
        if (pending.hasContext && pending.context.isNull()) {
            continue;
        }
        pending.callback();
    }
    m_now = target;
}
