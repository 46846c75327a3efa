#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <functional>

class QQuickWindow;

// Frame and drop counts for benchmarks: with the "quillfen.overlay.stats" debug category on
// (QT_LOGGING_RULES="quillfen.overlay.stats.debug=true") the overlay logs, once a second while
// anything changes, the frames it has rendered so far and the drops on screen. Off, it does nothing.
class OverlayStats : public QObject
{
    Q_OBJECT
public:
    // Null unless the category is on. Frames are those `window` renders, or those `frames` counts
    // when given (a surface that paints the rain itself).
    static OverlayStats *attachIfEnabled(QQuickWindow &window, std::function<qsizetype()> dropsOnScreen,
                                         std::function<quint64()> frames = {});

private:
    OverlayStats(QQuickWindow &window, std::function<qsizetype()> dropsOnScreen, std::function<quint64()> frames);
    void log();

    std::function<qsizetype()> m_dropsOnScreen;
    std::function<quint64()> m_frameCount;
    std::atomic<quint64> m_frames{0}; // counted on the render thread
    quint64 m_loggedFrames = ~quint64{0};
    qsizetype m_loggedDrops = -1;
    QElapsedTimer m_since;
    QTimer m_timer;
};
