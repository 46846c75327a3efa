#pragma once

#include "Clock.h"

#include <QImage>
#include <QList>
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

    // Shaping on: every frame gives `sink` the window's visible part, in device pixels: the cells of
    // the drops' pictures that show (text, shadow, avatar), their animated images and hover
    // backgrounds, less the cut-out. Called on the render thread while the GUI thread waits.
    using ShapeSink = std::function<void(const QList<QRect> &deviceRects)>;
    void setShapeSink(ShapeSink sink);
    bool isShaping() const { return static_cast<bool>(m_shapeSink); }

    // Side of the square cells a drop's shape is made of, in device pixels, and the opacity (0–255)
    // from which a pixel counts as showing. Every rectangle of the shape costs the X server in every
    // frame; cells of 8 keep that cost low while the black that shows around the drops' shadows,
    // where no compositing manager blends them, stays within a few pixels.
    static constexpr int ShapeCell = 8;
    static constexpr int ShapeAlphaThreshold = 64;
    // The cells of `image` with a pixel at least ShapeAlphaThreshold opaque, as runs of cells per
    // row of cells, in the image's pixels.
    static QList<QRect> visibleCells(const QImage &image);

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
    QRegion m_cutOut; // the circle around the cursor, window coordinates; empty when there is none
    ShapeSink m_shapeSink;
    // Every scene-graph resource (drop nodes, frame textures) belongs to the item's root node, so the
    // scene graph frees it on the render thread, whenever and however the item or window goes.
};
