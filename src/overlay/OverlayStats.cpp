#include "OverlayStats.h"

#include <QLoggingCategory>
#include <QQuickWindow>

namespace {
Q_LOGGING_CATEGORY(lcOverlayStats, "quillfen.overlay.stats", QtInfoMsg)
}

OverlayStats *OverlayStats::attachIfEnabled(QQuickWindow &window, std::function<qsizetype()> dropsOnScreen,
                                            std::function<quint64()> frames)
{
    if (!lcOverlayStats().isDebugEnabled()) {
        return nullptr;
    }
    return new OverlayStats(window, std::move(dropsOnScreen), std::move(frames));
}

OverlayStats::OverlayStats(QQuickWindow &window, std::function<qsizetype()> dropsOnScreen,
                           std::function<quint64()> frames)
    : QObject(&window), m_dropsOnScreen(std::move(dropsOnScreen)), m_frameCount(std::move(frames))
{
    if (!m_frameCount) {
        // frameSwapped comes from the render thread with a threaded render loop.
        connect(
            &window, &QQuickWindow::frameSwapped, this, [this] { m_frames.fetch_add(1, std::memory_order_relaxed); },
            Qt::DirectConnection);
    }
    m_since.start();
    connect(&m_timer, &QTimer::timeout, this, &OverlayStats::log);
    m_timer.start(1000);
}

void OverlayStats::log()
{
    const quint64 frames = m_frameCount ? m_frameCount() : m_frames.load(std::memory_order_relaxed);
    const qsizetype drops = m_dropsOnScreen();
    if (frames == m_loggedFrames && drops == m_loggedDrops) {
        return;
    }
    m_loggedFrames = frames;
    m_loggedDrops = drops;
    qCDebug(lcOverlayStats, "at %.3f s: %llu frames, %lld drops on screen",
            static_cast<double>(m_since.nsecsElapsed()) / 1e9, static_cast<unsigned long long>(frames),
            static_cast<long long>(drops));
}
