// The Shortcuts pane under a real keyboard: key sequences typed into its editors with X events made
// by xdotool, as a user's hands give them.
#include "AppearanceSettingView.h"
#include "PrivateXServer.h"
#include "RainShortcuts.h"
#include "RealInput.h"
#include "SettingViewController.h"
#include "SettingsEnvironment.h"
#include "ShortcutsSettingView.h"
#include "X11GlobalShortcuts.h"

#include <QComboBox>
#include <QDir>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// For looking at the panes by eye: with QUILLFEN_SCREENSHOT_DIR set, the tests leave pictures there.
void keepPicture(QWidget *widget, const QString &name)
{
    const QString dir = qEnvironmentVariable("QUILLFEN_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        QDir().mkpath(dir);
        widget->grab().save(QDir(dir).filePath(name));
    }
}

class ShortcutsPaneTest : public ::testing::Test, public SettingsEnvironment
{
protected:
    // The window on a pane, active, as a user has it in front of them.
    void open(const QString &pane)
    {
        window = std::make_unique<SettingViewController>(settings, center, defaults);
        window->showWindow();
        window->displayViewForIdentifier(pane, false);
        ASSERT_TRUE(input.waitUntilReady(window.get(), true));
    }

    RealInput input;
    std::unique_ptr<SettingViewController> window;
};

TEST_F(ShortcutsPaneTest, TypedSequencesAreShownAndStoredOneChordEach)
{
    open(SettingViewController::ShortcutsIdentifier);
    ShortcutsSettingView *pane = window->shortcutsSettingView();
    EXPECT_EQ(pane->editor(GlobalShortcutAction::ToggleRain)->keySequence(),
              QKeySequence(QStringLiteral("Ctrl+Alt+R")));
    EXPECT_TRUE(pane->editor(GlobalShortcutAction::PauseRain)->keySequence().isEmpty());
    EXPECT_TRUE(pane->editor(GlobalShortcutAction::ClearRain)->keySequence().isEmpty());

    // The editor takes the keys once the typing stops; of two combinations, the first counts.
    QKeySequenceEdit *pause = pane->editor(GlobalShortcutAction::PauseRain);
    ASSERT_TRUE(input.click(RealInput::centreOf(pause)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pause->hasFocus(); }, 5000));
    ASSERT_TRUE(input.pressKey(QStringLiteral("ctrl+alt+p")));
    ASSERT_TRUE(input.pressKey(QStringLiteral("ctrl+alt+q")));
    const QKeySequence typed(Qt::CTRL | Qt::ALT | Qt::Key_P);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return settings.globalShortcut(GlobalShortcutAction::PauseRain) == typed; }, 10000));
    EXPECT_EQ(pause->keySequence(), typed);

    // A sequence changed elsewhere shows; the clear button takes one away.
    settings.setGlobalShortcut(GlobalShortcutAction::ClearRain, QKeySequence(Qt::META | Qt::Key_F9));
    EXPECT_EQ(pane->editor(GlobalShortcutAction::ClearRain)->keySequence(), QKeySequence(Qt::META | Qt::Key_F9));
    auto *clear = pane->findChild<QToolButton *>(RainShortcuts::idFor(GlobalShortcutAction::ToggleRain) +
                                                 QStringLiteral("-clear"));
    ASSERT_NE(clear, nullptr);
    ASSERT_TRUE(input.click(RealInput::centreOf(clear)));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return settings.globalShortcut(GlobalShortcutAction::ToggleRain).isEmpty(); }, 5000));
    EXPECT_TRUE(pane->editor(GlobalShortcutAction::ToggleRain)->keySequence().isEmpty());
}

TEST_F(ShortcutsPaneTest, ATakenCombinationAndTheFullScreenSettingAsTheyShow)
{
    // The pane as it is where another program holds the default combination.
    PrivateXServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    TestX11Desktop otherProgram(server.display());
    ASSERT_TRUE(otherProgram.grabKey(0x72 /* r */, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1));
    settings.setGlobalShortcut(GlobalShortcutAction::PauseRain, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_P));
    const std::unique_ptr<X11GlobalShortcuts> shortcuts = X11GlobalShortcuts::open(nullptr, server.display());
    ASSERT_TRUE(shortcuts);
    open(SettingViewController::ShortcutsIdentifier);
    window->setGlobalShortcuts(shortcuts.get());
    QList<GlobalShortcuts::Shortcut> list;
    for (const GlobalShortcutAction action : RainShortcuts::Actions) {
        list.append(
            {RainShortcuts::idFor(action), RainShortcuts::descriptionFor(action), settings.globalShortcut(action)});
    }
    shortcuts->setShortcuts(list);
    const QLabel *taken = window->shortcutsSettingView()->statusLabel(GlobalShortcutAction::ToggleRain);
    EXPECT_EQ(taken->text(), QStringLiteral("Another program already uses Ctrl+Alt+R"));
    // The line has its room: the pane needs no more than it had.
    const ShortcutsSettingView *pane = window->shortcutsSettingView();
    EXPECT_GE(pane->height(), pane->sizeHint().height());
    keepPicture(window.get(), QStringLiteral("shot-shortcuts.png"));

    // The full-screen setting sits with the overlay's other behaviour, set to its default.
    window->displayViewForIdentifier(SettingViewController::AppearanceIdentifier, false);
    const QComboBox *fullScreen = window->appearanceSettingView()->fullScreenBehaviourPopup();
    const QWidget *appearance = window->appearanceSettingView();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return fullScreen->isVisible() &&
                   window->contentSubview()->parentWidget()->size().expandedTo(appearance->size()) ==
                       window->contentSubview()->parentWidget()->size();
        },
        5000));
    EXPECT_EQ(fullScreen->currentText(), QStringLiteral("Pause the rain"));
    keepPicture(window.get(), QStringLiteral("shot-fullscreen-pref.png"));
    window->setGlobalShortcuts(nullptr);
}

} // namespace
