#include "VovudWindow.h"

#include "OverlayLogging.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QSurfaceFormat>

#include <xcb/xcb.h>

namespace {

constexpr Qt::WindowFlags BaseFlags =
    Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint;

xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(qstrlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    free(reply); // NOLINT: xcb replies are malloc'ed
    return atom;
}

} // namespace

VovudWindow::VovudWindow(QWindow *parent) : QQuickWindow(parent)
{
    QSurfaceFormat surface = format();
    surface.setAlphaBufferSize(8);
    setFormat(surface);
    setColor(Qt::transparent);
    setFlags(BaseFlags | Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput);
    setTitle(QStringLiteral("Quillfen"));
}

void VovudWindow::applyStacking(Stacking stacking)
{
    Qt::WindowFlags wanted = BaseFlags | (flags() & Qt::WindowTransparentForInput);
    switch (stacking) {
    case Stacking::AboveAll:
        wanted |= Qt::X11BypassWindowManagerHint | Qt::WindowStaysOnTopHint;
        break;
    case Stacking::OnTop:
        wanted |= Qt::WindowStaysOnTopHint;
        break;
    case Stacking::Desktop:
        wanted |= Qt::WindowStaysOnBottomHint;
        break;
    }
    m_stacking = stacking;
    if (wanted == flags()) {
        return;
    }
    // Bypassing the window manager can only change while the window is unmapped.
    const bool remap = isVisible() && ((wanted ^ flags()) & Qt::X11BypassWindowManagerHint);
    if (remap) {
        hide();
    }
    setFlags(wanted);
    if (remap) {
        show();
    }
}

void VovudWindow::setTransparentForInput(bool transparent)
{
    if (transparent != isTransparentForInput()) {
        setFlag(Qt::WindowTransparentForInput, transparent);
    }
}

bool VovudWindow::isTransparentForInput() const
{
    return flags().testFlag(Qt::WindowTransparentForInput);
}

bool VovudWindow::event(QEvent *event)
{
    // The overlay shows no icon anywhere (no frame, no taskbar entry), yet every change of the
    // application icon would send the whole icon to the X server for it again; the tray animation
    // changes it ten times a second while drops arrive.
    if (event->type() == QEvent::ApplicationWindowIconChange) {
        return true;
    }
    return QQuickWindow::event(event);
}

void VovudWindow::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_mouseUp) {
        m_mouseUp(event->position());
        event->accept();
        return;
    }
    QQuickWindow::mouseReleaseEvent(event);
}

void VovudWindow::showEvent(QShowEvent *event)
{
    QQuickWindow::showEvent(event);
    applyX11Hints();
}

void VovudWindow::applyX11Hints()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr || QGuiApplication::platformName() != QLatin1String("xcb")) {
        return; // not on X11: the platform keeps the window where it can
    }
    const auto window = static_cast<xcb_window_t>(winId());
    const xcb_atom_t desktop = internAtom(connection, "_NET_WM_DESKTOP");
    const xcb_atom_t state = internAtom(connection, "_NET_WM_STATE");
    const xcb_atom_t sticky = internAtom(connection, "_NET_WM_STATE_STICKY");
    const xcb_setup_t *setup = xcb_get_setup(connection);
    const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;

    // On every virtual desktop: the property for window managers that read it at map time, and the
    // client messages for those that only follow requests.
    const uint32_t allDesktops = 0xFFFFFFFF;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, desktop, XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
    const auto send = [&](xcb_atom_t type, uint32_t d0, uint32_t d1) {
        xcb_client_message_event_t message = {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = type;
        message.data.data32[0] = d0;
        message.data.data32[1] = d1;
        message.data.data32[2] = 0;
        message.data.data32[3] = 1; // from a normal application
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&message));
    };
    send(desktop, allDesktops, 0);
    send(state, 1 /* add */, sticky);
    xcb_flush(connection);
    qCDebug(lcOverlay) << "Overlay window made sticky on all desktops";
}
