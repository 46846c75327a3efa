#include "X11Desktop.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

// An X server of the test's own, so that the client list and window states set here reach no
// other test's desktop.
class PrivateServer
{
public:
    PrivateServer()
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
    ~PrivateServer()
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
class Desktop
{
public:
    explicit Desktop(const QByteArray &display) : m_connection(xcb_connect(display.constData(), nullptr))
    {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    ~Desktop() { xcb_disconnect(m_connection); }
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
    // Everything sent so far has reached the server.
    void sync() { std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }

private:
    xcb_connection_t *m_connection;
    xcb_window_t m_root = 0;
};

class X11DesktopTest : public ::testing::Test
{
protected:
    static constexpr int ClientCount = 300;

    void SetUp() override
    {
        ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
        desktop = std::make_unique<Desktop>(server.display());
        ASSERT_TRUE(desktop->isConnected());
        for (int i = 0; i < ClientCount; ++i) {
            clients.push_back(desktop->createWindow());
            desktop->map(clients.back());
        }
        desktop->setClientList(clients);
        x11 = X11Desktop::open(nullptr, server.display());
        ASSERT_TRUE(x11);
        x11->setRoundTripObserver([this](int requests) {
            ++roundTrips;
            sentRequests += requests;
        });
    }

    // Runs `change` and waits until the desktop says a full-screen window shows, or no longer does.
    void expectFullScreenAfter(bool shown, const std::function<void()> &change)
    {
        QSignalSpy spy(x11.get(), &X11Desktop::fullScreenWindowShownChanged);
        roundTrips = 0;
        sentRequests = 0;
        change();
        ASSERT_TRUE(spy.wait(5000)) << "no change to " << shown;
        EXPECT_EQ(spy.last().at(0).toBool(), shown);
        EXPECT_EQ(x11->isFullScreenWindowShown(), shown);
    }
    // What one change cost, however many clients there are.
    void expectBoundedWork()
    {
        EXPECT_LE(roundTrips, 3);
        EXPECT_LE(sentRequests, 4);
    }

    PrivateServer server;
    std::unique_ptr<Desktop> desktop;
    std::vector<xcb_window_t> clients;
    std::unique_ptr<X11Desktop> x11;
    int roundTrips = 0;
    int sentRequests = 0;
};

TEST_F(X11DesktopTest, FollowsFullScreenClientsWithBoundedWorkPerEvent)
{
    EXPECT_FALSE(x11->isFullScreenWindowShown());
    const xcb_window_t player = clients.at(ClientCount / 2);

    expectFullScreenAfter(true, [&] { desktop->setState(player, {"_NET_WM_STATE_FULLSCREEN"}); });
    expectBoundedWork();
    expectFullScreenAfter(false, [&] { desktop->unmap(player); }); // on another desktop
    expectBoundedWork();
    expectFullScreenAfter(true, [&] { desktop->map(player); });
    expectBoundedWork();
    expectFullScreenAfter(false, [&] {
        desktop->setState(player, {"_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_HIDDEN"});
    });
    expectBoundedWork();
    expectFullScreenAfter(true, [&] { desktop->setState(player, {"_NET_WM_STATE_FULLSCREEN"}); });

    // Our own full-screen window does not count.
    x11->setOwnWindow(player);
    EXPECT_FALSE(x11->isFullScreenWindowShown());
    x11->setOwnWindow(0);
    EXPECT_TRUE(x11->isFullScreenWindowShown());

    // A window leaving the list leaves with its state; one joining is read once.
    std::vector<xcb_window_t> others = clients;
    others.erase(others.begin() + ClientCount / 2);
    expectFullScreenAfter(false, [&] { desktop->setClientList(others); });
    expectBoundedWork();
    const xcb_window_t newcomer = desktop->createWindow();
    desktop->setState(newcomer, {"_NET_WM_STATE_FULLSCREEN"});
    desktop->map(newcomer);
    others.push_back(newcomer);
    expectFullScreenAfter(true, [&] { desktop->setClientList(others); });
    expectBoundedWork();
}

TEST_F(X11DesktopTest, RaisesOurWindowAboveAShownOneAskingOnceForAllAboveIt)
{
    const xcb_window_t own = desktop->createWindow(true);
    desktop->map(own);
    for (int i = 0; i < 200; ++i) {
        desktop->createWindow(); // above ours, never shown
    }
    const xcb_window_t shown = desktop->createWindow();
    desktop->map(shown);
    ASSERT_EQ(desktop->topmost(), shown);

    roundTrips = 0;
    x11->raiseIfCovered(own);
    // Requests of two connections reach the server in no set order: wait for the raise.
    EXPECT_TRUE(QTest::qWaitFor([&] { return desktop->topmost() == own; }, 5000));
    EXPECT_LE(roundTrips, 2);

    // On top already: nothing to ask about, nothing to do.
    roundTrips = 0;
    x11->raiseIfCovered(own);
    EXPECT_LE(roundTrips, 1);
    EXPECT_EQ(desktop->topmost(), own);
}

TEST_F(X11DesktopTest, MapsAgainOnlyAnUnmanagedWindowLeftUnmapped)
{
    const xcb_window_t own = desktop->createWindow(true);
    const xcb_window_t managed = desktop->createWindow();
    desktop->sync();
    roundTrips = 0;
    x11->mapIfLeftUnmapped(managed);
    x11->mapIfLeftUnmapped(own);
    // The server handles the requests of one connection in order: once ours shows, the other
    // would too.
    EXPECT_TRUE(QTest::qWaitFor([&] { return desktop->isViewable(own); }, 5000));
    EXPECT_FALSE(desktop->isViewable(managed));
    EXPECT_EQ(roundTrips, 2);
}

TEST_F(X11DesktopTest, AFloodOfChangesEndsInTheLastState)
{
    // Changes read together are handled together; whatever the batches, the last state wins.
    QSignalSpy spy(x11.get(), &X11Desktop::fullScreenWindowShownChanged);
    for (const xcb_window_t client : clients) {
        desktop->setState(client, {"_NET_WM_STATE_MAXIMIZED_VERT"});
    }
    desktop->setState(clients.front(), {"_NET_WM_STATE_FULLSCREEN"});
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_TRUE(x11->isFullScreenWindowShown());
    for (const xcb_window_t client : clients) {
        desktop->setState(client, {});
    }
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_FALSE(x11->isFullScreenWindowShown());
    EXPECT_EQ(spy.size(), 2);
}

} // namespace
