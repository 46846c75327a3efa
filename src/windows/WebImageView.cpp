#include "WebImageView.h"

#include "ImageStore.h"

#include <QPainter>

#include <chrono>

using namespace std::chrono_literals;

namespace {
// Frames are checked at about 30 per second; GIF delays shorter than that are rare and invisible.
constexpr auto FrameCheckInterval = 33ms;
} // namespace

WebImageView::WebImageView(ImageStore &images, Clock &clock, QWidget *parent)
    : QWidget(parent), m_images(images), m_clock(clock), m_frameTimer(clock.createTimer())
{
    m_frameTimer->setCallback([this] {
        if (currentFrame() != m_shownFrame) {
            update();
        }
    });
}

WebImageView::~WebImageView() = default;

void WebImageView::setImageURL(const QUrl &url)
{
    m_url = url;
    m_didLoadedImage = false;
    m_image.reset();
    m_shownFrame = -1;
    const quint64 request = ++m_request;
    updateTimer();
    update();
    if (url.isEmpty()) {
        return;
    }
    // A view of a fixed size (an avatar) never shows its picture larger than that.
    const QSize shown = minimumSize() == maximumSize() ? size() * devicePixelRatioF() : QSize();
    // The store answers on the main thread (at once when cached) and never after we are destroyed.
    m_images.fetch(url, shown, this, [this, request](const std::shared_ptr<const AnimatedImage> &image) {
        if (request != m_request) {
            return; // a newer URL replaced this one
        }
        if (!image) {
            Q_EMIT imageViewDidFailedToLoad(this);
            return;
        }
        m_image = image;
        m_didLoadedImage = true;
        m_animationStart = m_clock.now();
        updateTimer();
        update();
        Q_EMIT imageViewDidLoadedImage(this);
    });
}

void WebImageView::setAnimates(bool animates)
{
    if (m_animates == animates) {
        return;
    }
    m_animates = animates;
    m_animationStart = m_clock.now();
    updateTimer();
    update();
}

int WebImageView::currentFrame() const
{
    if (!m_image) {
        return -1;
    }
    if (!m_animates || !m_image->isAnimated()) {
        return 0;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now() - m_animationStart);
    return m_image->frameIndexAt(elapsed.count());
}

QImage WebImageView::currentImage() const
{
    const int frame = currentFrame();
    return frame < 0 ? QImage() : m_image->frame(frame);
}

void WebImageView::updateTimer()
{
    const bool needed = m_animates && m_image && m_image->isAnimated() && isVisible();
    if (needed && !m_frameTimer->isActive()) {
        m_frameTimer->start(FrameCheckInterval);
    } else if (!needed) {
        m_frameTimer->stop();
    }
}

QSize WebImageView::sizeHint() const
{
    return {48, 48};
}

void WebImageView::paintEvent(QPaintEvent * /*event*/)
{
    m_shownFrame = currentFrame();
    if (m_shownFrame < 0) {
        return;
    }
    const QImage &image = m_image->frame(m_shownFrame);
    QSizeF size = image.size();
    size.scale(QSizeF(width(), height()), Qt::KeepAspectRatio);
    const QRectF target((width() - size.width()) / 2.0, (height() - size.height()) / 2.0, size.width(), size.height());
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image);
}

void WebImageView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateTimer();
}

void WebImageView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    updateTimer();
}
