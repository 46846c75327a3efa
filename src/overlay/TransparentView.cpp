#include "TransparentView.h"

#include "AnimatedImage.h"
#include "RainDropViewController.h"

#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGOpacityNode>
#include <QSGRectangleNode>
#include <QSGTexture>
#include <QSGTransformNode>

#include <chrono>

// One drop's subtree: transform (its position) → opacity → background, picture, animated images.
struct TransparentView::DropNode : QSGTransformNode
{
    QSGOpacityNode *opacity = nullptr;
    QSGRectangleNode *background = nullptr;
    QSGImageNode *picture = nullptr;
    std::vector<QSGImageNode *> animated;
    quint64 version = 0;
};

TransparentView::TransparentView(Clock &clock, DropList drops, QQuickItem *parent)
    : QQuickItem(parent), m_clock(clock), m_drops(std::move(drops))
{
    setFlag(ItemHasContents, true);
    setClip(true);
}

TransparentView::~TransparentView()
{
    for (auto &[key, entry] : m_frameTextures) {
        qDeleteAll(entry.textures);
    }
}

void TransparentView::releaseResources()
{
    // The scene graph is going away: its nodes are deleted with it, the frame textures by us.
    m_dropNodes.clear();
    for (auto &[key, entry] : m_frameTextures) {
        qDeleteAll(entry.textures);
    }
    m_frameTextures.clear();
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

void TransparentView::renewMaskPath()
{
    QRegion mask;
    const bool known = m_cursorLocation.x() != UnknownCoordinate && m_cursorLocation.y() != UnknownCoordinate;
    if (m_clipAroundCursor && known) {
        // The view minus the circle in the 200 × 200 square centred on the cursor (y-up to window).
        const QRect bounds(0, 0, qCeil(width()), qCeil(height()));
        const QPoint centre(qRound(m_cursorLocation.x()), qRound(height() - m_cursorLocation.y()));
        mask = QRegion(bounds).subtracted(QRegion(QRect(centre - QPoint(100, 100), QSize(200, 200)), QRegion::Ellipse));
    }
    if (mask != m_mask) {
        m_mask = mask;
        Q_EMIT maskChanged();
    }
}

QRegion TransparentView::maskRegion() const
{
    return m_mask;
}

QSGTexture *TransparentView::frameTexture(const std::shared_ptr<const AnimatedImage> &animation, int frame)
{
    FrameTextures &entry = m_frameTextures[animation.get()];
    if (entry.animation.expired() || entry.animation.lock() != animation) {
        qDeleteAll(entry.textures);
        entry.textures.assign(static_cast<std::size_t>(animation->frameCount()), nullptr);
        entry.animation = animation;
    }
    entry.used = true;
    QSGTexture *&texture = entry.textures[static_cast<std::size_t>(frame)];
    if (texture == nullptr) {
        texture = window()->createTextureFromImage(animation->frame(frame));
        texture->setFiltering(QSGTexture::Linear);
    }
    return texture;
}

QSGNode *TransparentView::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData * /*data*/)
{
    QSGNode *root = oldNode != nullptr ? oldNode : new QSGNode;
    const Clock::Duration now = m_clock.now();
    const qreal viewHeight = height();

    std::unordered_map<quint64, DropNode *> alive;
    for (auto &[key, entry] : m_frameTextures) {
        entry.used = false;
    }

    for (RainDropViewController *drop : m_drops()) {
        const QRectF visible = drop->visibleFrame();
        if (visible.isEmpty()) {
            continue;
        }
        DropNode *node = nullptr;
        bool isNew = false;
        const auto found = m_dropNodes.find(drop->id());
        if (found != m_dropNodes.end()) {
            node = found->second;
        } else {
            node = new DropNode;
            node->opacity = new QSGOpacityNode;
            node->appendChildNode(node->opacity);
            node->background = window()->createRectangleNode();
            node->opacity->appendChildNode(node->background);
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

        // Position: the y-up frame turned into window coordinates.
        QMatrix4x4 matrix;
        matrix.translate(static_cast<float>(visible.x()),
                         static_cast<float>(viewHeight - visible.y() - visible.height()));
        node->setMatrix(matrix);
        node->opacity->setOpacity(drop->isHidden() ? 0.0 : drop->displayedOpacity());

        const std::optional<QColor> background = drop->backgroundColor();
        node->background->setColor(background.value_or(Qt::transparent));
        node->background->setRect(background ? QRectF(QPointF(0, 0), visible.size()) : QRectF());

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
            QSGTexture *texture = frameTexture(spot.animation, spot.animation->frameIndexAt(elapsedMs));
            const QSize size = spot.animation->size();
            // Top-aligned and scaled to the spot's height, as over its placeholder.
            const qreal scale = size.height() > 0 ? spot.rect.height() / size.height() : 1.0;
            const QRectF rect(spot.rect.topLeft(), QSizeF(size) * scale);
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
    }

    for (auto &[id, node] : m_dropNodes) {
        if (alive.find(id) == alive.end()) {
            root->removeChildNode(node);
            delete node;
        }
    }
    m_dropNodes = std::move(alive);

    for (auto it = m_frameTextures.begin(); it != m_frameTextures.end();) {
        if (!it->second.used) {
            qDeleteAll(it->second.textures);
            it = m_frameTextures.erase(it);
        } else {
            ++it;
        }
    }
    return root;
}
