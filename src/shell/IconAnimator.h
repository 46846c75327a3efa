#pragma once

#include <QIcon>
#include <QImage>
#include <QObject>
#include <QRectF>

#include <array>
#include <functional>
#include <memory>

class Clock;
class ClockTimer;
class NotificationCenter;
class SettingManager;

// The application icon's rain animation: for every drop that appears on the overlay, the icon's
// cloud rises and fades away, then grows back into place. Drops that appear during an animation
// are counted and played afterwards, faster the more there are. A custom icon never animates.
// Owned by the application delegate; main thread.
class IconAnimator : public QObject
{
    Q_OBJECT
public:
    static constexpr int FrameCount = 26;
    static constexpr int CanvasSize = 256;

    using IconSetter = std::function<void(const QIcon &)>;

    // Observes "kRainDropAppearedNotification" on `center`; every frame goes to `setIcon`.
    IconAnimator(SettingManager &settings, Clock &clock, NotificationCenter &center, IconSetter setIcon,
                 QObject *parent = nullptr);
    ~IconAnimator() override;

    // Plays one animation now, or counts it when one is running.
    void iconAnimation();
    bool isAnimating() const;
    int pendingAnimationCount() const { return m_pendingAnimationCount; }

    // Frame `k` (0 .. FrameCount - 1), rendered once and kept.
    QIcon frameIcon(int k);

    // How the cloud is drawn in frame `k`: its size factor, how far it has risen (in the
    // icon's drawing units) and its opacity.
    struct CloudPlacement
    {
        qreal scale = 1;
        qreal rise = 0;
        qreal opacity = 1;
    };
    static CloudPlacement cloudPlacement(int k);
    // Where the cloud of frame `k` is drawn on the CanvasSize square canvas (y down).
    static QRectF cloudRect(int k);
    // Frame `k` drawn afresh: the cloudless icon with the cloud over it.
    static QImage renderFrame(int k);

private:
    void step();
    void showFrame(int k);

    SettingManager &m_settings;
    IconSetter m_setIcon;
    std::unique_ptr<ClockTimer> m_timer;
    int m_step = 0;
    int m_pendingAnimationCount = 0;
    std::array<QIcon, FrameCount> m_frames;
};
