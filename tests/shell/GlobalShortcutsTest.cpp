#include "GlobalShortcuts.h"
#include "FakeGlobalShortcutsPortal.h"
#include "OverlayTestSupport.h"
#include "OverlayWindowController.h"
#include "PortalGlobalShortcuts.h"
#include "PrivateSessionBus.h"
#include "PrivateXServer.h"
#include "RainShortcuts.h"
#include "RealInput.h"
#include "SettingManager.h"
#include "SettingsEnvironment.h"
#include "ShortcutsSettingView.h"
#include "Status.h"
#include "X11GlobalShortcuts.h"

#include <QDBusConnection>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;

namespace {

constexpr uint32_t KeysymR = 0x72;

// The rain's shortcuts on an overlay of the test display, the keys pressed on an X server of the
// test's own (the session's display is shared with the tests that run alongside, whose programs
// grab the same keys).
class RainShortcutsTest : public ::testing::Test, protected SettingsEnvironment
{
protected:
    RainShortcutsTest() { overlay.showWindow(); }

    void deliver(const QString &text)
    {
        OverlayTestSupport::deliver(overlay, streams, OverlayTestSupport::post(text, text));
    }
    void advance(std::chrono::milliseconds duration) { OverlayTestSupport::advance(clock, duration); }

    OverlayWindowController overlay{settings, streams, center, clock};
};

class X11RainShortcutsTest : public RainShortcutsTest
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
        ASSERT_TRUE(otherProgram.isConnected());
    }
    // Binds the settings' shortcuts on the private server, shown in a Shortcuts pane.
    void bindShortcuts()
    {
        shortcuts = X11GlobalShortcuts::open(nullptr, server.display());
        ASSERT_TRUE(shortcuts);
        rain = std::make_unique<RainShortcuts>(settings, center, *shortcuts, overlay);
        pane.setGlobalShortcuts(shortcuts.get());
    }
    // Presses keys (X keysym names) as a user does and waits until `done`.
    void pressUntil(const QString &keys, const std::function<bool()> &done)
    {
        ASSERT_TRUE(input.pressKey(keys)) << keys.toStdString();
        EXPECT_TRUE(QTest::qWaitFor(done, 5000)) << keys.toStdString();
    }

    PrivateXServer server;
    TestX11Desktop otherProgram{server.display()};
    RealInput input{environmentFor(server)};
    std::unique_ptr<X11GlobalShortcuts> shortcuts;
    std::unique_ptr<RainShortcuts> rain;
    ShortcutsSettingView pane{settings, center};
};

TEST_F(X11RainShortcutsTest, KeysHideShowPauseResumeAndClearTheRainWithNumLockOnOrOff)
{
    settings.setGlobalShortcut(GlobalShortcutAction::PauseRain, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_P));
    settings.setGlobalShortcut(GlobalShortcutAction::ClearRain, QKeySequence(Qt::META | Qt::Key_F9));
    bindShortcuts();
    for (const GlobalShortcutAction action : RainShortcuts::Actions) {
        EXPECT_EQ(shortcuts->status(RainShortcuts::idFor(action)), GlobalShortcuts::Status::Active);
    }
    deliver(QStringLiteral("first"));
    ASSERT_EQ(overlay.rainDrops().size(), 1);

    // The default show/hide shortcut: hidden, the drop is gone (the history has it); shown again.
    pressUntil(QStringLiteral("ctrl+alt+r"), [&] { return !overlay.isWindowVisible(); });
    EXPECT_TRUE(overlay.rainDrops().isEmpty());
    pressUntil(QStringLiteral("ctrl+alt+r"), [&] { return overlay.isWindowVisible(); });

    // With Num Lock on, every combination still reaches the program.
    ASSERT_TRUE(input.pressKey(QStringLiteral("Num_Lock")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return (otherProgram.modifierState() & XCB_MOD_MASK_2) != 0; }, 5000));
    deliver(QStringLiteral("second"));
    const RainDropViewController *drop = overlay.rainDrops().first();
    advance(1000ms);
    pressUntil(QStringLiteral("ctrl+alt+p"), [&] { return overlay.isRainHeld(); });
    const double stoppedAt = drop->visibleFrame().x();
    advance(2000ms);
    EXPECT_EQ(drop->visibleFrame().x(), stoppedAt);
    pressUntil(QStringLiteral("ctrl+alt+p"), [&] { return !overlay.isRainHeld(); });
    advance(500ms);
    EXPECT_LT(drop->visibleFrame().x(), stoppedAt);

    pressUntil(QStringLiteral("super+F9"), [&] { return overlay.rainDrops().isEmpty(); });
    pressUntil(QStringLiteral("ctrl+alt+r"), [&] { return !overlay.isWindowVisible(); });
    ASSERT_TRUE(input.pressKey(QStringLiteral("Num_Lock")));
    pressUntil(QStringLiteral("ctrl+alt+r"), [&] { return overlay.isWindowVisible(); });

    // A key sequence taken away is a key that does nothing.
    settings.setGlobalShortcut(GlobalShortcutAction::ToggleRain, QKeySequence());
    EXPECT_EQ(shortcuts->status(RainShortcuts::idFor(GlobalShortcutAction::ToggleRain)),
              GlobalShortcuts::Status::Unset);
    ASSERT_TRUE(input.pressKey(QStringLiteral("ctrl+alt+r")));
    // The clear shortcut after it shows that the first key press has been dealt with.
    deliver(QStringLiteral("third"));
    pressUntil(QStringLiteral("super+F9"), [&] { return overlay.rainDrops().isEmpty(); });
    EXPECT_TRUE(overlay.isWindowVisible());
}

TEST_F(X11RainShortcutsTest, ACombinationAnotherProgramHoldsIsShownAsTakenBesideItsEditor)
{
    ASSERT_TRUE(otherProgram.grabKey(KeysymR, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1));
    bindShortcuts();
    const QString id = RainShortcuts::idFor(GlobalShortcutAction::ToggleRain);
    EXPECT_EQ(shortcuts->status(id), GlobalShortcuts::Status::Taken);
    const QLabel *status = pane.statusLabel(GlobalShortcutAction::ToggleRain);
    EXPECT_EQ(status->text(), QStringLiteral("Another program already uses Ctrl+Alt+R"));
    EXPECT_TRUE(pane.availabilityLabel()->text().isEmpty());

    // None of the variants is kept: the other program's combination stays its own with Num Lock on.
    settings.setGlobalShortcut(GlobalShortcutAction::ToggleRain, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_H));
    EXPECT_EQ(shortcuts->status(id), GlobalShortcuts::Status::Active);
    EXPECT_TRUE(status->text().isEmpty());
    EXPECT_TRUE(otherProgram.grabKey(KeysymR, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_2));
}

// The portal of a Wayland session, on a bus of the test's own.
class PortalRainShortcutsTest : public RainShortcutsTest
{
protected:
    PortalRainShortcutsTest()
    {
        portalBus = QDBusConnection::connectToBus(bus.address(), QStringLiteral("fake-portal"));
        clientBus = QDBusConnection::connectToBus(bus.address(), QStringLiteral("portal-client"));
    }
    ~PortalRainShortcutsTest() override
    {
        rain.reset();
        shortcuts.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
        QDBusConnection::disconnectFromBus(QStringLiteral("portal-client"));
    }
    void bindShortcuts()
    {
        shortcuts = std::make_unique<PortalGlobalShortcuts>(clientBus);
        rain = std::make_unique<RainShortcuts>(settings, center, *shortcuts, overlay);
        pane.setGlobalShortcuts(shortcuts.get());
    }

    PrivateSessionBus bus{PrivateSessionBus::Activation::None};
    QDBusConnection portalBus{QString()};
    QDBusConnection clientBus{QString()};
    std::unique_ptr<PortalGlobalShortcuts> shortcuts;
    std::unique_ptr<RainShortcuts> rain;
    ShortcutsSettingView pane{settings, center};
};

TEST_F(PortalRainShortcutsTest, BindsThePreferredKeysAndActsOnActivatedShortcuts)
{
    FakeGlobalShortcutsPortal portal(portalBus);
    ASSERT_TRUE(portal.start());
    bindShortcuts();
    const QString toggle = RainShortcuts::idFor(GlobalShortcutAction::ToggleRain);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shortcuts->status(toggle) == GlobalShortcuts::Status::Active; }, 5000));

    ASSERT_EQ(portal.sessionRequests().size(), 1);
    EXPECT_FALSE(portal.sessionRequests().first().value(QStringLiteral("handle_token")).toString().isEmpty());
    EXPECT_FALSE(portal.sessionRequests().first().value(QStringLiteral("session_handle_token")).toString().isEmpty());
    ASSERT_EQ(portal.bindings().size(), 1);
    const FakeGlobalShortcutsPortal::Binding binding = portal.bindings().first(); // a copy: more come
    EXPECT_EQ(binding.session, portal.sessions().first());
    // Only the shortcuts with keys, each with its description and its keys as the preferred trigger.
    ASSERT_EQ(binding.shortcuts.size(), 1);
    EXPECT_EQ(binding.shortcuts.first().id, toggle);
    EXPECT_EQ(binding.shortcuts.first().properties.value(QStringLiteral("description")).toString(),
              QStringLiteral("Show/hide the rain"));
    EXPECT_EQ(binding.shortcuts.first().properties.value(QStringLiteral("preferred_trigger")).toString(),
              QStringLiteral("CTRL+ALT+r"));
    EXPECT_EQ(pane.statusLabel(GlobalShortcutAction::ToggleRain)->text(),
              QStringLiteral("The desktop binds it to CTRL+ALT+r"));

    portal.activate(binding.session, toggle);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !overlay.isWindowVisible(); }, 5000));
    // An activation of another session's shortcut is not ours.
    portal.activate(binding.session + QStringLiteral("_other"), toggle);
    portal.activate(binding.session, toggle);
    EXPECT_TRUE(QTest::qWaitFor([&] { return overlay.isWindowVisible(); }, 5000));

    // New keys go to a new session; the old one is closed.
    settings.setGlobalShortcut(GlobalShortcutAction::ClearRain, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return portal.bindings().size() == 2; }, 5000));
    // The activations came before, on the same connection: the other session's did nothing.
    EXPECT_TRUE(overlay.isWindowVisible());
    const QString clear = RainShortcuts::idFor(GlobalShortcutAction::ClearRain);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shortcuts->status(clear) == GlobalShortcuts::Status::Active; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return portal.closedSessions() == QStringList{binding.session}; }, 5000));
    const FakeGlobalShortcutsPortal::Binding &second = portal.bindings().last();
    ASSERT_EQ(second.shortcuts.size(), 2);
    EXPECT_EQ(second.shortcuts.last().properties.value(QStringLiteral("preferred_trigger")).toString(),
              QStringLiteral("CTRL+SHIFT+F2"));
    deliver(QStringLiteral("rain"));
    portal.activate(second.session, clear);
    EXPECT_TRUE(QTest::qWaitFor([&] { return overlay.rainDrops().isEmpty(); }, 5000));
}

// What the pane says where the desktop cannot give the program shortcuts.
class PortalMissingTest : public PortalRainShortcutsTest, public ::testing::WithParamInterface<bool>
{};

TEST_P(PortalMissingTest, ThePaneSaysThatTheDesktopHasNoGlobalShortcuts)
{
    // A portal without the interface, or no portal at all.
    FakeGlobalShortcutsPortal portal(portalBus, false);
    if (GetParam()) {
        ASSERT_TRUE(portal.start());
    }
    bindShortcuts();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shortcuts->isKnown(); }, 5000));
    EXPECT_FALSE(shortcuts->isAvailable());
    EXPECT_EQ(shortcuts->status(RainShortcuts::idFor(GlobalShortcutAction::ToggleRain)),
              GlobalShortcuts::Status::Unavailable);
    EXPECT_TRUE(pane.availabilityLabel()->text().contains(QStringLiteral("does not offer global shortcuts")));
    EXPECT_TRUE(pane.statusLabel(GlobalShortcutAction::ToggleRain)->text().isEmpty());
    EXPECT_TRUE(portal.sessionRequests().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Portals, PortalMissingTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? std::string("WithoutTheInterface") : std::string("NoPortal");
                         });

} // namespace
