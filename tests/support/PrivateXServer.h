#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <vector>

// An X server of the test's own, so that the client list and window states set here reach no
// other test's desktop.
class PrivateXServer
{
public:
    PrivateXServer()
    {
        m_process.start(QStringLiteral("Xvfb"),
                        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                         QStringLiteral("0"), QStringLiteral("640x480x24"), QStringLiteral("-nolisten"),
                         QStringLiteral("tcp")});
        QByteArray number;
        const bool started = QTest::qWaitFor(
            [&] {
                number += m_process.readAllStandardOutput();
                return number.contains('\n') || m_process.state() == QProcess::NotRunning;
            },
            15000);
        if (started && number.contains('\n')) {
            m_display = ':' + number.trimmed();
        }
    }
    ~PrivateXServer()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    QByteArray display() const { return m_display; }

private:
    QProcess m_process;
    QByteArray m_display;
};

// Plays the window manager and its clients: top-level windows, the root's client list and each
// client's state, on a connection of its own.
class TestX11Desktop
{
public:
    explicit TestX11Desktop(const QByteArray &display) : m_connection(xcb_connect(display.constData(), nullptr))
    {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    ~TestX11Desktop() { xcb_disconnect(m_connection); }
    bool isConnected() const { return xcb_connection_has_error(m_connection) == 0; }

    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(qstrlen(name)), name), nullptr);
        const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }
    // A new window on top of the others; one that bypasses the window manager when asked.
    xcb_window_t createWindow(bool overrideRedirect = false)
    {
        const xcb_window_t window = xcb_generate_id(m_connection);
        const uint32_t bypass = overrideRedirect ? 1 : 0;
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_root, 0, 0, 64, 64, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, &bypass);
        return window;
    }
    xcb_window_t topmost()
    {
        xcb_query_tree_reply_t *tree =
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr);
        const int count = tree != nullptr ? xcb_query_tree_children_length(tree) : 0;
        const xcb_window_t top = count > 0 ? xcb_query_tree_children(tree)[count - 1] : xcb_window_t(XCB_WINDOW_NONE);
        std::free(tree);
        return top;
    }
    bool isViewable(xcb_window_t window)
    {
        xcb_get_window_attributes_reply_t *attributes =
            xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
        const bool viewable = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        return viewable;
    }
    void setClientList(const std::vector<xcb_window_t> &windows)
    {
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 32,
                            static_cast<uint32_t>(windows.size()), windows.data());
        sync();
    }
    void setState(xcb_window_t window, const std::vector<const char *> &states)
    {
        std::vector<xcb_atom_t> atoms;
        for (const char *state : states) {
            atoms.push_back(atom(state));
        }
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                            static_cast<uint32_t>(atoms.size()), atoms.data());
        sync();
    }
    void map(xcb_window_t window)
    {
        xcb_map_window(m_connection, window);
        sync();
    }
    void unmap(xcb_window_t window)
    {
        xcb_unmap_window(m_connection, window);
        sync();
    }
    // Grabs the key of `keysym` with `modifiers` on the root window, as another program holding a
    // global shortcut does; false when the server refused.
    bool grabKey(xcb_keysym_t keysym, uint16_t modifiers)
    {
        const xcb_setup_t *setup = xcb_get_setup(m_connection);
        const auto count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
        xcb_get_keyboard_mapping_reply_t *mapping = xcb_get_keyboard_mapping_reply(
            m_connection, xcb_get_keyboard_mapping(m_connection, setup->min_keycode, count), nullptr);
        if (mapping == nullptr) {
            return false;
        }
        const xcb_keysym_t *keysyms = xcb_get_keyboard_mapping_keysyms(mapping);
        xcb_keycode_t keycode = 0;
        for (int i = 0; i < count * mapping->keysyms_per_keycode && keycode == 0; ++i) {
            if (keysyms[i] == keysym) {
                keycode = static_cast<xcb_keycode_t>(setup->min_keycode + i / mapping->keysyms_per_keycode);
            }
        }
        std::free(mapping);
        xcb_generic_error_t *error =
            xcb_request_check(m_connection, xcb_grab_key_checked(m_connection, 1, m_root, modifiers, keycode,
                                                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        const bool granted = keycode != 0 && error == nullptr;
        std::free(error);
        return granted;
    }
    // The modifiers and lock keys in effect now (Num Lock is one of Mod1…Mod5).
    uint16_t modifierState()
    {
        xcb_query_pointer_reply_t *pointer =
            xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, m_root), nullptr);
        const uint16_t mask = pointer != nullptr ? pointer->mask : 0;
        std::free(pointer);
        return mask;
    }
    // Everything sent so far has reached the server.
    void sync() { std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }

private:
    xcb_connection_t *m_connection;
    xcb_window_t m_root = 0;
};

// The environment of a program that is to use the private server (xdotool, for one).
inline QProcessEnvironment environmentFor(const PrivateXServer &server)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(server.display()));
    return environment;
}
