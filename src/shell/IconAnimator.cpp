#include "IconAnimator.h"

#include "ApplicationImage.h"
#include "Clock.h"
#include "NotificationCenter.h"
#include "SettingManager.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <algorithm>
#include <chrono>

namespace {

// The frames are defined in a y-up drawing of the canvas: the cloud sits in a slot that is moved
// by (25, 25) and scaled by this factor.
constexpr qreal SlotOffset = 25;
constexpr qreal SlotScale = 0.8046875;
// The cloud image's own proportions, 99 : 71.
constexpr qreal CloudWidth = 99;
constexpr qreal CloudHeight = 71;
// Frames up to this one make the cloud rise and fade; the rest bring it back.
constexpr int LastRisingFrame = 16;

} // namespace

IconAnimator::IconAnimator(SettingManager &settings, Clock &clock, NotificationCenter &center, IconSetter setIcon,
                           QObject *parent)
    : QObject(parent), m_settings(settings), m_setIcon(std::move(setIcon)), m_timer(clock.createTimer())
{
    m_timer->setCallback([this] { step(); });
    center.addObserver(this, SettingNotification::RainDropAppeared, [this](const Notification &) { iconAnimation(); });
}

IconAnimator::~IconAnimator() = default;

bool IconAnimator::isAnimating() const
{
    return m_timer->isActive();
}

void IconAnimator::iconAnimation()
{
    if (m_settings.customIcon().has_value()) {
        m_timer->stop();
        m_pendingAnimationCount = 0;
        return;
    }
    if (m_timer->isActive()) {
        ++m_pendingAnimationCount;
        return;
    }
    const int pending = m_pendingAnimationCount;
    m_pendingAnimationCount = pending >= 2 ? pending - 1 : 0;
    // Catching up on a backlog plays faster, but never beyond 100 frames a second.
    const std::chrono::duration<double> interval = std::max(0.1 / (pending + 1), 0.01) * std::chrono::seconds(1);
    m_step = 0;
    m_timer->start(std::chrono::round<std::chrono::milliseconds>(interval));
}

void IconAnimator::step()
{
    // A custom icon chosen meanwhile is already on show; the cloud must not come back over it.
    if (m_settings.customIcon().has_value()) {
        m_timer->stop();
        m_pendingAnimationCount = 0;
        return;
    }
    if (m_step < FrameCount) {
        showFrame(m_step);
        ++m_step;
        return;
    }
    m_timer->stop();
    showFrame(0);
    if (m_pendingAnimationCount != 0) {
        iconAnimation();
    }
}

void IconAnimator::showFrame(int k)
{
    if (m_setIcon) {
        m_setIcon(frameIcon(k));
    }
}

QIcon IconAnimator::frameIcon(int k)
{
    QIcon &icon = m_frames.at(static_cast<std::size_t>(k));
    if (icon.isNull()) {
        icon = QIcon(QPixmap::fromImage(renderFrame(k)));
    }
    return icon;
}

IconAnimator::CloudPlacement IconAnimator::cloudPlacement(int k)
{
    CloudPlacement placement;
    if (k <= LastRisingFrame) {
        const qreal a = k / qreal(LastRisingFrame);
        placement.scale = 1 + 0.1 * a;
        placement.rise = 40 * a;
        placement.opacity = 1 - a * a;
    } else {
        const qreal a = (k - LastRisingFrame) / qreal(FrameCount - 1 - LastRisingFrame);
        placement.scale = 0.3 + 0.7 * a;
        placement.rise = 0;
        placement.opacity = a;
    }
    return placement;
}

QRectF IconAnimator::cloudRect(int k)
{
    const CloudPlacement placement = cloudPlacement(k);
    const qreal s = placement.scale;
    // The slot in the y-up drawing: x and y are its left and bottom edges.
    const qreal x = 33 - 7.5 * s;
    const qreal y = 172 + placement.rise - 8 * s;
    const qreal width = CloudWidth * s;
    const qreal height = CloudHeight * s;
    // The same rectangle on the y-down canvas: its top is the y-up top edge, mirrored.
    return {SlotOffset + SlotScale * x, CanvasSize - (SlotOffset + SlotScale * (y + height)), SlotScale * width,
            SlotScale * height};
}

QImage IconAnimator::renderFrame(int k)
{
    QImage frame(CanvasSize, CanvasSize, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::transparent);
    QPainter painter(&frame);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QSvgRenderer(ApplicationImage::path(QStringLiteral("Cloudless"))).render(&painter, QRectF(frame.rect()));

    const CloudPlacement placement = cloudPlacement(k);
    if (placement.opacity > 0) {
        // The cloud fades as one picture: drawn opaque on a layer of its own and blended once, so
        // its outline does not show through its fill.
        QImage layer(frame.size(), QImage::Format_ARGB32_Premultiplied);
        layer.fill(Qt::transparent);
        QPainter layerPainter(&layer);
        layerPainter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        QSvgRenderer(ApplicationImage::path(QStringLiteral("Cloud"))).render(&layerPainter, cloudRect(k));
        layerPainter.end();
        painter.setOpacity(placement.opacity);
        painter.drawImage(0, 0, layer);
    }
    painter.end();
    return frame;
}
