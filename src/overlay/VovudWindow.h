#pragma once

#include <QQuickWindow>

#include <functional>

// The overlay window: frameless, translucent, never focused, on every virtual desktop, and passing
// clicks through to the windows below unless told to take them.
class VovudWindow : public QQuickWindow
{
    Q_OBJECT
public:
    explicit VovudWindow(QWindow *parent = nullptr);

    // The stacking of an overlay window level: above everything, on top, or below other windows.
    enum class Stacking
    {
        AboveAll,
        OnTop,
        Desktop
    };
    void applyStacking(Stacking stacking);

    // True: clicks pass through to the windows below.
    void setTransparentForInput(bool transparent);
    bool isTransparentForInput() const;

    // Called with the release position (window coordinates) of a click on the overlay.
    void setMouseUpHandler(std::function<void(const QPointF &)> handler) { m_mouseUp = std::move(handler); }

protected:
    bool event(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void applyX11Hints();

    std::function<void(const QPointF &)> m_mouseUp;
    Stacking m_stacking = Stacking::OnTop;
};
