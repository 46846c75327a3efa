#pragma once

#include <QObject>
#include <QRect>

#include <map>
#include <memory>

class Clock;
class ImageStore;
class Popover;
class RainDropViewController;
class SettingManager;
class OverlayWindowController;

// Answers the overlay's requests for a drop's detail window: the first click on a drop opens its
// detail popover above it, the next closes it. Each drop keeps its popover (and the detail view in
// it) until the drop goes away; the drop is told when the popover opens and closes, so it stays
// paused while its details are shown. Main thread.
class RainDropDetailPopovers : public QObject
{
    Q_OBJECT
public:
    RainDropDetailPopovers(OverlayWindowController &overlay, SettingManager &settings, ImageStore &images, Clock &clock,
                           QObject *parent = nullptr);
    ~RainDropDetailPopovers() override;

    // The drop's popover once it has been clicked; null before.
    Popover *popoverForRainDrop(const RainDropViewController *drop) const;

    // Opens the drop's popover at `anchor` (global coordinates), or closes it when it is open.
    void toggleDetailWindow(RainDropViewController *drop, const QRect &anchor);

private:
    SettingManager &m_settings;
    ImageStore &m_images;
    Clock &m_clock;
    std::map<const RainDropViewController *, std::unique_ptr<Popover>> m_popovers;
};
