#pragma once

#include <QMargins>
#include <QRect>

class QWidget;

// Keeps a window whole on its screen: on a small screen, or one at a high scale, a window at the
// size its content asks for would reach past the screen's edges and be cut off there.
namespace WindowPlacement {

// The window manager's frame around `window`: as the window manager reports it once the window is
// shown, else a title bar's height above it.
QMargins decoration(const QWidget &window);

// `frame` (a window's geometry without its decoration) moved, and if need be made smaller, so that
// it and `decoration` around it lie within `available`.
QRect keptOnScreen(const QRect &frame, const QMargins &decoration, const QRect &available);

// `frame` for `window`, kept on the window's screen (the primary one before it has one).
QRect onScreen(const QWidget &window, const QRect &frame);

} // namespace WindowPlacement
