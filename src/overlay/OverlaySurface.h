#pragma once

#include "OverlayFrame.h"

#include <QPointF>
#include <QRegion>
#include <QSize>

#include <functional>
#include <optional>

class QPainter;
class QScreen;

// What the rain is painted from, for surfaces that paint it themselves: the drops' areas and the
// drops, in window coordinates (y down, logical pixels).
class OverlayScene
{
public:
    virtual ~OverlayScene() = default;
    // Where something shows now; a frame repaints what showed before and what shows now.
    virtual QList<QRect> sceneAreas() const = 0;
    virtual void paintScene(QPainter &painter) const = 0;
};

// Puts the rain on the screen: an X11 window (also through XWayland), or a layer surface of a
// Wayland compositor. The overlay controller decides what shows and where clicks are taken; the
// surface knows how that is done on its desktop. Main thread.
class OverlaySurface
{
public:
    virtual ~OverlaySurface() = default;

    // For the log: "X11 window", "layer shell".
    virtual const char *name() const = 0;

    virtual void setVisible(bool visible) = 0;
    virtual bool isVisible() const = 0;

    // Puts the surface where the level wants it on `screen`. A surface whose size is decided by the
    // compositor tells the size it got through the resize handler.
    virtual void applyPlacement(const OverlayFrame::Placement &placement, QScreen *screen) = 0;

    // Device pixels per logical pixel, which drop pictures are drawn for.
    virtual qreal devicePixelRatio() const = 0;

    // Something on the rain changed: a frame is drawn when the surface can take one.
    virtual void update() = 0;
    // Paced: update() comes at every refresh of the screen until told otherwise, and the surface
    // draws anything else it needs with those frames.
    virtual void setFramesPaced(bool /*paced*/) {}

    // Clicks are taken within `region` only (window coordinates); an empty region passes all of them.
    virtual void setInputRegion(const QRegion &region) = 0;

    // Where the cursor is, window coordinates; none when the surface cannot tell. An X server tells
    // it anywhere on the screen; a Wayland compositor only while the cursor is over the input region.
    virtual std::optional<QPointF> cursorPosition() const = 0;
    virtual bool knowsCursorOnlyOverInput() const = 0;

    // Frames this surface has painted and handed over itself; 0 for one that Qt Quick renders.
    virtual quint64 paintedFrames() const { return 0; }

    // A click released at a position (window coordinates).
    void setMouseUpHandler(std::function<void(const QPointF &)> handler) { m_mouseUp = std::move(handler); }
    // The compositor gave the surface a size of its own (panels left out).
    void setResizeHandler(std::function<void(const QSize &)> handler) { m_resized = std::move(handler); }
    // The cursor entered, moved over or left the input region.
    void setCursorHandler(std::function<void()> handler) { m_cursorChanged = std::move(handler); }

protected:
    void mouseUp(const QPointF &position) const
    {
        if (m_mouseUp) {
            m_mouseUp(position);
        }
    }
    void resized(const QSize &size) const
    {
        if (m_resized) {
            m_resized(size);
        }
    }
    void cursorChanged() const
    {
        if (m_cursorChanged) {
            m_cursorChanged();
        }
    }

private:
    std::function<void(const QPointF &)> m_mouseUp;
    std::function<void(const QSize &)> m_resized;
    std::function<void()> m_cursorChanged;
};
