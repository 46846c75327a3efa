#include "TransparentView.h"

#include "AnimatedImage.h"
#include "RainDropViewController.h"

#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGOpacityNode>
#include <QSGRectangleNode>
#include <QSGTexture>
#include <QSGTransformNode>
#include <QTransform>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {

// One drop's subtree: transform (its position) → opacity → background, picture, animated images.
struct DropNode : QSGTransformNode
{
    QSGOpacityNode *opacity = nullptr;
    QSGRectangleNode *background = nullptr; // only while hovered
    QSGImageNode *picture = nullptr;        // owns its texture
    std::vector<QSGImageNode *> animated;
    quint64 version = 0;
    QPointF position;
    QList<QRect> cells; // the picture's visible cells, made only while the window is shaped
    quint64 cellsVersion = 0;
};

QRect toDevice(const QRectF &rect, qreal devicePixelRatio)
{
    return QRectF(rect.topLeft() * devicePixelRatio, rect.size() * devicePixelRatio).toAlignedRect();
}

QPointF snapped(const QPointF &point, qreal devicePixelRatio)
{
    return {std::round(point.x() * devicePixelRatio) / devicePixelRatio,
            std::round(point.y() * devicePixelRatio) / devicePixelRatio};
}

// The view's root: its drops' subtrees and the frame textures of animated images, shared by every
// drop that shows the same image. Made and changed only in updatePaintNode and deleted by the scene
// graph, all on the render thread, so the textures die where they are used.
struct RootNode : QSGNode
{
    struct FrameTextures
    {
        std::weak_ptr<const AnimatedImage> animation;
        std::vector<QSGTexture *> textures; // owned
        bool used = false;
    };

    ~RootNode() override
    {
        for (auto &[key, entry] : frames) {
            qDeleteAll(entry.textures);
        }
    }

    QSGTexture *frameTexture(QQuickWindow &window, const std::shared_ptr<const AnimatedImage> &animation, int frame)
    {
        FrameTextures &entry = frames[animation.get()];
        if (entry.animation.expired() || entry.animation.lock() != animation) {
            // A new image at the address of one that is gone.
            qDeleteAll(entry.textures);
            entry.textures.assign(static_cast<std::size_t>(animation->frameCount()), nullptr);
            entry.animation = animation;
        }
        entry.used = true;
        QSGTexture *&texture = entry.textures[static_cast<std::size_t>(frame)];
        if (texture == nullptr) {
            texture = window.createTextureFromImage(animation->frame(frame));
            texture->setFiltering(QSGTexture::Linear);
        }
        return texture;
    }

    std::unordered_map<quint64, DropNode *> drops; // children, by drop id
    std::unordered_map<const AnimatedImage *, FrameTextures> frames;
};

} // namespace

TransparentView::TransparentView(Clock &clock, DropList drops, QQuickItem *parent)
    : QQuickItem(parent), m_clock(clock), m_drops(std::move(drops))
{
    setFlag(ItemHasContents, true);
    setClip(true);
}

void TransparentView::setCursorLocation(const QPointF &location)
{
    m_cursorLocation = location;
    renewMaskPath();
}

void TransparentView::setClipAroundCursor(bool clip)
{
    if (m_clipAroundCursor == clip) {
        return;
    }
    m_clipAroundCursor = clip;
    renewMaskPath();
}

void TransparentView::setShapeSink(ShapeSink sink)
{
    m_shapeSink = std::move(sink);
    update();
}

QList<QRect> TransparentView::visibleCells(const QImage &image)
{
    QList<QRect> cells;
    if (image.isNull()) {
        return cells;
    }
    const QImage alpha = image.convertToFormat(QImage::Format_Alpha8);
    const int width = alpha.width();
    const int height = alpha.height();
    const int columns = (width + ShapeCell - 1) / ShapeCell;
    std::vector<bool> shows(static_cast<std::size_t>(columns));
    qsizetype previousRow = 0; // first cell of the previous row of cells
    for (int top = 0; top < height; top += ShapeCell) {
        std::fill(shows.begin(), shows.end(), false);
        const int bottom = std::min(height, top + ShapeCell);
        for (int y = top; y < bottom; ++y) {
            const uchar *line = alpha.constScanLine(y);
            for (int x = 0; x < width; ++x) {
                if (line[x] >= ShapeAlphaThreshold) {
                    shows[static_cast<std::size_t>(x / ShapeCell)] = true;
                }
            }
        }
        const qsizetype rowStart = cells.size();
        for (int column = 0; column < columns;) {
            if (!shows[static_cast<std::size_t>(column)]) {
                ++column;
                continue;
            }
            int end = column;
            while (end < columns && shows[static_cast<std::size_t>(end)]) {
                ++end;
            }
            const int left = column * ShapeCell;
            cells.append(QRect(left, top, std::min(width, end * ShapeCell) - left, bottom - top));
            column = end;
        }
        // A row of cells like the one above it only makes that one taller.
        const qsizetype rowLength = cells.size() - rowStart;
        const bool sameAsPrevious =
            rowLength > 0 && rowStart - previousRow == rowLength && top > 0 && cells[previousRow].bottom() + 1 == top &&
            std::equal(cells.begin() + previousRow, cells.begin() + rowStart, cells.begin() + rowStart,
                       [](const QRect &a, const QRect &b) { return a.left() == b.left() && a.width() == b.width(); });
        if (sameAsPrevious) {
            for (qsizetype i = previousRow; i < rowStart; ++i) {
                cells[i].setBottom(bottom - 1);
            }
            cells.resize(rowStart);
        } else {
            previousRow = rowStart;
        }
    }
    return cells;
}

void TransparentView::renewMaskPath()
{
    QRegion mask;
    QRegion cutOut;
    const bool known = m_cursorLocation.x() != UnknownCoordinate && m_cursorLocation.y() != UnknownCoordinate;
    if (m_clipAroundCursor && known) {
        // The view minus the circle in the 200 × 200 square centred on the cursor (y-up to window).
        const QRect bounds(0, 0, qCeil(width()), qCeil(height()));
        const QPoint centre(qRound(m_cursorLocation.x()), qRound(height() - m_cursorLocation.y()));
        cutOut = QRegion(QRect(centre - QPoint(100, 100), QSize(200, 200)), QRegion::Ellipse);
        mask = QRegion(bounds).subtracted(cutOut);
    }
    m_cutOut = cutOut;
    if (mask != m_mask) {
        m_mask = mask;
        Q_EMIT maskChanged();
        if (m_shapeSink) {
            update(); // the shape leaves the cut-out out
        }
    }
}

QRegion TransparentView::maskRegion() const
{
    return m_mask;
}

QSGNode *TransparentView::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData * /*data*/)
{
    auto *root = oldNode != nullptr ? static_cast<RootNode *>(oldNode) : new RootNode;
    const Clock::Duration now = m_clock.now();
    const qreal viewHeight = height();
    const qreal dpr = window()->effectiveDevicePixelRatio();

    const bool shaping = static_cast<bool>(m_shapeSink);
    QList<QRect> shape;

    std::unordered_map<quint64, DropNode *> alive;
    for (auto &[key, entry] : root->frames) {
        entry.used = false;
    }

    for (RainDropViewController *drop : m_drops()) {
        const QRectF visible = drop->visibleFrame();
        if (visible.isEmpty()) {
            continue;
        }
        DropNode *node = nullptr;
        bool isNew = false;
        const auto found = root->drops.find(drop->id());
        if (found != root->drops.end()) {
            node = found->second;
        } else {
            node = new DropNode;
            node->opacity = new QSGOpacityNode;
            node->appendChildNode(node->opacity);
            node->picture = window()->createImageNode();
            node->picture->setOwnsTexture(true);
            node->opacity->appendChildNode(node->picture);
            isNew = true; // joins the tree once complete: the software renderer reads it at once
        }
        alive.emplace(drop->id(), node);

        const DropRenderer::Picture &picture = drop->picture();
        if (node->version != drop->pictureVersion()) {
            node->version = drop->pictureVersion();
            node->picture->setTexture(window()->createTextureFromImage(picture.image));
            node->picture->setRect(QRectF(-picture.origin, picture.image.deviceIndependentSize()));
            node->picture->setFiltering(QSGTexture::Linear);
        }

        // Position: the y-up frame turned into window coordinates, on whole device pixels, so the
        // software renderer copies the picture instead of filtering it, and a drop that has not
        // moved by a pixel is not drawn again.
        const QPointF position = snapped(QPointF(visible.x(), viewHeight - visible.y() - visible.height()), dpr);
        if (isNew || node->position != position) {
            node->position = position;
            QMatrix4x4 matrix;
            matrix.translate(static_cast<float>(position.x()), static_cast<float>(position.y()));
            node->setMatrix(matrix);
        }
        node->opacity->setOpacity(drop->isHidden() ? 0.0 : drop->displayedOpacity());

        // The hover background exists only while there is one: every node costs the software
        // renderer bookkeeping in every frame.
        const std::optional<QColor> background = drop->backgroundColor();
        if (background && node->background == nullptr) {
            node->background = window()->createRectangleNode();
            node->opacity->prependChildNode(node->background);
        } else if (!background && node->background != nullptr) {
            node->opacity->removeChildNode(node->background);
            delete node->background;
            node->background = nullptr;
        }
        if (node->background != nullptr) {
            if (node->background->color() != *background) {
                node->background->setColor(*background);
            }
            const QRectF rect(QPointF(0, 0), visible.size());
            if (node->background->rect() != rect) {
                node->background->setRect(rect);
            }
        }

        // Animated inline images: one node per spot, showing the frame due now.
        const auto &spots = picture.layout.animated;
        while (node->animated.size() > spots.size()) {
            node->opacity->removeChildNode(node->animated.back());
            delete node->animated.back();
            node->animated.pop_back();
        }
        const qint64 elapsedMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - drop->animationClockOrigin()).count();
        for (std::size_t i = 0; i < spots.size(); ++i) {
            const DropRenderer::AnimatedSpot &spot = spots[i];
            QSGTexture *texture =
                root->frameTexture(*window(), spot.animation, spot.animation->frameIndexAt(elapsedMs));
            const QRectF &rect = spot.rect;
            if (i == node->animated.size()) {
                QSGImageNode *image = window()->createImageNode();
                image->setOwnsTexture(false);
                image->setFiltering(QSGTexture::Linear);
                image->setTexture(texture);
                image->setRect(rect);
                node->animated.push_back(image);
                node->opacity->appendChildNode(image);
                continue;
            }
            if (node->animated[i]->texture() != texture) {
                node->animated[i]->setTexture(texture);
            }
            if (node->animated[i]->rect() != rect) {
                node->animated[i]->setRect(rect);
            }
        }
        if (isNew) {
            root->appendChildNode(node);
        }

        if (shaping && !drop->isHidden() && drop->displayedOpacity() > 0.0) {
            if (node->cellsVersion != node->version) {
                node->cells = visibleCells(picture.image);
                node->cellsVersion = node->version;
            }
            const QPoint offset = ((position - picture.origin) * dpr).toPoint();
            for (const QRect &cell : std::as_const(node->cells)) {
                shape.append(cell.translated(offset));
            }
            for (const DropRenderer::AnimatedSpot &spot : spots) {
                shape.append(toDevice(spot.rect.translated(position), dpr));
            }
            if (background) {
                shape.append(toDevice(QRectF(position, visible.size()), dpr));
            }
        }
    }

    for (auto &[id, node] : root->drops) {
        if (alive.find(id) == alive.end()) {
            root->removeChildNode(node);
            delete node;
        }
    }
    root->drops = std::move(alive);

    if (shaping) {
        if (!m_cutOut.isEmpty()) {
            const QRegion cutOut = QTransform::fromScale(dpr, dpr).map(m_cutOut);
            const QRect cutOutBounds = cutOut.boundingRect();
            QList<QRect> outside;
            outside.reserve(shape.size());
            for (const QRect &rect : std::as_const(shape)) {
                if (!rect.intersects(cutOutBounds)) {
                    outside.append(rect);
                    continue;
                }
                const QRegion left = QRegion(rect).subtracted(cutOut);
                outside.append(QList<QRect>(left.begin(), left.end()));
            }
            shape = std::move(outside);
        }
        m_shapeSink(shape);
    }

    for (auto it = root->frames.begin(); it != root->frames.end();) {
        if (!it->second.used) {
            qDeleteAll(it->second.textures);
            it = root->frames.erase(it);
        } else {
            ++it;
        }
    }
    return root;
}
