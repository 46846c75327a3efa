#pragma once

#include "DropAppearance.h"
#include "DropMovement.h"
#include "DropRenderer.h"
#include "Status.h"

#include <QColor>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QSet>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class CallbackQueue;
class Clock;
class ImageStore;
class NotificationCenter;
class SettingManager;

// The view-independent side of a drop's controller, as the overlay sees it.
class RainDropViewControllerDelegate
{
public:
    virtual ~RainDropViewControllerDelegate() = default;
    virtual void rainDropDidDisappear(class RainDropViewController *drop) = 0;
    // The overlay's width, where drops start, and its height.
    virtual QSizeF overlaySize() const = 0;
    // The drop's look or position changed outside the regular frames.
    virtual void rainDropNeedsDisplay(class RainDropViewController *drop) = 0;
    // Clicking the update notice.
    virtual void rainDropRequestsUpdateCheck() = 0;
    // Where the drop is displayed now, in global screen coordinates (the detail popover's anchor).
    virtual QRect globalFrameForRainDrop(const class RainDropViewController &drop) const = 0;
    // Device pixels per logical pixel of what shows the drops, which pictures are drawn for.
    virtual qreal overlayDevicePixelRatio() const;
};

// One drop: builds its text and picture, moves it across the overlay, pauses and highlights it under
// the cursor, asks for its detail window when clicked, and tells the overlay when it has left. Main thread. Geometry is
// in the overlay's y-up coordinates (origin bottom-left), as the placement uses.
class RainDropViewController : public QObject
{
    Q_OBJECT
public:
    // `builder` is the worker queue that lays out and draws drop pictures.
    RainDropViewController(std::shared_ptr<Status> status, SettingManager &settings, NotificationCenter &center,
                           Clock &clock, ImageStore &images, CallbackQueue &builder, QObject *parent = nullptr);
    ~RainDropViewController() override;

    // How long a new drop waits for inline images the image store does not hold yet before it is
    // measured without them: enough for a nearby server or the disk cache, short enough that the
    // rain never lags behind the stream. An image that comes later widens the moving drop.
    static constexpr std::chrono::milliseconds InlineImageHeadStart{300};

    // How long a drop whose status was deleted takes to fade away, instead of finishing its crossing.
    static constexpr std::chrono::milliseconds FadeOutDuration{250};

    const std::shared_ptr<Status> &status() const { return m_status; }
    // The status was edited: the drop shows `status` from now on. A placed drop keeps its band and
    // moves on from where it is, its width following the new text; one still being built is built
    // again with it.
    void replaceStatus(std::shared_ptr<Status> status);
    // The status was deleted: the drop fades out over FadeOutDuration and is finished then, wherever
    // it is. It no longer reacts to the cursor. Once only.
    void fadeOut();
    bool isFadingOut() const { return m_fadeOutStart.has_value(); }
    // Unique for the process's life, unlike the object's address.
    quint64 id() const { return m_id; }
    void setDelegate(RainDropViewControllerDelegate *delegate) { m_delegate = delegate; }

    // Builds and measures the drop on the builder queue; `loaded` runs on the main thread each time
    // a picture arrives before the drop is placed, when `frame()` has that picture's size. The
    // drop is measured with the inline images the image store holds, and with those that arrive
    // within InlineImageHeadStart; an appearance change or an image arriving before placement
    // builds the drop again (isRenderingPicture() meanwhile), and `loaded` runs again for that
    // picture. An image arriving after placement changes the width (see placeAt).
    void loadView(std::function<void()> loaded);
    // Puts the drop just beyond the overlay's right edge at `y` and starts it. Once only. A placed
    // drop keeps its band and its height; its width follows the inline images that arrive, at the
    // speed it has (the journey ends when the new tail has left).
    void placeAt(float y);
    bool isPlaced() const { return m_placed; }

    void startAnimation();
    void pauseAnimation();
    void restartAnimation();

    // Held, the drop stands still whatever the cursor does (the whole rain is paused); let go, it
    // moves on unless the cursor or its detail window keeps it.
    void setHeld(bool held);
    bool isHeld() const { return m_held; }

    bool isPaused() const { return m_paused; }
    bool isPopoverShown() const { return m_popoverShown; }
    bool isHidden() const { return m_hidden; }

    // Seconds for the whole crossing: 25 − speed, at least one second.
    float animationDuration() const;
    static float animationDurationForSpeed(float speed);
    // Seconds until the drop has left; −1 while paused, 0 before it starts.
    float durationUntilDisappear() const;
    // Seconds the drop's left edge needs, from entering, to reach the overlay's left edge.
    float durationBeforeReachingEdge() const;
    // Whether `newer`, entering now, would run into this drop.
    bool willCollideWithRainDrop(const RainDropViewController &newer) const;
    // The same for a newcomer whose left edge reaches the overlay's left edge `seconds` after entering.
    bool willCollideWithDropReachingEdgeAfter(float seconds) const;

    // The frame where the drop is placed (x = 0 until it moves) and where it is displayed now.
    QRectF frame() const { return m_frame; }
    QRectF visibleFrame() const;

    void didMouseOver();
    void didMouseOut();
    void viewDidClicked();
    // The detail window opened (the drop stays paused) or closed (the drop moves on unless the
    // cursor is on it); told by whoever answers `detailWindowRequested`.
    void setDetailWindowShown(bool shown);

    // What the overlay draws.
    const DropRenderer::Picture &picture() const { return m_picture; }
    quint64 pictureVersion() const { return m_pictureVersion; }
    // A picture is being drawn on the builder queue.
    bool isRenderingPicture() const { return m_pictureRequest != m_pictureApplied; }
    // The opacity the drop is drawn with now: its own, lower by the elapsed part of a fade-out.
    float displayedOpacity() const;
    std::optional<QColor> backgroundColor() const { return m_backgroundColor; }
    bool hasAnimatedImages() const { return !m_picture.layout.animated.empty(); }
    Clock::Duration animationClockOrigin() const { return m_createdAt; }
    // Moving and not finished.
    bool isMoving() const;
    // Finished: the crossing is over, or the fade-out is.
    bool isFinished() const;

    RichText attributedStringForStatus() const;

Q_SIGNALS:
    // A click on a drop that has details: open its detail window at `anchor` (global coordinates),
    // or close it when it is open.
    void detailWindowRequested(RainDropViewController *drop, const QRect &anchor);

private:
    void appearanceSettingChanged();
    // Draws the picture on the builder queue. Before placement the drop takes the picture's size
    // and is handed to the pending `loaded`; once placed it keeps its frame (appearance changes
    // never resize a moving drop), but for the width an inline image arriving later gives it.
    void renderPicture();
    void pictureArrived(DropRenderer::Picture picture);
    // Fills m_pictures from the image store and asks it for the inline images it does not hold.
    void fetchInlineImages();
    void inlineImageArrived(const QUrl &url, const std::shared_ptr<const AnimatedImage> &image);
    // The build waited for inline images: it goes ahead with those that have arrived.
    void stopWaitingForImages();
    void takeWidth(qreal width);
    void fetchAvatar();
    // Builds m_text from the status, with the pictures that have arrived.
    void takeText();
    void fillPictures();
    bool authorHasAvatar() const;
    Clock::Duration now() const;
    qreal devicePixelRatio() const;

    quint64 m_id;
    std::shared_ptr<Status> m_status;
    SettingManager &m_settings;
    NotificationCenter &m_center;
    Clock &m_clock;
    ImageStore &m_images;
    CallbackQueue &m_builder;
    RainDropViewControllerDelegate *m_delegate = nullptr;
    quint64 m_pictureRequest = 0;
    quint64 m_pictureApplied = 0;
    // The newest request, for the builder: a picture asked for again before it was drawn (a colour
    // followed through the colour dialog) is drawn only once, in its newest look.
    std::shared_ptr<std::atomic<quint64>> m_newestPictureRequest = std::make_shared<std::atomic<quint64>>(0);
    std::function<void()> m_loaded; // until the drop is placed
    bool m_placed = false;

    DropAppearance m_appearance;
    RichText m_text;
    // Inline pictures by URL, as they arrive; only the drop keeps them.
    QHash<QUrl, std::shared_ptr<const AnimatedImage>> m_pictures;
    QSet<QUrl> m_awaitedImages;         // asked of the image store, not answered yet
    bool m_waitingForImages = false;    // the first build waits for them, for the head start at most
    bool m_widthFollowsPicture = false; // an image arrived after placement: the next picture measures
    // Decided when the drop is placed and kept: a drop never grows or loses its avatar square.
    bool m_showsAvatar = false;
    QImage m_avatar;
    std::shared_ptr<const AnimatedImage> m_avatarAnimation;
    DropRenderer::Picture m_picture;
    quint64 m_pictureVersion = 0;
    QRectF m_frame;
    DropMovement m_movement;
    Clock::Duration m_createdAt{0};
    bool m_paused = true;
    bool m_held = false;
    bool m_popoverShown = false;
    bool m_hidden = false;
    float m_displayedOpacity = 1.0f;
    std::optional<QColor> m_backgroundColor;
    bool m_needsShadow = false;
    std::optional<Clock::Duration> m_fadeOutStart;
};
