#include "OverlayWindow.h"

#include "OverlayLogging.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QSurfaceFormat>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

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

OverlayWindow::OverlayWindow(QWindow *parent) : QQuickWindow(parent)
{
    QSurfaceFormat surface = format();
    surface.setAlphaBufferSize(8);
    setFormat(surface);
    setColor(Qt::transparent);
    setFlags(BaseFlags | Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput);
    setTitle(QStringLiteral("Quillfen"));
}

void OverlayWindow::applyStacking(Stacking stacking)
{
    m_stacking = stacking;
    applyFlags();
}

void OverlayWindow::applyFlags()
{
    Qt::WindowFlags wanted = BaseFlags | (flags() & Qt::WindowTransparentForInput);
    switch (m_stacking) {
    case Stacking::AboveAll:
    case Stacking::OnTop:
        // Both stay above other windows by raising themselves; on X11 they differ only in name.
        wanted |= Qt::X11BypassWindowManagerHint | Qt::WindowStaysOnTopHint;
        break;
    case Stacking::Desktop:
        wanted |= Qt::WindowStaysOnBottomHint;
        break;
    }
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

void OverlayWindow::setTransparentForInput(bool transparent)
{
    if (transparent != isTransparentForInput()) {
        setFlag(Qt::WindowTransparentForInput, transparent);
    }
}

bool OverlayWindow::isTransparentForInput() const
{
    return flags().testFlag(Qt::WindowTransparentForInput);
}

bool OverlayWindow::event(QEvent *event)
{
    // The overlay shows no icon anywhere (no frame, no taskbar entry), yet every change of the
    // application icon would send the whole icon to the X server for it again; the tray animation
    // changes it ten times a second while drops arrive.
    if (event->type() == QEvent::ApplicationWindowIconChange) {
        return true;
    }
    if (event->type() == QEvent::UpdateRequest && std::exchange(m_exposurePending, false) && isExposed()) {
        // The frame asked for draws the exposure too: drawn as one, it puts the whole window on the
        // screen, where the software renderer's frames put only what changed.
        QExposeEvent exposure(QRect(QPoint(0, 0), size()));
        QQuickWindow::exposeEvent(&exposure);
        return true;
    }
    return QQuickWindow::event(event);
}

void OverlayWindow::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_mouseUp) {
        m_mouseUp(event->position());
        event->accept();
        return;
    }
    QQuickWindow::mouseReleaseEvent(event);
}

void OverlayWindow::showEvent(QShowEvent *event)
{
    QQuickWindow::showEvent(event);
    applyX11Hints();
    m_hintsPending = true;
    sendShape();
}

void OverlayWindow::setFramesPaced(bool paced)
{
    m_framesPaced = paced;
    if (!paced && m_exposurePending) {
        requestUpdate(); // no frame of the owner's comes for it
    }
}

void OverlayWindow::exposeEvent(QExposeEvent *event)
{
    followNativeWindow();
    const bool wasExposed = std::exchange(m_exposed, isExposed());
    if (wasExposed && m_exposed && m_framesPaced) {
        m_exposurePending = true;
        return;
    }
    m_exposurePending = false;
    QQuickWindow::exposeEvent(event);
    if (m_hintsPending && isExposed()) {
        m_hintsPending = false;
        applyX11Hints();
    }
}

void OverlayWindow::setShaped(bool shaped)
{
    if (m_connection == nullptr) {
        auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (x11 == nullptr || QGuiApplication::platformName() != QLatin1String("xcb")) {
            return; // shapes are an X11 matter
        }
        m_connection = x11->connection();
        m_xWindow = static_cast<quint32>(winId());
    }
    if (shaped == m_shaped) {
        return;
    }
    m_shaped = shaped;
    auto *connection = static_cast<xcb_connection_t *>(m_connection);
    if (shaped) {
        m_shape.clear(); // nothing shows until a frame tells what does
        sendShape();
        return;
    }
    // Back to the whole window, or to the cut-out around the cursor when there is one.
    xcb_shape_mask(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, m_xWindow, 0, 0, XCB_PIXMAP_NONE);
    xcb_flush(connection);
    if (!mask().isEmpty()) {
        setMask(mask());
    }
}

void OverlayWindow::setShape(const QList<QRect> &deviceRects)
{
    if (deviceRects == m_shape) {
        return;
    }
    m_shape = deviceRects;
    sendShape();
}

void OverlayWindow::followNativeWindow()
{
    // Qt makes a new X window when the window goes from staying on top to staying at the bottom or
    // back, as it shows again (and tells of no unexposure of the old one): the shape belongs on the
    // window that shows.
    if (m_connection == nullptr || static_cast<quint32>(winId()) == m_xWindow) {
        return;
    }
    m_xWindow = static_cast<quint32>(winId());
    sendShape();
}

void OverlayWindow::sendShape()
{
    if (!m_shaped || m_connection == nullptr) {
        return;
    }
    const auto clamp16 = [](int value) {
        return static_cast<int16_t>(
            std::clamp(value, int{std::numeric_limits<int16_t>::min()}, int{std::numeric_limits<int16_t>::max()}));
    };
    std::vector<xcb_rectangle_t> rects;
    rects.reserve(static_cast<std::size_t>(m_shape.size()));
    for (const QRect &rect : std::as_const(m_shape)) {
        rects.push_back({clamp16(rect.x()), clamp16(rect.y()),
                         static_cast<uint16_t>(std::clamp(rect.width(), 0, 65535)),
                         static_cast<uint16_t>(std::clamp(rect.height(), 0, 65535))});
    }
    // No rectangles: an empty shape, so nothing of the window shows and every click goes through.
    auto *connection = static_cast<xcb_connection_t *>(m_connection);
    xcb_shape_rectangles(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, m_xWindow, 0,
                         0, static_cast<uint32_t>(rects.size()), rects.data());
    xcb_flush(connection);
}

void OverlayWindow::applyX11Hints()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr || QGuiApplication::platformName() != QLatin1String("xcb")) {
        return; // not on X11: the platform keeps the window where it can
    }
    if (bypassesWindowManager()) {
        return; // no window manager looks at it: on every desktop, in no task bar, never focused
    }
    const auto window = static_cast<xcb_window_t>(winId());
    const xcb_atom_t desktop = internAtom(connection, "_NET_WM_DESKTOP");
    const xcb_atom_t state = internAtom(connection, "_NET_WM_STATE");
    const xcb_atom_t sticky = internAtom(connection, "_NET_WM_STATE_STICKY");
    const xcb_atom_t skipTaskbar = internAtom(connection, "_NET_WM_STATE_SKIP_TASKBAR");
    const xcb_atom_t skipPager = internAtom(connection, "_NET_WM_STATE_SKIP_PAGER");
    const xcb_atom_t above = internAtom(connection, "_NET_WM_STATE_ABOVE");
    const xcb_atom_t below = internAtom(connection, "_NET_WM_STATE_BELOW");
    const xcb_setup_t *setup = xcb_get_setup(connection);
    const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;

    std::vector<xcb_atom_t> wanted{sticky, skipTaskbar, skipPager};
    if (m_stacking == Stacking::Desktop) {
        wanted.push_back(below);
    } else {
        wanted.push_back(above);
    }

    // The properties for window managers that read them at map time, the client messages for those
    // that only follow requests once the window is mapped.
    const uint32_t allDesktops = 0xFFFFFFFF;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, desktop, XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
    std::vector<xcb_atom_t> states;
    xcb_get_property_reply_t *current = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, state, XCB_ATOM_ATOM, 0, 64), nullptr);
    if (current != nullptr && current->format == 32) {
        const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(current));
        states.assign(atoms, atoms + xcb_get_property_value_length(current) / 4);
    }
    free(current); // NOLINT: xcb replies are malloc'ed
    const xcb_atom_t unwanted = m_stacking == Stacking::Desktop ? above : below;
    std::erase(states, unwanted);
    for (const xcb_atom_t atom : wanted) {
        if (std::find(states.begin(), states.end(), atom) == states.end()) {
            states.push_back(atom);
        }
    }
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, state, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(states.size()), states.data());

    const auto send = [&](xcb_atom_t type, uint32_t d0, uint32_t d1, uint32_t d2) {
        xcb_client_message_event_t message = {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = type;
        message.data.data32[0] = d0;
        message.data.data32[1] = d1;
        message.data.data32[2] = d2;
        message.data.data32[3] = 1; // from a normal application
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&message));
    };
    send(desktop, allDesktops, 0, 0);
    send(state, 1 /* add */, sticky, skipTaskbar);
    send(state, 1 /* add */, skipPager, m_stacking == Stacking::Desktop ? below : above);
    send(state, 0 /* remove */, unwanted, 0);
    xcb_flush(connection);
    qCDebug(lcOverlay) << "Overlay window: sticky on all desktops, in no task bar or pager";
}
