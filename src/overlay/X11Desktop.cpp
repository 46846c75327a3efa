/*
 * Follows the X server over its own xcb connection and reports three things: whether a compositing
 * manager runs, whether another window shows full screen, and when the stacking of windows may
 * have changed. The constructor subscribes to events first and reads the starting state after,
 * then readEvents turns each batch of events into flags and runs the matching update methods once
 * per batch. updateClients keeps the set of followed windows, m_changedStates holds those whose
 * state must be read again, readChangedStates sorts them into or out of m_fullScreenClients, and
 * updateFullScreen asks which of those really show. Signals for compositing and full screen go out
 * only when the value differs from the stored one. raiseIfCovered and mapIfLeftUnmapped stand
 * apart: they query the window tree when called and act on the one window passed in.
 */
#include "X11Desktop.h"

#include "XcbDisplay.h"

#include "OverlayLogging.h"

#include <QSocketNotifier>
#include <QTimer>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace {

// xcb allocates replies and events with malloc, so they are released with free rather than delete.
template<typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

// Takes ownership of a reply or event. A null pointer, which xcb returns when a request failed,
// gives an empty holder, so callers test the result before reading it.
template<typename Reply>
ReplyPtr<Reply> owned(Reply *reply)
{
    return ReplyPtr<Reply>(reply, &std::free);
}

// The most entries of the client list followed; a desktop never has that many windows.
constexpr uint32_t MaximumClients = 4096;
// Events handled in one go; the rest wait for the next turn of the event loop, so that a flood of
// them never holds the main thread.
constexpr int EventsPerBatch = 1024;

} // namespace

// Returns null when the display cannot be opened. Otherwise the new object takes over the opened
// connection and closes it in its destructor.
std::unique_ptr<X11Desktop> X11Desktop::open(QObject *parent, const QByteArray &display)
{
    const std::optional<XcbDisplay> opened = XcbDisplay::open(display);
    if (!opened) {
        return nullptr;
    }
    return std::unique_ptr<X11Desktop>(new X11Desktop(*opened, parent));
}

X11Desktop::X11Desktop(const XcbDisplay &display, QObject *parent)
    : QObject(parent), m_connection(display.connection), m_root(display.root)
{
    // A compositing manager owns the selection _NET_WM_CM_S<screen> while it runs.
    const QByteArray compositorSelection = "_NET_WM_CM_S" + QByteArray::number(display.screen);
    // Pairs each atom name with the member that receives it. The first name points into
    // compositorSelection, which therefore has to outlive both loops below; for screen 0 it reads
    // _NET_WM_CM_S0.
    const std::vector<std::pair<const char *, quint32 *>> atoms{
        {compositorSelection.constData(), &m_compositorSelection},
        {"_NET_CLIENT_LIST", &m_clientList},
        {"_NET_CLIENT_LIST_STACKING", &m_clientListStacking},
        {"_NET_ACTIVE_WINDOW", &m_activeWindow},
        {"_NET_WM_STATE", &m_wmState},
        {"_NET_WM_STATE_FULLSCREEN", &m_fullScreenState},
        {"_NET_WM_STATE_HIDDEN", &m_hiddenState},
    };
    // All requests are sent before the first reply is awaited, so seven atoms cost one wait
    // instead of seven. Cookies and atoms share their index, which ties each reply to its member.
    std::vector<xcb_intern_atom_cookie_t> cookies;
    for (const auto &[name, atom] : atoms) {
        cookies.push_back(xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(qstrlen(name)), name));
    }
    roundTrip(static_cast<qsizetype>(cookies.size()));
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        const auto reply = owned(xcb_intern_atom_reply(m_connection, cookies[i], nullptr));
        *atoms[i].second = reply ? reply->atom : static_cast<quint32>(XCB_ATOM_NONE);
    }

    // Selection owner changes come from XFixes; without it the state read now is kept.
    const xcb_query_extension_reply_t *xfixes = xcb_get_extension_data(m_connection, &xcb_xfixes_id);
    if (xfixes != nullptr && xfixes->present != 0) {
        roundTrip(1);
        // The XFixes protocol requires the client to announce its version before any other request
        // of the extension. The reply is awaited and dropped, as only the exchange itself matters.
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
    // Property changes on the root carry the client list, stacking and active window; substructure
    // events tell of its children being mapped, unmapped, reparented or configured. They are
    // selected before the first reads below, so a change made between the two still arrives as an
    // event.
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
    // Disconnecting closes the socket, so the notifier goes first. Left to the QObject base, which
    // deletes children after this body, it would still be watching a closed descriptor.
    delete m_notifier;
    xcb_disconnect(m_connection);
}

// Sends nothing itself: it tells the observer, if there is one, that a wait is due and how many
// requests that single wait answers.
void X11Desktop::roundTrip(qsizetype requests) const
{
    if (m_roundTripObserver) {
        m_roundTripObserver(static_cast<int>(requests));
    }
}

// The overlay's own window never counts as a full-screen window, so the result is worked out again
// as soon as that window is known or replaced.
void X11Desktop::setOwnWindow(quint32 window)
{
    m_ownWindow = window;
    updateFullScreen();
}

void X11Desktop::readEvents()
{
    if (xcb_connection_has_error(m_connection) != 0) {
        // An xcb connection in error never recovers, and its socket may stay readable, which would
        // call this method over and over.
        m_notifier->setEnabled(false);
        return;
    }
    bool stacking = false;
    bool clients = false;
    bool shown = false; // a window was mapped, unmapped or restacked: which ones show may differ
    bool compositor = false;
    // The events queued now are handled together: a client that changed many times is read once.
    int handled = 0;
    for (; handled < EventsPerBatch; ++handled) {
        xcb_generic_event_t *raw = xcb_poll_for_event(m_connection);
        if (raw == nullptr) {
            break;
        }
        const auto event = owned(raw);
        // The top bit marks events sent by another client with SendEvent. Masking it treats both
        // kinds alike: 156 becomes 28, a property notification.
        const uint8_t type = event->response_type & 0x7F;
        // Extension events are numbered from a base the server assigns, so they cannot be cases of
        // the switch. The selection event has offset 0; without the test for a zero base, an X
        // error, whose type is 0, would pass for one when XFixes is absent.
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
                    shown = true;
                }
            } else if (property->atom == m_wmState && m_clients.contains(property->window)) {
                // Only noted here. The set keeps one entry per window, so five changes of one
                // client within a batch lead to a single read.
                m_changedStates.insert(property->window);
            }
            break;
        }
        case XCB_MAP_NOTIFY:
        case XCB_UNMAP_NOTIFY:
        case XCB_REPARENT_NOTIFY:
            shown = true;
            stacking = true;
            break;
        case XCB_CONFIGURE_NOTIFY: {
            const auto *configure = reinterpret_cast<const xcb_configure_notify_event_t *>(event.get());
            // Changes to the overlay's own window are left out, so raising it in raiseIfCovered
            // does not announce another stacking change.
            if (configure->event == m_root && configure->window != m_ownWindow) {
                stacking = true;
            }
            break;
        }
        default:
            break;
        }
    }
    if (compositor) {
        updateCompositing();
    }
    // updateClients ends by reading the changed states and updating the full-screen result itself,
    // hence the else: both steps run once per batch.
    if (clients) {
        updateClients();
    } else if (shown || !m_changedStates.isEmpty()) {
        readChangedStates();
        updateFullScreen();
    }
    if (stacking) {
        Q_EMIT stackingChanged();
    }
    xcb_flush(m_connection);
    // Waiting for replies reads further events into xcb's queue, where the socket notifier no
    // longer sees them; so do events left over from a full batch. The next turn takes them.
    if (handled > 0) {
        // A turn that handled no event schedules no further one, so the chain ends once the queue
        // is empty and the notifier takes over again.
        QTimer::singleShot(0, this, &X11Desktop::readEvents);
    }
}

void X11Desktop::updateCompositing()
{
    roundTrip(1);
    const auto reply = owned(xcb_get_selection_owner_reply(
        m_connection, xcb_get_selection_owner(m_connection, m_compositorSelection), nullptr));
    // A failed request counts as no compositing manager.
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
    roundTrip(1);
    const auto reply = owned(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, m_root, m_clientList, XCB_ATOM_WINDOW, 0, MaximumClients),
        nullptr));
    QSet<quint32> clients;
    if (reply && reply->format == 32) {
        const auto *windows = static_cast<const xcb_window_t *>(xcb_get_property_value(reply.get()));
        // The length is in bytes and each window id takes four, so 12 bytes make three clients.
        const int count = xcb_get_property_value_length(reply.get()) / 4;
        for (int i = 0; i < count; ++i) {
            clients.insert(windows[i]);
        }
    }
    // Each client's state changes arrive as property changes on the client's own window; a new
    // client's state is read once, those that left are forgotten.
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    for (const quint32 window : std::as_const(clients)) {
        if (!m_clients.contains(window)) {
            // Selected before readChangedStates asks for the state, so a change in between is not
            // lost. Event masks are kept per connection, so those of other programs on this window
            // stay as they are. If the window is already gone, the error arrives in readEvents and
            // is ignored there.
            xcb_change_window_attributes(m_connection, window, XCB_CW_EVENT_MASK, &events);
            m_changedStates.insert(window);
        }
    }
    m_clients = clients;
    // Windows that left the list are dropped from both sets, so no state is requested for them and
    // a closed full-screen window stops counting.
    m_changedStates.intersect(m_clients);
    m_fullScreenClients.intersect(m_clients);
    readChangedStates();
    updateFullScreen();
}

void X11Desktop::readChangedStates()
{
    if (m_changedStates.isEmpty()) {
        return;
    }
    // The copied list fixes an order, so that the cookie at an index belongs to the window at the
    // same index.
    const QList<quint32> windows = m_changedStates.values();
    m_changedStates.clear();
    std::vector<xcb_get_property_cookie_t> cookies;
    cookies.reserve(windows.size());
    for (const quint32 window : windows) {
        cookies.push_back(xcb_get_property(m_connection, 0, window, m_wmState, XCB_ATOM_ATOM, 0, 64));
    }
    roundTrip(windows.size());
    for (qsizetype i = 0; i < windows.size(); ++i) {
        const auto state = owned(xcb_get_property_reply(m_connection, cookies[static_cast<std::size_t>(i)], nullptr));
        bool full = false;
        bool hidden = false;
        if (state && state->format == 32) {
            const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(state.get()));
            const int count = xcb_get_property_value_length(state.get()) / 4;
            for (int a = 0; a < count; ++a) {
                full = full || atoms[a] == m_fullScreenState;
                hidden = hidden || atoms[a] == m_hiddenState;
            }
        }
        // A minimized window can keep its full-screen state while also being hidden, and then it
        // does not count. A window whose state could not be read, for example because it has just
        // closed, is removed too.
        if (full && !hidden) {
            m_fullScreenClients.insert(windows.at(i));
        } else {
            m_fullScreenClients.remove(windows.at(i));
        }
    }
}

void X11Desktop::updateFullScreen()
{
    // Only the clients that say they are full screen are asked whether they show.
    QList<quint32> candidates;
    for (const quint32 window : std::as_const(m_fullScreenClients)) {
        if (window != m_ownWindow) {
            candidates.append(window);
        }
    }
    bool fullScreen = false;
    if (!candidates.isEmpty()) {
        std::vector<xcb_get_window_attributes_cookie_t> cookies;
        cookies.reserve(candidates.size());
        for (const quint32 window : std::as_const(candidates)) {
            cookies.push_back(xcb_get_window_attributes(m_connection, window));
        }
        roundTrip(candidates.size());
        // Every reply is taken, or xcb would keep it.
        for (const xcb_get_window_attributes_cookie_t &cookie : cookies) {
            const auto attributes = owned(xcb_get_window_attributes_reply(m_connection, cookie, nullptr));
            // Window managers unmap the windows of the other desktops.
            fullScreen = fullScreen || (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE);
        }
    }
    if (fullScreen == m_fullScreen) {
        return;
    }
    m_fullScreen = fullScreen;
    qCDebug(lcOverlay) << (fullScreen ? "A full-screen window shows" : "No full-screen window shows");
    Q_EMIT fullScreenWindowShownChanged(fullScreen);
}

// Raises the window only if a viewable sibling lies above it; windows that are above but unmapped
// do not count. Nothing happens when the tree cannot be read or the window is not a direct child
// of the root, as when a window manager has framed it.
void X11Desktop::raiseIfCovered(quint32 window)
{
    roundTrip(1);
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
    // The windows above ours are asked all at once.
    std::vector<xcb_get_window_attributes_cookie_t> cookies;
    for (int i = own + 1; i < count; ++i) {
        cookies.push_back(xcb_get_window_attributes(m_connection, children[i]));
    }
    if (cookies.empty()) {
        return;
    }
    roundTrip(static_cast<qsizetype>(cookies.size()));
    xcb_window_t covering = XCB_WINDOW_NONE;
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        const auto attributes = owned(xcb_get_window_attributes_reply(m_connection, cookies[i], nullptr));
        if (covering == XCB_WINDOW_NONE && attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
            // Cookie 0 belongs to the child just above ours. With our window at index 1 of four
            // children, cookies 0 and 1 stand for children 2 and 3. The lowest viewable one is
            // kept for the log, while the loop runs on to collect the remaining replies.
            covering = children[static_cast<std::size_t>(own + 1) + i];
        }
    }
    if (covering != XCB_WINDOW_NONE) {
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(m_connection, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_flush(m_connection);
        qCDebug(lcOverlay) << "Overlay raised above window" << covering;
    }
}

// Maps the window again if it is back directly under the root, bypasses the window manager and is
// unmapped. Both requests go out before either reply is awaited, so they share one wait.
void X11Desktop::mapIfLeftUnmapped(quint32 window)
{
    const xcb_query_tree_cookie_t treeCookie = xcb_query_tree(m_connection, window);
    const xcb_get_window_attributes_cookie_t attributesCookie = xcb_get_window_attributes(m_connection, window);
    roundTrip(2);
    const auto tree = owned(xcb_query_tree_reply(m_connection, treeCookie, nullptr));
    const auto attributes = owned(xcb_get_window_attributes_reply(m_connection, attributesCookie, nullptr));
    if (!tree || tree->parent != m_root) {
        return; // still in the window manager's frame
    }
    // Without override-redirect the window manager decides about mapping, so such a window is left
    // alone.
    if (attributes && attributes->override_redirect != 0 && attributes->map_state == XCB_MAP_STATE_UNMAPPED) {
        xcb_map_window(m_connection, window);
        xcb_flush(m_connection);
        qCDebug(lcOverlay) << "Overlay mapped again after leaving the window manager";
    }
}
