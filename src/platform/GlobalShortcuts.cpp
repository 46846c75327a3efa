#include "GlobalShortcuts.h"

#include "Logging.h"
#include "PortalGlobalShortcuts.h"
#include "X11GlobalShortcuts.h"

#include <QDBusConnection>

std::unique_ptr<GlobalShortcuts> GlobalShortcuts::forDesktop(QObject *parent)
{
    std::unique_ptr<GlobalShortcuts> shortcuts;
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        shortcuts = std::make_unique<PortalGlobalShortcuts>(QDBusConnection::sessionBus(), parent);
    } else if (!qEnvironmentVariableIsEmpty("DISPLAY")) {
        shortcuts = X11GlobalShortcuts::open(parent);
    }
    if (shortcuts) {
        qCInfo(lcPlatform) << "Global shortcuts through" << shortcuts->name();
    } else {
        qCInfo(lcPlatform) << "No global shortcuts: neither a Wayland nor an X11 session";
    }
    return shortcuts;
}
