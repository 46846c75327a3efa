#include "X11Desktop.h"

#include "OverlayLogging.h"

#include <QSocketNotifier>
#include <QTimer>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <memory>

namespace {

template<typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

template<typename Reply>
ReplyPtr<Reply> owned(Reply *reply)
{
    return ReplyPtr<Reply>(reply, &std::free);
}

} // namespace

std::unique_ptr<X11Desktop> X11Desktop::open(QObject *parent)
{
    int screen = 0;
    xcb_connection_t *connection = xcb_connect(nullptr, &screen);
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::unique_ptr<X11Desktop>(new X11Desktop(connection, screen, parent));
}

X11Desktop::X11Desktop(xcb_connection_t *connection, int screen, QObject *parent)
    : QObject(parent), m_connection(connection)
{
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; i < screen && screens.rem > 1; ++i) {
        xcb_screen_next(&screens);
    }
    m_root = screens.data->root;

    // A compositing manager owns the selection _NET_WM_CM_S<screen> while it runs.
    m_compositorSelection = atom(QByteArray("_NET_WM_CM_S" + QByteArray::number(screen)).constData());
    m_clientList = atom("_NET_CLIENT_LIST");
    m_clientListStacking = atom("_NET_CLIENT_LIST_STACKING");
    m_activeWindow = atom("_NET_ACTIVE_WINDOW");
    m_wmState = atom("_NET_WM_STATE");
    m_fullScreenState = atom("_NET_WM_STATE_FULLSCREEN");
    m_hiddenState = atom("_NET_WM_STATE_HIDDEN");

    // Selection owner changes come from XFixes; without it the state read now is kept.
    const xcb_query_extension_reply_t *xfixes = xcb_get_extension_data(m_connection, &xcb_xfixes_id);
    if (xfixes != nullptr && xfixes->present != 0) {
        owned(xcb_xfixes_query_version_reply(
            m_connection, xcb_xfixes_query_version(m_connection, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
            nullptr));
        m_xfixesEvent = xfixes->first_event;
        xcb_xfixes_select_selection_input(m_connection, m_root, m_compositorSelection,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    } else {
        qCWarning(lcOverlay) << "No XFixes extension: a compositing manager that starts or stops later goes unnoticed";
    }
    const uint32_t rootEvents = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &rootEvents);

    m_compositing = false;
    updateCompositing();
    updateClients();
    xcb_flush(m_connection);

    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11Desktop::readEvents);
    // Events that arrived while the replies above were awaited are already read from the socket.
    QTimer::singleShot(0, this, &X11Desktop::readEvents);
}

X11Desktop::~X11Desktop()
{
    delete m_notifier;
    xcb_disconnect(m_connection);
}

quint32 X11Desktop::atom(const char *name) const
{
    const auto reply = owned(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(qstrlen(name)), name), nullptr));
    return reply ? reply->atom : static_cast<quint32>(XCB_ATOM_NONE);
}

void X11Desktop::setOwnWindow(quint32 window)
{
    m_ownWindow = window;
    updateFullScreen();
}

void X11Desktop::readEvents()
{
    if (xcb_connection_has_error(m_connection) != 0) {
        m_notifier->setEnabled(false);
        return;
    }
    bool stacking = false;
    bool clients = false;
    bool states = false;
    bool compositor = false;
    // Handling an event may wait for replies, which reads further events into xcb's queue: drain it.
    while (true) {
        xcb_generic_event_t *raw = xcb_poll_for_event(m_connection);
        if (raw == nullptr) {
            if (!(stacking || clients || states || compositor)) {
                break;
            }
            if (compositor) {
                updateCompositing();
            }
            if (clients) {
                updateClients();
            } else if (states) {
                updateFullScreen();
            }
            if (stacking) {
                Q_EMIT stackingChanged();
            }
            stacking = clients = states = compositor = false;
            continue;
        }
        const auto event = owned(raw);
        const uint8_t type = event->response_type & 0x7F;
        if (m_xfixesEvent != 0 && type == m_xfixesEvent + XCB_XFIXES_SELECTION_NOTIFY) {
            compositor = true;
            continue;
        }
        switch (type) {
        case XCB_PROPERTY_NOTIFY: {
            const auto *property = reinterpret_cast<const xcb_property_notify_event_t *>(event.get());
            if (property->window == m_root) {
                if (property->atom == m_clientList) {
                    clients = true;
                } else if (property->atom == m_clientListStacking || property->atom == m_activeWindow) {
                    stacking = true;
                    states = true;
                }
            } else if (property->atom == m_wmState) {
                states = true;
            }
            break;
        }
        case XCB_MAP_NOTIFY:
        case XCB_UNMAP_NOTIFY:
        case XCB_REPARENT_NOTIFY:
            states = true;
            stacking = true;
            break;
        case XCB_CONFIGURE_NOTIFY: {
            const auto *configure = reinterpret_cast<const xcb_configure_notify_event_t *>(event.get());
            if (configure->event == m_root && configure->window != m_ownWindow) {
                stacking = true;
            }
            break;
        }
        default:
            break;
        }
    }
    xcb_flush(m_connection);
}

void X11Desktop::updateCompositing()
{
    const auto reply = owned(xcb_get_selection_owner_reply(
        m_connection, xcb_get_selection_owner(m_connection, m_compositorSelection), nullptr));
    const bool compositing = reply && reply->owner != XCB_WINDOW_NONE;
    if (compositing == m_compositing) {
        return;
    }
    m_compositing = compositing;
    qCInfo(lcOverlay) << (compositing ? "A compositing manager runs" : "No compositing manager runs");
    Q_EMIT compositingChanged(compositing);
}

void X11Desktop::updateClients()
{
    const auto reply = owned(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, m_root, m_clientList, XCB_ATOM_WINDOW, 0, 4096), nullptr));
    QSet<quint32> clients;
    if (reply && reply->format == 32) {
        const auto *windows = static_cast<const xcb_window_t *>(xcb_get_property_value(reply.get()));
        const int count = xcb_get_property_value_length(reply.get()) / 4;
        for (int i = 0; i < count; ++i) {
            clients.insert(windows[i]);
        }
    }
    // Each client's state changes arrive as property changes on the client's own window.
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    for (const quint32 window : std::as_const(clients)) {
        if (!m_clients.contains(window)) {
            xcb_change_window_attributes(m_connection, window, XCB_CW_EVENT_MASK, &events);
        }
    }
    m_clients = clients;
    updateFullScreen();
}

void X11Desktop::updateFullScreen()
{
    bool fullScreen = false;
    for (const quint32 window : std::as_const(m_clients)) {
        if (window == m_ownWindow) {
            continue;
        }
        const auto state = owned(xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, m_wmState, XCB_ATOM_ATOM, 0, 64), nullptr));
        if (!state || state->format != 32) {
            continue;
        }
        const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(state.get()));
        const int count = xcb_get_property_value_length(state.get()) / 4;
        bool full = false;
        bool hidden = false;
        for (int i = 0; i < count; ++i) {
            full = full || atoms[i] == m_fullScreenState;
            hidden = hidden || atoms[i] == m_hiddenState;
        }
        if (!full || hidden) {
            continue;
        }
        // Window managers unmap the windows of the other desktops.
        const auto attributes = owned(
            xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr));
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
            fullScreen = true;
            break;
        }
    }
    if (fullScreen == m_fullScreen) {
        return;
    }
    m_fullScreen = fullScreen;
    qCDebug(lcOverlay) << (fullScreen ? "A full-screen window shows" : "No full-screen window shows");
    Q_EMIT fullScreenWindowShownChanged(fullScreen);
}

void X11Desktop::raiseIfCovered(quint32 window)
{
    const auto tree = owned(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr));
    if (!tree) {
        return;
    }
    // Children come bottom first.
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    int own = -1;
    for (int i = 0; i < count; ++i) {
        if (children[i] == window) {
            own = i;
        }
    }
    if (own < 0) {
        return;
    }
    for (int i = own + 1; i < count; ++i) {
        const auto attributes = owned(xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, children[i]), nullptr));
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
            const uint32_t above = XCB_STACK_MODE_ABOVE;
            xcb_configure_window(m_connection, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
            xcb_flush(m_connection);
            qCDebug(lcOverlay) << "Overlay raised above window" << children[i];
            return;
        }
    }
}

void X11Desktop::mapIfLeftUnmapped(quint32 window)
{
    const auto tree = owned(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr));
    if (!tree || tree->parent != m_root) {
        return; // still in the window manager's frame
    }
    const auto attributes =
        owned(xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr));
    if (attributes && attributes->override_redirect != 0 && attributes->map_state == XCB_MAP_STATE_UNMAPPED) {
        xcb_map_window(m_connection, window);
        xcb_flush(m_connection);
        qCDebug(lcOverlay) << "Overlay mapped again after leaving the window manager";
    }
}
