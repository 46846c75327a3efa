#pragma once

#include "Clock.h"
#include "MuteFilter.h"
#include "OverlaySurfaceChoice.h"
#include "RainDropViewController.h"
#include "StreamControllerDelegate.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSet>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

class CallbackQueue;
class DropScene;
class OverlaySurface;
class ClockTimer;
class ImageStore;
class NotificationCenter;
class ScreenLock;
class SettingManager;
class StreamController;
class TransparentView;
class OverlayWindow;
class X11Desktop;

// The overlay: owns the transparent window and every drop on it, decides whether and where a new
// status rains, keeps the window click-through except over a paused drop, and routes clicks.
// Main thread; statuses may be delivered from any thread.
class OverlayWindowController : public QObject, public StreamControllerDelegate, private RainDropViewControllerDelegate
{
    Q_OBJECT
public:
    // `surfaces`: where the rain may go; by default as the environment and the compositor allow.
    OverlayWindowController(SettingManager &settings, StreamController &streams, NotificationCenter &center,
                            Clock &clock, QObject *parent = nullptr,
                            OverlaySurfaceChoice::Options surfaces = OverlaySurfaceChoice::Options::fromEnvironment());
    ~OverlayWindowController() override;

    // Shows the overlay window and applies its level and frame. While the screen is locked the window
    // stays hidden and shows once it is unlocked.
    void showWindow();
    bool isWindowVisible() const;
    // The rain hidden by the user: the window goes, the drops on it are taken off (the history has
    // them), and what arrives meanwhile goes to the history only, so that nothing piles up to rain
    // all at once when it shows again.
    void setRainHidden(bool hidden);
    bool isRainHidden() const { return m_rainHidden; }
    // The rain paused by the user: every drop stands still, and new ones wait for it to go on (at
    // most MaxWaitingStatuses, as in a flood).
    void setRainPaused(bool paused);
    bool isRainPaused() const { return m_rainPaused; }
    // Standing still: paused by the user, or while a full-screen window shows and the
    // fullScreenBehaviour setting says to pause.
    bool isRainHeld() const { return m_rainHeld; }
    // Takes every drop off the screen, and the statuses waiting for their turn; the history keeps
    // them. Drops being drawn at that moment still come.
    void clearRain();
    // Follows this desktop instead of the session's display (tests use an X server of their own).
    void setDesktop(std::unique_ptr<X11Desktop> desktop);
    // Follows `lock` instead of the desktop's own screen lock (tests watch a bus of their own).
    void setScreenLock(std::unique_ptr<ScreenLock> lock);
    // The overlay's window: its screen, frame and, on X11, what shows the rain. Where a layer
    // surface shows the rain instead, this window stays hidden and keeps the frame it was given.
    OverlayWindow *window() const { return m_window.get(); }
    // What shows the rain: "X11 window" or "layer shell".
    const char *surfaceName() const;
    TransparentView *backgroundView() const { return m_view; }

    void streamControllerDidReceivedStatus(StreamController &controller,
                                           const std::shared_ptr<Status> &status) override;
    // A deleted status's drop fades out (RainDropViewController::FadeOutDuration) and is removed;
    // one not placed yet never rains. An edited status's drop, placed or not, shows the new version.
    // Either way the history is told (see the handlers below). From any thread, in stream order.
    void streamControllerDidDeleteStatus(StreamController &controller, const StatusIdentity &identity) override;
    void streamControllerDidEditStatus(StreamController &controller, const std::shared_ptr<Status> &status) override;

    // Drops on screen, oldest first.
    const QList<RainDropViewController *> &rainDrops() const { return m_rainDrops; }
    QList<std::shared_ptr<Status>> statuses() const;

    // The duplicate filter: false for a status of the same account and ID, or for the same post
    // (its URI) from any account, that is on screen or on its way there; otherwise records it
    // (statuses without ID or URI are never recorded by them).
    bool shouldShowStatus(const Status &status);
    float suitableYForStatusViewController(const RainDropViewController &drop) const;
    // Statuses on screen or on their way there that the duplicate filter remembers.
    qsizetype shownStatusIdCount() const { return m_shownStatusIds.size(); }
    // Statuses delivered but not yet dealt with: being built or waiting for the builder.
    qsizetype pendingStatusCount() const
    {
        return m_building.size() + static_cast<qsizetype>(m_waiting.size()) + heldStatusCount();
    }
    // Statuses waiting because their author has as many drops on screen as allowed.
    qsizetype heldStatusCount() const;

    // Drops built at once; further statuses wait for the builder.
    static constexpr qsizetype MaxBuildingDrops = 4;
    // Statuses that may wait for the builder; in a flood the oldest waiting ones are left out.
    static constexpr qsizetype MaxWaitingStatuses = 64;
    // A status held back for its author's limit waits this long at most; then every held status of
    // that author is folded into one "+N more from @author" drop (also when more than
    // MaxWaitingStatuses of one author wait).
    static constexpr std::chrono::milliseconds MaxAuthorWait{5000};

    // One refresh of the overlay's screen (60 Hz when it is unknown): while anything moves, a frame
    // is drawn at each.
    std::chrono::milliseconds frameInterval() const;

    // Applies the window level and frame of the settings to the window.
    void resetFrame();
    // The 0.1-second cursor tick.
    void updateCursorLocation();
    // A click released at `position` (window coordinates).
    void mouseUp(const QPointF &position);

    // Where the cursor is, in global coordinates; replaceable for tests.
    void setCursorPositionSource(std::function<QPoint()> source) { m_cursorPosition = std::move(source); }
    // Clicking the update notice; until the update checks exist it opens the release page.
    void setUpdateCheckAction(std::function<void()> action) { m_updateCheck = std::move(action); }
    // The images source the drops fetch avatars and inline images from.
    void setImageStore(ImageStore &images) { m_images = &images; }
    // Told of every status that is not muted once it has been dealt with: put on screen, left out
    // for lack of room or in a flood, folded into a "+N more" drop, or the same post as one seen
    // through another account (the history keeps them all). Not told of a status it was told of
    // already (the same account and ID again), nor of the "+N more" drops.
    void setStatusShownHandler(std::function<void(const std::shared_ptr<Status> &)> handler)
    {
        m_statusShown = std::move(handler);
    }

    // Told of every deletion and edit once the drops have taken it, for what keeps statuses that
    // left the screen (the history): the identity, and the new version of a status.
    void setStatusDeletedHandler(std::function<void(const StatusIdentity &)> handler)
    {
        m_statusDeleted = std::move(handler);
    }
    void setStatusEditedHandler(std::function<void(const std::shared_ptr<Status> &)> handler)
    {
        m_statusEdited = std::move(handler);
    }

Q_SIGNALS:
    // A delivered status has been dealt with: placed, filtered out as a duplicate or muted, or left
    // out for lack of room, in a flood or folded into a "+N more" drop.
    void statusHandled();
    // A drop was clicked: its detail window is to be opened at `anchor`, or closed when open.
    void rainDropDetailWindowRequested(RainDropViewController *drop, const QRect &anchor);

private:
    using ShownKey = std::pair<QString, QString>; // account identifier, status ID

    // A status on its way: what the mute filter and the author's limit judge it by, and since when
    // it is held back.
    struct Pending
    {
        std::shared_ptr<Status> status;
        MuteFilter::Subject subject;
        bool fold = false; // a "+N more" drop: not the author's own, never in the history
        Clock::Duration heldSince{};
    };
    enum class Seen
    {
        New,
        SameStatus, // the same account and ID again
        SamePost,   // the same post through another account, or again under another ID
    };

    static ShownKey shownKey(const Status &status);
    Seen recordSeen(const Status &status);
    void forgetSeen(const Status &status);
    const MuteFilter &muteFilter();
    void deliver(const std::shared_ptr<Status> &status);
    void removeDeletedStatus(const StatusIdentity &identity);
    void applyEditedStatus(const std::shared_ptr<Status> &status);
    void buildWaitingStatuses();
    // Drops of the author on screen or being built, the "+N more" ones left out.
    qsizetype dropCountOfAuthor(const QString &author) const;
    bool authorAtLimit(const QString &author) const;
    void hold(Pending pending);
    // The author's oldest held status goes on once the author is below the limit.
    void releaseHeld(const QString &author);
    void scheduleFolding();
    // Folds the held statuses of every author whose oldest has waited too long.
    void foldOverdue();
    void fold(const QString &author);
    // Takes away what a changed mute filter mutes: waiting, held, being built and on screen.
    void applyMutes();
    // Removes a drop from the screen or the builder without it having finished.
    void discardDrop(RainDropViewController *drop);
    // A drop that went away or was discarded: its author may have a held status to go on.
    void dropGone(RainDropViewController *drop);
    void placeBuiltDrops();
    // Whether a drop for `status` could find room now, judged before building it: no drop is
    // lower than the appearance's minimum height, and a narrow one collides least.
    bool mayFindRoom(const Status &status);
    float suitableY(float height, float secondsToReachEdge) const;
    void place(RainDropViewController *drop);
    // A status that will not rain: forgotten by the duplicate filter, kept by the history.
    void leaveOut(const std::shared_ptr<Status> &status);
    // The same for a status on its way; a "+N more" drop goes without a trace.
    void leaveOut(const Pending &pending);
    void rainDropDidDisappear(RainDropViewController *drop) override;
    QSizeF overlaySize() const override;
    void rainDropNeedsDisplay(RainDropViewController *drop) override;
    void rainDropRequestsUpdateCheck() override;
    QRect globalFrameForRainDrop(const RainDropViewController &drop) const override;
    qreal overlayDevicePixelRatio() const override;
    void frameTick();
    void scheduleFrames();
    QPointF toOverlay(const QPointF &windowPosition) const;
    // Without a compositing manager the window is shaped to its drops; with one it is translucent.
    void updateShaping();
    // Shows the window when it is wanted and the screen is not locked, hides it otherwise.
    void applyVisibility();
    // Holds or lets go every drop as the user's pause and the full-screen setting say.
    void applyHold();
    // Where a layer surface takes clicks: over the drops that react to the cursor, everywhere while
    // a detail window is open, never over our own windows (which lie below the overlay layer).
    QRegion layerInputRegion() const;
    // Our own visible windows, in the overlay window's coordinates.
    QRegion ownWindowsRegion() const;
    // Where a layer surface paints drops: beside the cut-out and our own windows; none for everywhere.
    std::optional<QRegion> layerPaintMask() const;
    // The frame the compositor gave a layer surface (panels left out), on the overlay's screen.
    void surfaceResized(const QSize &size);

    SettingManager &m_settings;
    StreamController &m_streams;
    NotificationCenter &m_center;
    Clock &m_clock;
    ImageStore *m_images = nullptr;
    std::unique_ptr<CallbackQueue> m_builder; // lays out and draws drop pictures
    std::unique_ptr<OverlayWindow> m_window;
    std::unique_ptr<DropScene> m_scene;
    std::unique_ptr<OverlaySurface> m_surface;
    bool m_layerShell = false;
    std::unique_ptr<X11Desktop> m_desktop; // null when not on X11
    std::unique_ptr<ScreenLock> m_screenLock;
    bool m_windowWanted = false; // shown once asked, unless the screen is locked
    bool m_rainHidden = false;
    bool m_rainPaused = false;
    bool m_rainHeld = false;
    bool m_shapingKnown = false;
    TransparentView *m_view = nullptr; // owned by the window's content item
    std::function<void(const std::shared_ptr<Status> &)> m_statusShown;
    std::function<void(const StatusIdentity &)> m_statusDeleted;
    std::function<void(const std::shared_ptr<Status> &)> m_statusEdited;
    std::unique_ptr<ClockTimer> m_cursorTimer;
    std::unique_ptr<ClockTimer> m_frameTimer;
    QPointF m_lastMousePosition{0, 0};
    QSet<ShownKey> m_shownStatusIds;
    QSet<QString> m_shownUris;
    std::optional<MuteFilter> m_muteFilter; // read again after a change
    std::deque<Pending> m_waiting;
    std::map<QString, std::deque<Pending>> m_held;            // by author, oldest first
    QHash<const RainDropViewController *, Pending> m_origins; // of every drop being built or on screen
    std::unique_ptr<ClockTimer> m_foldTimer;
    QList<RainDropViewController *> m_building;  // owned, being built, in arrival order
    QSet<RainDropViewController *> m_built;      // of those, the ones measured and waiting for their turn
    QList<RainDropViewController *> m_rainDrops; // owned
    std::optional<DropAppearance> m_appearance;  // for the room check; read again after a change
    std::function<QPoint()> m_cursorPosition;
    std::function<void()> m_updateCheck;
};
