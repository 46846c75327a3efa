#pragma once

#include <QFrame>
#include <QPointer>

#include <optional>

// A small transient window shown beside a rectangle of the screen (a drop, a button, a table
// cell) that closes when the user clicks anywhere else. It holds one content widget, which it
// owns. Whoever opens it owns it and may show it again after it closed.
class Popover : public QFrame
{
    Q_OBJECT
public:
    // Which side of the anchor rectangle the popover sits on.
    enum class Edge
    {
        Top,   // above the rectangle (below it when there is no room above)
        Right, // right of the rectangle (left of it when there is no room on the right)
    };

    explicit Popover(QWidget *parent = nullptr);

    // Takes ownership of `content`, replacing (and deleting) any previous content.
    void setContentWidget(QWidget *content);
    QWidget *contentWidget() const { return m_content; }

    // Shows the popover next to `anchor` (global coordinates), kept on the anchor's screen.
    void showRelativeToRect(const QRect &anchor, Edge edge);
    bool isShown() const { return isVisible(); }

    // The time stamp of the press beside the popover that closed it, until it is shown again; none
    // when it closed otherwise (Escape, `close()`).
    std::optional<quint64> closingPressTimestamp() const { return m_closingPressTimestamp; }

    // Where the popover goes for an anchor, its own size and the screen area it must stay in.
    static QPoint positionFor(const QRect &anchor, const QSize &size, Edge edge, const QRect &screen);

Q_SIGNALS:
    // The popover has closed, by the user clicking elsewhere, Escape or `close()`.
    void popoverDidClose();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QPointer<QWidget> m_content;
    std::optional<quint64> m_closingPressTimestamp;
};
