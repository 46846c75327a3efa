#include "RainDropDetailPopovers.h"

#include "OverlayWindowController.h"
#include "Popover.h"
#include "RainDropDetailViewController.h"
#include "RainDropViewController.h"

RainDropDetailPopovers::RainDropDetailPopovers(OverlayWindowController &overlay, SettingManager &settings,
                                               ImageStore &images, Clock &clock, QObject *parent)
    : QObject(parent), m_settings(settings), m_images(images), m_clock(clock)
{
    connect(&overlay, &OverlayWindowController::rainDropDetailWindowRequested, this,
            &RainDropDetailPopovers::toggleDetailWindow);
}

RainDropDetailPopovers::~RainDropDetailPopovers() = default;

Popover *RainDropDetailPopovers::popoverForRainDrop(const RainDropViewController *drop) const
{
    const auto it = m_popovers.find(drop);
    return it == m_popovers.end() ? nullptr : it->second.get();
}

void RainDropDetailPopovers::toggleDetailWindow(RainDropViewController *drop, const QRect &anchor)
{
    std::unique_ptr<Popover> &popover = m_popovers[drop];
    if (!popover) {
        popover = std::make_unique<Popover>();
        popover->setContentWidget(new RainDropDetailViewController(drop->status(), m_settings, m_images, m_clock));
        connect(popover.get(), &Popover::popoverDidClose, drop, [drop] { drop->setDetailWindowShown(false); });
        connect(drop, &QObject::destroyed, this, [this, drop] {
            const auto it = m_popovers.find(drop);
            if (it != m_popovers.end()) {
                // The drop is half destroyed: its popover closing must not call back into it.
                it->second->disconnect();
                m_popovers.erase(it);
            }
        });
    }
    if (popover->isShown()) {
        popover->close();
        return;
    }
    drop->setDetailWindowShown(true);
    popover->showRelativeToRect(anchor, Popover::Edge::Top);
}
