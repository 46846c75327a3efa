#include "OverlayBackend.h"

#include "OverlayLogging.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>

namespace OverlayBackend {

bool isSoftwareRenderer(const QString &renderer)
{
    static const QStringList names{QStringLiteral("llvmpipe"), QStringLiteral("softpipe"), QStringLiteral("swrast"),
                                   QStringLiteral("software rasterizer")};
    return std::any_of(names.cbegin(), names.cend(),
                       [&](const QString &name) { return renderer.contains(name, Qt::CaseInsensitive); });
}

Choice choose(const std::optional<QString> &renderer, const Environment &environment)
{
    if (!environment.quickBackend.isEmpty() || !environment.rhiBackend.isEmpty()) {
        return Choice::UserSetting;
    }
    if (!renderer || isSoftwareRenderer(*renderer)) {
        return Choice::Software;
    }
    return Choice::Accelerated;
}

namespace {

std::optional<QString> openGLRenderer()
{
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!surface.isValid() || !context.create() || !context.makeCurrent(&surface)) {
        return std::nullopt;
    }
    const auto *name = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    std::optional<QString> renderer;
    if (name != nullptr) {
        renderer = QString::fromUtf8(name);
    }
    context.doneCurrent();
    return renderer;
}

} // namespace

Choice applyDefault()
{
    Environment environment;
    environment.quickBackend = qEnvironmentVariable("QT_QUICK_BACKEND");
    if (environment.quickBackend.isEmpty()) {
        environment.quickBackend = qEnvironmentVariable("QMLSCENE_DEVICE");
    }
    environment.rhiBackend = qEnvironmentVariable("QSG_RHI_BACKEND");
    if (choose(std::nullopt, environment) == Choice::UserSetting) {
        qCInfo(lcOverlay).nospace().noquote()
            << "Overlay backend: as set in the environment (QT_QUICK_BACKEND=" << environment.quickBackend
            << ", QSG_RHI_BACKEND=" << environment.rhiBackend << ")";
        return Choice::UserSetting;
    }
    const std::optional<QString> renderer = openGLRenderer();
    const Choice choice = choose(renderer, environment);
    if (choice == Choice::Software) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        qCInfo(lcOverlay).nospace().noquote()
            << "Overlay backend: software scene graph, since OpenGL "
            << (renderer ? QStringLiteral("draws on the CPU (%1)").arg(*renderer) : QStringLiteral("is not available"));
    } else {
        qCInfo(lcOverlay).nospace().noquote()
            << "Overlay backend: Qt Quick's default (OpenGL renderer " << *renderer << ")";
    }
    return choice;
}

} // namespace OverlayBackend
