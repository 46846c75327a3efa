#pragma once

#include "OverlaySurface.h"

#include <QPoint>

#include <functional>

class TransparentView;
class OverlayWindow;

// The rain as an X11 window drawn by Qt Quick: shown, placed and made to take or pass clicks here;
// shaping and keeping on top stay with the controller, which owns the window.
class X11OverlaySurface : public OverlaySurface
{
public:
    X11OverlaySurface(OverlayWindow &window, TransparentView &view, std::function<QPoint()> cursor);

    const char *name() const override { return "X11 window"; }
    void setVisible(bool visible) override;
    bool isVisible() const override;
    void applyPlacement(const OverlayFrame::Placement &placement, QScreen *screen) override;
    void update() override;
    void setFramesPaced(bool paced) override;
    qreal devicePixelRatio() const override;
    // The X11 window takes clicks everywhere or nowhere; only whether `region` is empty counts.
    void setInputRegion(const QRegion &region) override;
    std::optional<QPointF> cursorPosition() const override;
    bool knowsCursorOnlyOverInput() const override { return false; }

    void setCursorSource(std::function<QPoint()> cursor) { m_cursor = std::move(cursor); }

private:
    OverlayWindow &m_window;
    TransparentView &m_view;
    std::function<QPoint()> m_cursor;
};
