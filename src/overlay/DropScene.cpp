#include "DropScene.h"

#include "AnimatedImage.h"
#include "RainDropViewController.h"

#include <QPainter>

#include <chrono>
#include <cmath>

namespace {

// Window coordinates of a drop now, on whole pixels, so a picture is copied rather than filtered.
QPointF windowPosition(const QRectF &visible, qreal viewHeight)
{
    return {std::round(visible.x()), std::round(viewHeight - visible.y() - visible.height())};
}

bool shows(const RainDropViewController &drop)
{
    return !drop.isHidden() && drop.displayedOpacity() > 0.0f && !drop.visibleFrame().isEmpty();
}

} // namespace

DropScene::DropScene(Clock &clock, DropList drops, std::function<qreal()> height,
                     std::function<std::optional<QRegion>()> mask)
    : m_clock(clock), m_drops(std::move(drops)), m_height(std::move(height)), m_mask(std::move(mask))
{}

QList<QRect> DropScene::sceneAreas() const
{
    QList<QRect> areas;
    const qreal viewHeight = m_height();
    for (const RainDropViewController *drop : m_drops()) {
        if (!shows(*drop)) {
            continue;
        }
        const QRectF visible = drop->visibleFrame();
        const QPointF position = windowPosition(visible, viewHeight);
        const DropRenderer::Picture &picture = drop->picture();
        QRectF area(position, visible.size());
        if (!picture.image.isNull()) {
            area |= QRectF(position - picture.origin, picture.image.deviceIndependentSize());
        }
        areas.append(area.toAlignedRect());
    }
    return areas;
}

void DropScene::paintScene(QPainter &painter) const
{
    const qreal viewHeight = m_height();
    if (const std::optional<QRegion> mask = m_mask()) {
        painter.setClipRegion(*mask, Qt::IntersectClip);
    }
    const Clock::Duration now = m_clock.now();
    for (const RainDropViewController *drop : m_drops()) {
        if (!shows(*drop)) {
            continue;
        }
        const QRectF visible = drop->visibleFrame();
        const QPointF position = windowPosition(visible, viewHeight);
        painter.save();
        painter.translate(position);
        painter.setOpacity(drop->displayedOpacity());
        if (const std::optional<QColor> background = drop->backgroundColor()) {
            painter.fillRect(QRectF(QPointF(0, 0), visible.size()), *background);
        }
        const DropRenderer::Picture &picture = drop->picture();
        if (!picture.image.isNull()) {
            painter.drawImage(-picture.origin, picture.image);
        }
        const qint64 elapsedMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - drop->animationClockOrigin()).count();
        for (const DropRenderer::AnimatedSpot &spot : picture.layout.animated) {
            painter.drawImage(spot.rect, spot.animation->frame(spot.animation->frameIndexAt(elapsedMs)));
        }
        painter.restore();
    }
}
