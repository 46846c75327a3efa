#include "X11Desktop.h"
#include "PrivateXServer.h"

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

class X11DesktopTest : public ::testing::Test
{
protected:
    static constexpr int ClientCount = 300;

    void SetUp() override
    {
        ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
        desktop = std::make_unique<TestX11Desktop>(server.display());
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

    PrivateXServer server;
    std::unique_ptr<TestX11Desktop> desktop;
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
