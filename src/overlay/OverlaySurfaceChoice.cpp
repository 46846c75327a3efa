#include "OverlaySurfaceChoice.h"

#include "wayland/LayerShellSurface.h"

namespace OverlaySurfaceChoice {

Choice choose(const QString &requested, bool waylandSession, const std::function<bool()> &connectLayerShell)
{
    const QString wanted = requested.trimmed().toLower();
    if (wanted == QLatin1String("x11")) {
        return {Kind::X11Window, QStringLiteral("as QUILLFEN_OVERLAY asks")};
    }
    QString note;
    if (wanted == QLatin1String("layer-shell")) {
        if (!waylandSession) {
            return {Kind::X11Window,
                    QStringLiteral("QUILLFEN_OVERLAY asks for the layer shell, but this is no Wayland session")};
        }
        if (connectLayerShell()) {
            return {Kind::LayerShell, QStringLiteral("as QUILLFEN_OVERLAY asks")};
        }
        return {Kind::X11Window,
                QStringLiteral("QUILLFEN_OVERLAY asks for the layer shell, but the compositor offers none")};
    }
    if (!wanted.isEmpty()) {
        note = QStringLiteral(" (QUILLFEN_OVERLAY=%1 is neither x11 nor layer-shell)").arg(requested);
    }
    if (!waylandSession) {
        return {Kind::X11Window, QStringLiteral("an X11 session") + note};
    }
    if (connectLayerShell()) {
        return {Kind::LayerShell, QStringLiteral("the compositor offers the layer shell") + note};
    }
    return {Kind::X11Window, QStringLiteral("the compositor offers no layer shell, so through XWayland") + note};
}

Options Options::fromEnvironment()
{
    Options options;
    options.requested = qEnvironmentVariable("QUILLFEN_OVERLAY");
    options.waylandSession = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    options.connectLayerShell = [](const OverlayScene &scene) -> std::unique_ptr<OverlaySurface> {
        return LayerShellSurface::connectToCompositor(scene);
    };
    return options;
}

} // namespace OverlaySurfaceChoice
