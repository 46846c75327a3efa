#include "WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>

namespace WindowPlacement {

QMargins decoration(const QWidget &window)
{
    const QRect inner = window.geometry();
    const QRect outer = window.frameGeometry();
    if (window.isVisible() && outer != inner) {
        return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                outer.bottom() - inner.bottom()};
    }
    // Not told yet (the window manager answers after the window is mapped): a title bar's worth.
    return {0, window.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window), 0, 0};
}

QRect keptOnScreen(const QRect &frame, const QMargins &decoration, const QRect &available)
{
    const QRect room = available.marginsRemoved(decoration);
    if (room.isEmpty()) {
        return frame;
    }
    QRect kept(frame.topLeft(), frame.size().boundedTo(room.size()));
    kept.moveLeft(qBound(room.left(), kept.left(), room.right() + 1 - kept.width()));
    kept.moveTop(qBound(room.top(), kept.top(), room.bottom() + 1 - kept.height()));
    return kept;
}

QRect onScreen(const QWidget &window, const QRect &frame)
{
    const QScreen *screen = window.screen() != nullptr ? window.screen() : QGuiApplication::primaryScreen();
    return screen != nullptr ? keptOnScreen(frame, decoration(window), screen->availableGeometry()) : frame;
}

} // namespace WindowPlacement
