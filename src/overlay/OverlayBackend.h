#pragma once

#include <QString>

#include <optional>

// How Qt Quick draws the overlay. A software OpenGL (llvmpipe and its kin) spends far more for the
// same frames than Qt Quick's own software scene graph, which also draws only what changed; a real
// GPU keeps Qt's default, the threaded OpenGL/Vulkan render loop. A backend the user chose through
// the environment is left alone.
namespace OverlayBackend {

enum class Choice
{
    Software,    // Qt Quick's software scene graph
    Accelerated, // Qt's default: OpenGL/Vulkan, threaded where the platform allows
    UserSetting  // QT_QUICK_BACKEND, QMLSCENE_DEVICE or QSG_RHI_BACKEND is set
};

struct Environment
{
    QString quickBackend; // QT_QUICK_BACKEND, or the older QMLSCENE_DEVICE
    QString rhiBackend;   // QSG_RHI_BACKEND
};

// `renderer`: the OpenGL GL_RENDERER string, none when there is no OpenGL.
Choice choose(const std::optional<QString> &renderer, const Environment &environment);

// Whether `renderer` names a rasteriser that runs on the CPU.
bool isSoftwareRenderer(const QString &renderer);

// Reads the environment and, unless the user chose, the OpenGL renderer (once, through a throw-away
// context), applies the choice and logs it. Call once, after the application object and before the
// first Qt Quick window exists.
Choice applyDefault();

} // namespace OverlayBackend
