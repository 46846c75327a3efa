#pragma once

#include "RainDropViewController.h"
#include "StreamControllerDelegate.h"

#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSet>

#include <functional>
#include <memory>

class CallbackQueue;
class Clock;
class ClockTimer;
class ImageStore;
class NotificationCenter;
class SettingManager;
class StreamController;
class TransparentView;
class VovudWindow;

// The overlay: owns the transparent window and every drop on it, decides whether and where a new
// status rains, keeps the window click-through except over a paused drop, and routes clicks.
// Main thread; statuses may be delivered from any thread.
class VovudWindowController : public QObject, public StreamControllerDelegate, private RainDropViewControllerDelegate
{
    Q_OBJECT
public:
    VovudWindowController(SettingManager &settings, StreamController &streams, NotificationCenter &center, Clock &clock,
                          QObject *parent = nullptr);
    ~VovudWindowController() override;

    // Shows the overlay window and applies its level and frame.
    void showWindow();
    bool isWindowVisible() const;
    VovudWindow *window() const { return m_window.get(); }
    TransparentView *backgroundView() const { return m_view; }

    void streamControllerDidReceivedStatus(StreamController &controller,
                                           const std::shared_ptr<Status> &status) override;

    // Drops on screen, oldest first.
    const QList<RainDropViewController *> &rainDrops() const { return m_rainDrops; }
    QList<std::shared_ptr<Status>> statuses() const;

    bool shouldShowStatus(const Status &status);
    float suitableYForStatusViewController(const RainDropViewController &drop) const;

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
    // Told of every status that was actually put on screen (the history keeps them).
    void setStatusShownHandler(std::function<void(const std::shared_ptr<Status> &)> handler)
    {
        m_statusShown = std::move(handler);
    }

Q_SIGNALS:
    // A delivered status has been dealt with: placed, filtered out as a duplicate, or left out for
    // lack of room.
    void statusHandled();

private:
    void deliver(const std::shared_ptr<Status> &status);
    void place(RainDropViewController *drop);
    void rainDropDidDisappear(RainDropViewController *drop) override;
    QSizeF overlaySize() const override;
    void rainDropNeedsDisplay(RainDropViewController *drop) override;
    void rainDropRequestsUpdateCheck() override;
    QRect globalFrameForRainDrop(const RainDropViewController &drop) const override;
    void frameTick();
    void scheduleFrames();
    QPointF toOverlay(const QPointF &windowPosition) const;

    SettingManager &m_settings;
    StreamController &m_streams;
    NotificationCenter &m_center;
    Clock &m_clock;
    ImageStore *m_images = nullptr;
    std::unique_ptr<CallbackQueue> m_builder; // lays out and draws drop pictures
    std::unique_ptr<VovudWindow> m_window;
    TransparentView *m_view = nullptr; // owned by the window's content item
    std::function<void(const std::shared_ptr<Status> &)> m_statusShown;
    std::unique_ptr<ClockTimer> m_cursorTimer;
    std::unique_ptr<ClockTimer> m_frameTimer;
    QPointF m_lastMousePosition{0, 0};
    QSet<QString> m_shownStatusIds;
    QList<RainDropViewController *> m_rainDrops; // owned
    std::function<QPoint()> m_cursorPosition;
    std::function<void()> m_updateCheck;
};
