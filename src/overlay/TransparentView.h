#pragma once

#include "Clock.h"

#include <QPointF>
#include <QQuickItem>
#include <QRegion>

#include <functional>
#include <limits>

class RainDropViewController;

// The overlay's content: draws every drop at its clock position from textures made once per
// picture, and animated inline images from frame textures shared by all drops that show them.
// Also keeps the optional round cut-out around the cursor.
class TransparentView : public QQuickItem
{
    Q_OBJECT
public:
    using DropList = std::function<const QList<RainDropViewController *> &()>;

    TransparentView(Clock &clock, DropList drops, QQuickItem *parent = nullptr);

    // Where the cursor is, in the overlay's y-up coordinates; renews the cut-out.
    void setCursorLocation(const QPointF &location);
    QPointF cursorLocation() const { return m_cursorLocation; }
    void setClipAroundCursor(bool clip);
    bool clipAroundCursor() const { return m_clipAroundCursor; }
    // The cut-out as a window mask in window coordinates; empty when there is none.
    QRegion maskRegion() const;

    static constexpr double UnknownCoordinate = std::numeric_limits<double>::max();

Q_SIGNALS:
    void maskChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data) override;

private:
    void renewMaskPath();

    Clock &m_clock;
    DropList m_drops;
    QPointF m_cursorLocation{UnknownCoordinate, UnknownCoordinate};
    bool m_clipAroundCursor = false;
    QRegion m_mask;
    // Every scene-graph resource (drop nodes, frame textures) belongs to the item's root node, so the
    // scene graph frees it on the render thread, whenever and however the item or window goes.
};
