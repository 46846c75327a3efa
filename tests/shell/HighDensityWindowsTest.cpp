// The windows on a screen with few logical pixels, as high scale factors make them: run at scale 2
// (the test display is then 960 × 540) and at scale 3 (640 × 360, as a 1280 × 720 screen at scale
// 2). Every window stays whole on the screen; what does not fit scrolls instead of being cut off.
#include "HistoryWindowController.h"
#include "ImageStore.h"
#include "SettingViewController.h"
#include "SettingsEnvironment.h"

#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

namespace {

QRect available()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

class HighDensityWindowsTest : public ::testing::Test, protected SettingsEnvironment
{};

TEST_F(HighDensityWindowsTest, RunsAtAHighScale)
{
    // Otherwise the cases below would say nothing.
    EXPECT_GE(qGuiApp->devicePixelRatio(), 2.0);
}

TEST_F(HighDensityWindowsTest, EveryPreferencesPaneIsOnTheScreenWholeOrScrolling)
{
    SettingViewController window(settings, center, defaults);
    window.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto *scroll = window.findChild<QScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    for (const QString &identifier :
         {SettingViewController::AppearanceIdentifier, SettingViewController::AccountsIdentifier,
          SettingViewController::AppearanceIdentifier}) {
        SCOPED_TRACE(identifier.toStdString());
        window.displayViewForIdentifier(identifier, false);
        const QWidget *pane = window.currentView();
        ASSERT_NE(pane, nullptr);
        // The X server moves and resizes the window a moment later.
        EXPECT_TRUE(QTest::qWaitFor([&] { return available().contains(window.frameGeometry()); }, 5000))
            << "window at " << window.frameGeometry().x() << ", " << window.frameGeometry().y() << " "
            << window.frameGeometry().width() << " x " << window.frameGeometry().height() << " on a screen of "
            << available().width() << " x " << available().height();
        // The pane keeps its own size; whatever of it the window cannot show, it scrolls to.
        EXPECT_EQ(window.contentSubview()->size(), pane->size());
        const auto reachable = [&] {
            return scroll->viewport()->width() + scroll->horizontalScrollBar()->maximum() >= pane->width() &&
                   scroll->viewport()->height() + scroll->verticalScrollBar()->maximum() >= pane->height();
        };
        EXPECT_TRUE(QTest::qWaitFor(reachable, 5000))
            << "pane " << pane->width() << " x " << pane->height() << ", view " << scroll->viewport()->width() << " x "
            << scroll->viewport()->height();
        if (pane->height() + window.toolbar()->height() < available().height() &&
            pane->width() <= available().width()) {
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    return scroll->verticalScrollBar()->maximum() == 0 && scroll->horizontalScrollBar()->maximum() == 0;
                },
                5000))
                << "a pane that fits shows whole";
        }
    }
}

TEST_F(HighDensityWindowsTest, TheHistoryOpensOnTheScreen)
{
    QNetworkAccessManager network;
    ImageStore images(&network, dir.filePath(QStringLiteral("images")));
    HistoryWindowController history(settings, clock, images);
    history.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&history));
    EXPECT_TRUE(available().contains(history.frameGeometry()))
        << history.frameGeometry().width() << " x " << history.frameGeometry().height() << " on a screen of "
        << available().width() << " x " << available().height();
}

} // namespace
