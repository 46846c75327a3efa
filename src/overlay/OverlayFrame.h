#pragma once

#include "OverlayWindow.h"

#include <QRect>

// Where the overlay goes for a window level: a pure function of the screen's geometry and the part
// of it that panels leave free, so every level can be checked for any screen.
namespace OverlayFrame {

struct Placement
{
    QRect frame;
    OverlayWindow::Stacking stacking = OverlayWindow::Stacking::OnTop;
    // The level keeps out of the panels' area: where the compositor places the overlay (the layer
    // shell), it is given that area instead of `frame`.
    bool withinPanels = false;
};

// Level 0: above everything on the whole screen; 1: on top, without the strip of the top panel;
// 2: below other windows on the whole screen; 3: on top on the free area; any other: on top on the
// whole screen. A screen that is not there (empty geometry) gives an empty frame.
Placement forLevel(unsigned level, const QRect &screenGeometry, const QRect &availableGeometry);

} // namespace OverlayFrame
