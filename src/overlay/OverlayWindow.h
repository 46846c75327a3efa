#pragma once

#include <QList>
#include <QQuickWindow>
#include <QRect>

#include <functional>

// The overlay window: frameless, translucent, never focused, on every virtual desktop, and passing
// clicks through to the windows below unless told to take them.
class OverlayWindow : public QQuickWindow
{
    Q_OBJECT
public:
    explicit OverlayWindow(QWindow *parent = nullptr);

    // The stacking of an overlay window level: above everything, on top, or below other windows.
    // On X11 a window on top is left alone by the window manager (and keeps itself on top): managers
    // keep a focused full-screen window above every window they manage, and the frames they put
    // around their windows take the clicks that the overlay lets through.
    enum class Stacking
    {
        AboveAll,
        OnTop,
        Desktop
    };
    void applyStacking(Stacking stacking);
    // Whether the window manager leaves the window alone (it then keeps itself on top).
    bool bypassesWindowManager() const { return flags().testFlag(Qt::X11BypassWindowManagerHint); }

    // Shaped: the window shows, and takes clicks, only within the rectangles given to setShape (device
    // pixels). Without a compositing manager, that is the only way not to hide the screen: the
    // transparent pixels of the window would show black.
    void setShaped(bool shaped);
    bool isShaped() const { return m_shaped; }
    // May be called on the render thread while the GUI thread waits for it (scene graph sync).
    void setShape(const QList<QRect> &deviceRects);

    // Paced: the owner asks for a frame at every refresh of the screen while the rain moves. An
    // exposure of the window while it shows already is then drawn by the next of those frames rather
    // than by a frame of its own: without a compositing manager the X server sends one whenever the
    // shape grows, just after the frame that grew it has drawn there.
    void setFramesPaced(bool paced);

    // True: clicks pass through to the windows below.
    void setTransparentForInput(bool transparent);
    bool isTransparentForInput() const;

    // Called with the release position (window coordinates) of a click on the overlay.
    void setMouseUpHandler(std::function<void(const QPointF &)> handler) { m_mouseUp = std::move(handler); }

protected:
    bool event(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void exposeEvent(QExposeEvent *event) override;

private:
    void applyFlags();
    void applyX11Hints();
    void followNativeWindow();
    void sendShape();

    std::function<void(const QPointF &)> m_mouseUp;
    Stacking m_stacking = Stacking::OnTop;
    bool m_shaped = false;
    bool m_framesPaced = false;
    bool m_exposed = false;         // as the last exposure left it
    bool m_exposurePending = false; // for the next frame to draw
    bool m_hintsPending = false;    // until mapped: managers ignore requests about unmapped windows
    QList<QRect> m_shape;           // last shape given, device pixels
    quint32 m_xWindow = 0;          // the X window, once created
    void *m_connection = nullptr;   // Qt's xcb connection
};
