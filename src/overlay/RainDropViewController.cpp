#include "RainDropViewController.h"

#include "Clock.h"
#include "Dispatch.h"
#include "DummyStatus.h"
#include "ImageStore.h"
#include "NewUpdateStatus.h"
#include "NotificationCenter.h"
#include "SettingManager.h"

#include <QGuiApplication>
#include <QtMath>

#include <algorithm>
#include <chrono>

namespace {
quint64 nextDropId()
{
    static quint64 next = 0;
    return ++next; // main thread only
}
} // namespace

RainDropViewController::RainDropViewController(std::shared_ptr<Status> status, SettingManager &settings,
                                               NotificationCenter &center, Clock &clock, ImageStore &images,
                                               CallbackQueue &builder, QObject *parent)
    : QObject(parent)
    , m_id(nextDropId())
    , m_status(std::move(status))
    , m_settings(settings)
    , m_center(center)
    , m_clock(clock)
    , m_images(images)
    , m_builder(builder)
    , m_createdAt(clock.now())
{
    m_center.addObserver(this, SettingNotification::RainDropAppearanceChanged,
                         [this](const Notification &) { appearanceSettingChanged(); });
    for (const QString &name : {SettingNotification::RainDropSpeedChanged, SettingNotification::WindowLevelChanged,
                                SettingNotification::WindowScreenChanged}) {
        m_center.addObserver(this, name, [this](const Notification &) { restartAnimation(); });
    }
}

RainDropViewController::~RainDropViewController()
{
    m_center.removeObserver(this);
}

Clock::Duration RainDropViewController::now() const
{
    return m_clock.now();
}

bool RainDropViewController::authorHasAvatar() const
{
    return m_status->user() && !m_status->user()->profileImageURL().isEmpty();
}

RichText RainDropViewController::attributedStringForStatus() const
{
    return DropRenderer::textForStatus(*m_status, m_appearance);
}

void RainDropViewController::loadView(std::function<void()> loaded)
{
    m_appearance = DropAppearance::fromSettings(m_settings);
    m_displayedOpacity = m_appearance.opacity;
    m_showsAvatar = m_appearance.showProfileImage && authorHasAvatar();
    takeText();
    m_loaded = std::move(loaded);
    // A picture the store holds is measured at once; a missing one gets a short head start, since
    // arriving later it changes the width of a drop already on its way.
    m_waitingForImages = true;
    fetchInlineImages();
    if (m_awaitedImages.isEmpty()) {
        stopWaitingForImages();
        return;
    }
    m_clock.singleShot(InlineImageHeadStart, this, [this] { stopWaitingForImages(); });
}

void RainDropViewController::stopWaitingForImages()
{
    if (!m_waitingForImages) {
        return;
    }
    m_waitingForImages = false;
    renderPicture();
}

void RainDropViewController::fetchInlineImages()
{
    const int side = qCeil(m_appearance.fontSize * devicePixelRatio());
    QList<QUrl> missing;
    for (const RichText::Run &run : m_text.runs()) {
        const std::shared_ptr<TextAttachment> &attachment = run.attributes.attachment;
        if (!attachment || !attachment->image.isNull() || !attachment->url.isValid()) {
            continue;
        }
        const QUrl &url = attachment->url;
        if (m_pictures.contains(url) || m_awaitedImages.contains(url) || missing.contains(url)) {
            continue;
        }
        if (std::shared_ptr<const AnimatedImage> image = m_images.cached(url, QSize(side, side))) {
            m_pictures.insert(url, std::move(image));
        } else {
            missing.append(url);
        }
    }
    fillPictures();
    const QPointer<RainDropViewController> self(this);
    for (const QUrl &url : std::as_const(missing)) {
        m_awaitedImages.insert(url);
        m_images.fetch(url, QSize(side, side), this, [self, url](const std::shared_ptr<const AnimatedImage> &image) {
            if (self) {
                self->inlineImageArrived(url, image);
            }
        });
    }
}

void RainDropViewController::inlineImageArrived(const QUrl &url, const std::shared_ptr<const AnimatedImage> &image)
{
    m_awaitedImages.remove(url);
    if (image) {
        m_pictures.insert(url, image);
        fillPictures();
    }
    if (m_waitingForImages) {
        if (m_awaitedImages.isEmpty()) {
            stopWaitingForImages();
        }
        return;
    }
    if (!image) {
        return; // a broken image leaves its attachment as it was
    }
    // Measured with a square in the image's place, a placed drop takes the new width; one not yet
    // placed takes the new picture's size anyway.
    if (m_placed) {
        m_widthFollowsPicture = true;
    }
    renderPicture();
}

void RainDropViewController::renderPicture()
{
    // Text layout and drawing take milliseconds; the main thread only hands over a snapshot.
    const quint64 request = ++m_pictureRequest;
    m_newestPictureRequest->store(request);
    const std::shared_ptr<const std::atomic<quint64>> newest = m_newestPictureRequest;
    const RichText text = m_text.detachedAttachments();
    const DropAppearance appearance = m_appearance;
    const bool withAvatar = m_showsAvatar;
    const QImage avatar = m_avatar;
    const std::shared_ptr<const AnimatedImage> avatarAnimation = m_avatarAnimation;
    const qreal dpr = devicePixelRatio();
    const QPointer<RainDropViewController> self(this);
    m_builder.post([=]() mutable {
        if (newest->load() != request) {
            return; // a newer look is queued behind this one
        }
        DropRenderer::Picture picture =
            DropRenderer::render(text, appearance, withAvatar, avatar, dpr, avatarAnimation);
        MainThread::post([self, request, picture = std::move(picture)]() mutable {
            // A newer picture on its way replaces this one.
            if (self && request == self->m_pictureRequest) {
                self->pictureArrived(std::move(picture));
            }
        });
    });
}

void RainDropViewController::pictureArrived(DropRenderer::Picture picture)
{
    m_pictureApplied = m_pictureRequest;
    m_picture = std::move(picture);
    if (m_placed) {
        if (std::exchange(m_widthFollowsPicture, false)) {
            takeWidth(m_picture.layout.size.width());
        }
        // The band was chosen for the height it was placed with.
        m_picture.layout.size = m_frame.size();
    } else {
        m_frame.setSize(m_picture.layout.size);
    }
    ++m_pictureVersion;
    if (!m_placed && m_loaded) {
        // May place the drop, or discard and delete it: nothing of `this` is touched after.
        const std::function<void()> loaded = m_loaded;
        loaded();
        return;
    }
    if (m_delegate != nullptr) {
        m_delegate->rainDropNeedsDisplay(this);
    }
}

void RainDropViewController::placeAt(float y)
{
    if (m_placed) {
        return;
    }
    m_placed = true;
    m_loaded = {};
    m_frame.moveTo(0, y);
    if (m_showsAvatar) {
        fetchAvatar();
    }
    startAnimation();
}

void RainDropViewController::takeWidth(qreal width)
{
    if (width == m_frame.width()) {
        return;
    }
    m_frame.setWidth(width);
    // Hover, clicks and the collision test read the frame and the journey's end; the drop goes on
    // from where it is, at its speed, until the new tail has left.
    m_movement.setDestination(-width);
}

qreal RainDropViewControllerDelegate::overlayDevicePixelRatio() const
{
    return qGuiApp != nullptr ? qGuiApp->devicePixelRatio() : 1.0;
}

qreal RainDropViewController::devicePixelRatio() const
{
    return m_delegate != nullptr ? m_delegate->overlayDevicePixelRatio()
                                 : (qGuiApp != nullptr ? qGuiApp->devicePixelRatio() : 1.0);
}

void RainDropViewController::fetchAvatar()
{
    const QPointer<RainDropViewController> self(this);
    const int side = qRound(m_appearance.fontSize * devicePixelRatio());
    m_images.fetch(m_status->user()->profileImageURL(), QSize(side, side), this,
                   [self, side](const std::shared_ptr<const AnimatedImage> &image) {
                       if (!image || !self) {
                           return; // an avatar that fails leaves an empty square
                       }
                       self->m_avatar = resizedImage(image->firstFrame(), QSize(side, side));
                       self->m_avatarAnimation = image->isAnimated() ? image : nullptr;
                       self->renderPicture();
                   });
}

void RainDropViewController::takeText()
{
    // The drop's own attachments: the status lives on in the history, which must not keep the
    // pictures this drop fetched.
    m_text = attributedStringForStatus().detachedAttachments();
    fillPictures();
}

void RainDropViewController::fillPictures()
{
    for (const RichText::Run &run : m_text.runs()) {
        const std::shared_ptr<TextAttachment> &attachment = run.attributes.attachment;
        if (!attachment || !attachment->image.isNull()) {
            continue;
        }
        const auto picture = m_pictures.constFind(attachment->url);
        if (picture != m_pictures.cend()) {
            attachment->image = (*picture)->firstFrame();
            attachment->animation = (*picture)->isAnimated() ? *picture : nullptr;
        }
    }
}

float RainDropViewController::animationDuration() const
{
    return animationDurationForSpeed(m_settings.speed());
}

float RainDropViewController::animationDurationForSpeed(float speed)
{
    // A speed of 25 or more would make the crossing instant or negative.
    return std::max(25.0f - speed, 1.0f);
}

float RainDropViewController::durationUntilDisappear() const
{
    if (m_paused) {
        return -1.0f;
    }
    const std::optional<Clock::Duration> end = m_movement.animationEnd();
    if (!end) {
        return 0.0f;
    }
    return std::chrono::duration<float>(*end - now()).count();
}

float RainDropViewController::durationBeforeReachingEdge() const
{
    const float overlayWidth = m_delegate != nullptr ? static_cast<float>(m_delegate->overlaySize().width()) : 0.0f;
    const float width = static_cast<float>(m_frame.width());
    if (overlayWidth + width <= 0.0f) {
        return 0.0f;
    }
    return animationDuration() * overlayWidth / (overlayWidth + width);
}

bool RainDropViewController::willCollideWithRainDrop(const RainDropViewController &newer) const
{
    return willCollideWithDropReachingEdgeAfter(newer.durationBeforeReachingEdge());
}

bool RainDropViewController::willCollideWithDropReachingEdgeAfter(float seconds) const
{
    if (m_paused || m_popoverShown) {
        return true;
    }
    const QRectF visible = visibleFrame();
    const qreal overlayWidth = m_delegate != nullptr ? m_delegate->overlaySize().width() : 0.0;
    if (visible.x() + visible.width() > overlayWidth) {
        return true; // not fully entered yet
    }
    return seconds <= durationUntilDisappear();
}

QRectF RainDropViewController::visibleFrame() const
{
    if (!m_movement.hasStarted()) {
        return {};
    }
    return {m_movement.x(now()), m_frame.y(), m_frame.width(), m_frame.height()};
}

bool RainDropViewController::isMoving() const
{
    return m_movement.hasStarted() && !m_movement.isPaused() && !m_movement.isFinished(now());
}

bool RainDropViewController::isFinished() const
{
    if (m_fadeOutStart && now() - *m_fadeOutStart >= FadeOutDuration) {
        return true;
    }
    return m_movement.isFinished(now());
}

float RainDropViewController::displayedOpacity() const
{
    if (!m_fadeOutStart) {
        return m_displayedOpacity;
    }
    const auto elapsed = std::chrono::duration<float>(now() - *m_fadeOutStart);
    const float left = 1.0f - elapsed / std::chrono::duration<float>(FadeOutDuration);
    return m_displayedOpacity * std::clamp(left, 0.0f, 1.0f);
}

void RainDropViewController::fadeOut()
{
    if (m_fadeOutStart) {
        return;
    }
    m_fadeOutStart = now();
    // A highlighted drop fades from how it looks; a hidden one is gone already.
    m_backgroundColor.reset();
    m_needsShadow = false;
    if (m_delegate != nullptr) {
        m_delegate->rainDropNeedsDisplay(this);
    }
}

void RainDropViewController::replaceStatus(std::shared_ptr<Status> status)
{
    if (!status || status == m_status) {
        return;
    }
    m_status = std::move(status);
    if (!m_placed) {
        m_showsAvatar = m_appearance.showProfileImage && authorHasAvatar();
    } else {
        // The new text has a width of its own; the drop goes on from where it is at its speed.
        m_widthFollowsPicture = true;
    }
    takeText();
    fetchInlineImages();
    if (!m_waitingForImages) {
        renderPicture(); // else drawn once the head start ends
    }
}

void RainDropViewController::startAnimation()
{
    // Before placement the drop has no size and no row to move along.
    if (!m_paused || !m_placed || m_held) {
        return;
    }
    m_paused = false;
    const double overlayWidth = m_delegate != nullptr ? m_delegate->overlaySize().width() : 0.0;
    const auto length = std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(animationDuration()));
    m_movement.start(now(), overlayWidth, -m_frame.width(), length);
}

void RainDropViewController::pauseAnimation()
{
    if (m_paused) {
        return;
    }
    m_paused = true;
    m_movement.pause(now());
}

void RainDropViewController::restartAnimation()
{
    const bool wasPaused = m_paused;
    pauseAnimation();
    startAnimation();
    // A resumed drop needs frames again: they stop while every drop stands still.
    if (wasPaused && !m_paused && m_delegate != nullptr) {
        m_delegate->rainDropNeedsDisplay(this);
    }
}

void RainDropViewController::setHeld(bool held)
{
    if (held == m_held) {
        return;
    }
    m_held = held;
    if (held) {
        pauseAnimation();
    } else if (!m_popoverShown && !m_backgroundColor) {
        // Highlighted, the cursor is on it: it moves on once the cursor leaves.
        startAnimation();
    }
    if (m_delegate != nullptr) {
        m_delegate->rainDropNeedsDisplay(this);
    }
}

void RainDropViewController::didMouseOver()
{
    if (m_fadeOutStart) {
        return; // on its way out: nothing to read or click any more
    }
    switch (m_settings.cursorBehaviour()) {
    case CursorBehaviourIgnore:
    case CursorBehaviourClip:
        return;
    case CursorBehaviourHide:
        m_hidden = true;
        break;
    default: {
        m_displayedOpacity = 1.0f;
        pauseAnimation();
        m_backgroundColor = m_settings.hoverBackgroundColor();
        m_needsShadow = true;
        break;
    }
    }
    if (m_delegate != nullptr) {
        m_delegate->rainDropNeedsDisplay(this);
    }
}

void RainDropViewController::didMouseOut()
{
    if (m_settings.cursorBehaviour() == CursorBehaviourHide) {
        if (m_hidden) {
            m_hidden = false;
            if (m_delegate != nullptr) {
                m_delegate->rainDropNeedsDisplay(this);
            }
        }
        return;
    }
    if (m_popoverShown) {
        return;
    }
    const bool changed = m_displayedOpacity != m_appearance.opacity || m_backgroundColor || m_needsShadow || m_paused;
    m_displayedOpacity = m_appearance.opacity;
    startAnimation();
    m_backgroundColor.reset();
    m_needsShadow = false;
    if (changed && m_delegate != nullptr) {
        m_delegate->rainDropNeedsDisplay(this);
    }
}

void RainDropViewController::viewDidClicked()
{
    if (m_fadeOutStart) {
        return;
    }
    if (!m_paused) {
        pauseAnimation();
    }
    if (dynamic_cast<DummyStatus *>(m_status.get()) != nullptr) {
        return; // a notice only pauses
    }
    if (dynamic_cast<NewUpdateStatus *>(m_status.get()) != nullptr) {
        if (m_delegate != nullptr) {
            m_delegate->rainDropRequestsUpdateCheck();
        }
        return;
    }
    if (m_delegate == nullptr) {
        return; // not on an overlay: nowhere to anchor
    }
    Q_EMIT detailWindowRequested(this, m_delegate->globalFrameForRainDrop(*this));
}

void RainDropViewController::setDetailWindowShown(bool shown)
{
    m_popoverShown = shown;
    if (!shown) {
        didMouseOut();
    } else if (m_delegate != nullptr) {
        m_delegate->rainDropNeedsDisplay(this); // where clicks go changes with it
    }
}

void RainDropViewController::appearanceSettingChanged()
{
    const DropAppearance appearance = DropAppearance::fromSettings(m_settings);
    const bool redraw = !appearance.drawsLike(m_appearance);
    m_appearance = appearance;
    if (!m_paused || !m_backgroundColor) {
        m_displayedOpacity = m_appearance.opacity;
    }
    if (redraw) {
        if (!m_placed) {
            // Still being built: build again with the new look; the placement waits for it.
            m_showsAvatar = m_appearance.showProfileImage && authorHasAvatar();
        }
        // A placed drop keeps its size and its avatar square, or the lack of one.
        takeText();
        fetchInlineImages(); // the new text may show other images
        if (!m_waitingForImages) {
            renderPicture(); // else drawn once the head start ends
        }
    }
    // The opacity is the scene graph's: no new picture for it.
    if (m_placed && m_delegate != nullptr) {
        m_delegate->rainDropNeedsDisplay(this);
    }
}
