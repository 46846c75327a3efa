#include "OverlayFrame.h"

#include "SettingManager.h"

namespace OverlayFrame {

Placement forLevel(unsigned level, const QRect &screenGeometry, const QRect &availableGeometry)
{
    // The top panel plays the part of a menu bar.
    const int menuBarHeight = qMax(0, availableGeometry.top() - screenGeometry.top());
    Placement placement{screenGeometry, OverlayWindow::Stacking::OnTop};
    switch (level) {
    case OverlayLevelAboveAll:
        placement.stacking = OverlayWindow::Stacking::AboveAll;
        break;
    case OverlayLevelBelowMenuBar:
        // The height shrinks with the bottom edge kept: the strip under the panel is left out.
        placement.frame = QRect(screenGeometry.left(), screenGeometry.top() + menuBarHeight, screenGeometry.width(),
                                screenGeometry.height() - menuBarHeight);
        placement.withinPanels = true;
        break;
    case OverlayLevelDesktop:
        placement.stacking = OverlayWindow::Stacking::Desktop;
        break;
    case OverlayLevelVisibleArea:
        placement.frame = availableGeometry.intersected(screenGeometry);
        placement.withinPanels = true;
        break;
    default:
        break;
    }
    if (screenGeometry.isEmpty()) {
        placement.frame = QRect();
    }
    return placement;
}

} // namespace OverlayFrame
