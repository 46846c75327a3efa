#include "X11OverlaySurface.h"

#include "OverlayWindow.h"
#include "TransparentView.h"

#include <QGuiApplication>

X11OverlaySurface::X11OverlaySurface(OverlayWindow &window, TransparentView &view, std::function<QPoint()> cursor)
    : m_window(window), m_view(view), m_cursor(std::move(cursor))
{
    m_window.setMouseUpHandler([this](const QPointF &position) { mouseUp(position); });
}

void X11OverlaySurface::setVisible(bool visible)
{
    if (visible) {
        m_window.show();
    } else if (m_window.isVisible()) {
        m_window.hide();
    }
}

bool X11OverlaySurface::isVisible() const
{
    return m_window.isVisible();
}

void X11OverlaySurface::applyPlacement(const OverlayFrame::Placement &placement, QScreen * /*screen*/)
{
    m_window.applyStacking(placement.stacking);
    m_window.setGeometry(placement.frame);
    m_view.setSize(placement.frame.size());
}

qreal X11OverlaySurface::devicePixelRatio() const
{
    // Drops keep one look on every screen: the largest ratio of them.
    return qGuiApp->devicePixelRatio();
}

void X11OverlaySurface::update()
{
    m_view.update();
}

void X11OverlaySurface::setFramesPaced(bool paced)
{
    m_window.setFramesPaced(paced);
}

void X11OverlaySurface::setInputRegion(const QRegion &region)
{
    m_window.setTransparentForInput(region.isEmpty());
}

std::optional<QPointF> X11OverlaySurface::cursorPosition() const
{
    return m_window.mapFromGlobal(QPointF(m_cursor()));
}
