#pragma once

#include <QString>

#include <functional>
#include <memory>

class OverlayScene;
class OverlaySurface;

// Which surface shows the rain. Where the compositor offers the layer shell (wlroots compositors,
// KDE Plasma, COSMIC), the rain is a layer surface of its own: those compositors ignore an X11
// window's input shape, so an overlay through XWayland would take every click. Elsewhere (X11
// sessions, and Wayland compositors without the layer shell, which apply X11 input shapes
// themselves) it is an X11 window. QUILLFEN_OVERLAY=x11|layer-shell chooses for users and tests.
namespace OverlaySurfaceChoice {

enum class Kind
{
    X11Window,
    LayerShell
};

struct Choice
{
    Kind kind = Kind::X11Window;
    QString reason; // for the log
};

// `requested`: QUILLFEN_OVERLAY; `waylandSession`: WAYLAND_DISPLAY is set; `connectLayerShell`
// tries the compositor's layer shell and tells whether it is there (called only when it may be used).
Choice choose(const QString &requested, bool waylandSession, const std::function<bool()> &connectLayerShell);

// What the overlay controller chooses from: the environment's wishes and how to reach the
// compositor's layer shell (a surface, or none when it is not there). Tests put in a surface of their own.
struct Options
{
    QString requested;
    bool waylandSession = false;
    std::function<std::unique_ptr<OverlaySurface>(const OverlayScene &scene)> connectLayerShell;

    // QUILLFEN_OVERLAY, WAYLAND_DISPLAY and the compositor's own layer shell.
    static Options fromEnvironment();
};

} // namespace OverlaySurfaceChoice
