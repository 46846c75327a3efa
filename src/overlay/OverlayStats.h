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
    // Null unless the category is on.
    static OverlayStats *attachIfEnabled(QQuickWindow &window, std::function<qsizetype()> dropsOnScreen);

private:
    OverlayStats(QQuickWindow &window, std::function<qsizetype()> dropsOnScreen);
    void log();

    std::function<qsizetype()> m_dropsOnScreen;
    std::atomic<quint64> m_frames{0}; // counted on the render thread
    quint64 m_loggedFrames = ~quint64{0};
    qsizetype m_loggedDrops = -1;
    QElapsedTimer m_since;
    QTimer m_timer;
};
