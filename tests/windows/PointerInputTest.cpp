// The rain's windows under a real pointer: X button events made by xdotool, which reach Qt through
// the X server, its pointer grabs and Qt's popup handling, as a user's clicks do.
#include "HistoryWindowController.h"

#include "ImageStore.h"
#include "LXMastodonStatus.h"
#include "MastodonStatus.h"
#include "OverlayWindowController.h"
#include "Popover.h"
#include "RainDropDetailPopovers.h"
#include "RainDropDetailViewController.h"
#include "RainDropViewController.h"
#include "RealInput.h"
#include "ServerAccountKind.h"
#include "SettingsEnvironment.h"

#include "../mastodon/MastodonTestSupport.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Counts the button releases that reach the program's windows, whichever window takes them (a
// popup grabs the pointer), so a test knows when every click it made has arrived.
class ReleaseCounter : public QObject
{
public:
    ReleaseCounter() { qApp->installEventFilter(this); }
    int releases = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Each release comes from the window system to one window before any widget sees it.
        if (event->type() == QEvent::MouseButtonRelease && qobject_cast<QWindow *>(watched) != nullptr) {
            ++releases;
        }
        return QObject::eventFilter(watched, event);
    }
};

// ---- History ----

class HistoryPointerTest : public ::testing::Test, protected SettingsEnvironment
{
protected:
    std::shared_ptr<Status> post(const QString &text)
    {
        auto status = std::make_shared<Status>(clock.currentDateTime());
        status->setText(text);
        status->setAttributedText(RichText(text));
        return status;
    }
    // Where a row's content cell is on the screen.
    QPoint rowOnScreen(int row) const
    {
        QTableView *table = history.tableView();
        const QRect cell = table->visualRect(table->model()->index(row, 0));
        return table->viewport()->mapToGlobal(cell.center());
    }
    std::shared_ptr<Status> popoverStatus() const
    {
        Popover *popover = history.popover();
        auto *detail =
            popover != nullptr ? qobject_cast<RainDropDetailViewController *>(popover->contentWidget()) : nullptr;
        return detail != nullptr ? detail->status() : nullptr;
    }
    // A real double-click on a row; returns once both of its releases have arrived.
    void doubleClickRow(int row)
    {
        const ReleaseCounter counter;
        ASSERT_TRUE(input.doubleClick(rowOnScreen(row)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return counter.releases >= 2; }, 10000));
    }

    RealInput input;
    QNetworkAccessManager network;
    ImageStore images{&network, dir.filePath(QStringLiteral("cache"))};
    HistoryWindowController history{settings, clock, images};
};

TEST_F(HistoryPointerTest, ADoubleClickWhileThePopoverIsOpenOnlyClosesIt)
{
    const auto first = post(QStringLiteral("first"));
    const auto second = post(QStringLiteral("second"));
    history.addStatus(first);
    history.addStatus(second);
    history.move(QGuiApplication::primaryScreen()->availableGeometry().topLeft() + QPoint(40, 40));
    history.showWindow();
    // The window the user works in is the active one, as on a desktop: Qt hands a press that
    // closes a popup on to the window under it only then.
    ASSERT_TRUE(input.waitUntilReady(&history, true));

    // The popup closes on the first press of the double-click; the second press, a double-click for
    // Qt, reaches the table (with the first too, where Qt hands that on).
    struct Case
    {
        const char *name;
        int row;
    };
    for (const Case &c : {Case{"the open row", 0}, Case{"another row", 1}}) {
        SCOPED_TRACE(c.name);
        doubleClickRow(0);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return history.popover() != nullptr && history.popover()->isVisible(); }, 10000));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(history.popover()));
        EXPECT_EQ(popoverStatus(), first);
        const QPointer<Popover> open = history.popover();
        // The row is beside the popover, not under it, so the clicks are the table's to take.
        ASSERT_FALSE(open->frameGeometry().contains(rowOnScreen(c.row)));

        doubleClickRow(c.row);
        EXPECT_TRUE(open.isNull() || !open->isVisible());
        EXPECT_EQ(history.popover(), nullptr);
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

        doubleClickRow(c.row);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return history.popover() != nullptr && history.popover()->isVisible(); }, 10000));
        EXPECT_EQ(popoverStatus(), c.row == 0 ? first : second);
        history.popover()->close();
    }
}

// ---- Detail popover ----

// One action button of the detail view, and where it posts.
struct RetryCase
{
    const char *name;
    QPushButton *(RainDropDetailViewController::*button)() const;
    const char *action; // the last path segment on the server
    const char *normal;
};

void PrintTo(const RetryCase &c, std::ostream *os)
{
    *os << c.name;
}

class DetailRetryTest : public MastodonFixture, public ::testing::WithParamInterface<RetryCase>
{
protected:
    void SetUp() override
    {
        MastodonFixture::SetUp();
        account = signIn();
        ASSERT_TRUE(account);
    }

    std::shared_ptr<LXMastodonAccount> account;
    SettingsEnvironment env;
    QNetworkAccessManager network;
    ImageStore images{&network, dir.filePath(QStringLiteral("images"))};
    RealInput input;
};

TEST_P(DetailRetryTest, PressedAgainWhileItSaysFailedItComesBackToItsOwnTitle)
{
    const RetryCase &c = GetParam();
    const QJsonObject json{
        {QStringLiteral("id"), QStringLiteral("81")},
        {QStringLiteral("content"), QStringLiteral("<p>Twice refused</p>")},
        {QStringLiteral("account"), QJsonObject{{QStringLiteral("id"), QStringLiteral("101")},
                                                {QStringLiteral("username"), QStringLiteral("alice")},
                                                {QStringLiteral("acct"), QStringLiteral("alice")}}},
    };
    const auto status = std::make_shared<MastodonStatus>(std::make_shared<LXMastodonStatus>(json, account), client);
    auto *detail = new RainDropDetailViewController(status, env.settings, images, clock);
    Popover popover;
    popover.setContentWidget(detail);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    popover.showRelativeToRect(QRect(screen.center().x() - 50, screen.center().y(), 100, 20), Popover::Edge::Top);
    QPushButton *button = (detail->*c.button)();
    ASSERT_TRUE(input.waitUntilReady(button, false));
    ASSERT_EQ(button->text(), QLatin1String(c.normal));
    const QString path = QStringLiteral("/api/v1/statuses/81/%1").arg(QLatin1String(c.action));
    const auto refusedTimes = [&](qsizetype times) {
        return QTest::qWaitFor(
            [&] {
                return server.requestsTo(path).size() == times && button->isEnabled() &&
                       button->text() == QLatin1String("Failed");
            },
            10000);
    };

    server.scriptNextReply(path, {500, R"({"error":"Busy"})"});
    ASSERT_TRUE(input.click(RealInput::centreOf(button)));
    ASSERT_TRUE(refusedTimes(1));

    // Pressed again within the half second of "Failed", and refused again.
    server.scriptNextReply(path, {500, R"({"error":"Still busy"})"});
    ASSERT_TRUE(input.click(RealInput::centreOf(button)));
    ASSERT_TRUE(refusedTimes(2));
    clock.advance(499ms);
    EXPECT_EQ(button->text(), QLatin1String("Failed"));
    clock.advance(1ms);
    EXPECT_EQ(button->text(), QLatin1String(c.normal));
    EXPECT_TRUE(button->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, DetailRetryTest,
    ::testing::Values(RetryCase{"favourite", &RainDropDetailViewController::favButton, "favourite", "Favourite"},
                      RetryCase{"bookmark", &RainDropDetailViewController::bookmarkButton, "bookmark", "Bookmark"},
                      RetryCase{"repost", &RainDropDetailViewController::repostButton, "reblog", "Repost"}),
    [](const ::testing::TestParamInfo<RetryCase> &info) { return std::string(info.param.name); });

// ---- Mutes from a drop's details ----

struct MuteButtonCase
{
    const char *name;
    QPushButton *(RainDropDetailViewController::*button)() const;
    const char *key; // in defaults.json
    const char *stored;
};

void PrintTo(const MuteButtonCase &c, std::ostream *os)
{
    *os << c.name;
}

class MuteButtonTest : public ::testing::Test,
                       protected SettingsEnvironment,
                       public ::testing::WithParamInterface<MuteButtonCase>
{
protected:
    MuteButtonTest()
    {
        ServerAccountKind::registerWithAccounts(registry, settings, {QStringLiteral("home.example:1")});
        settings.setFlipUpDown(true); // from the bottom up, leaving room above for the popover
        overlay.setImageStore(images);
        overlay.setCursorPositionSource([] { return QPoint(-50, -50); });
        overlay.showWindow();
    }
    RainDropViewController *deliver(const std::shared_ptr<Status> &status)
    {
        QSignalSpy handled(&overlay, &OverlayWindowController::statusHandled);
        overlay.streamControllerDidReceivedStatus(streams, status);
        EXPECT_TRUE(handled.wait(5000));
        return overlay.rainDrops().isEmpty() ? nullptr : overlay.rainDrops().last();
    }
    QJsonArray stored(const char *key) const
    {
        QFile file(defaults.filePath());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String(key)).toArray();
    }

    RealInput input;
    QNetworkAccessManager network;
    ImageStore images{&network, dir.filePath(QStringLiteral("cache"))};
    OverlayWindowController overlay{settings, streams, center, clock};
    RainDropDetailPopovers popovers{overlay, settings, images, clock};
};

TEST_P(MuteButtonTest, ClickedInTheDetailsItMutesStoresAndTakesTheDropAway)
{
    const MuteButtonCase &c = GetParam();
    RainDropViewController *drop =
        deliver(ServerAccountKind::statusBy(QStringLiteral("alice"), QStringLiteral("1"), QStringLiteral("mute me")));
    ASSERT_NE(drop, nullptr);
    clock.advance(2000ms);
    drop->viewDidClicked(); // a click on the paused drop asks for its details
    const QPointer<Popover> popover = popovers.popoverForRainDrop(drop);
    ASSERT_FALSE(popover.isNull());
    auto *detail = qobject_cast<RainDropDetailViewController *>(popover->contentWidget());
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->muteAuthorButton()->text(), QStringLiteral("Mute @alice"));
    EXPECT_EQ(detail->muteServerButton()->text(), QStringLiteral("Mute Server home.example"));
    QPushButton *button = (detail->*c.button)();
    ASSERT_TRUE(input.waitUntilReady(button, false));

    ASSERT_TRUE(input.click(RealInput::centreOf(button)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay.rainDrops().isEmpty(); }, 10000));
    EXPECT_EQ(c.key == std::string("mutedAuthors") ? settings.mutedAuthors() : settings.mutedServers(),
              QStringList{QLatin1String(c.stored)});
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(stored(c.key), QJsonArray{QLatin1String(c.stored)});
    // The details went with their drop.
    EXPECT_TRUE(QTest::qWaitFor([&] { return popover.isNull(); }, 5000));
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

    // What comes next from there does not rain.
    QSignalSpy handled(&overlay, &OverlayWindowController::statusHandled);
    overlay.streamControllerDidReceivedStatus(
        streams, ServerAccountKind::statusBy(QStringLiteral("alice"), QStringLiteral("2"), QStringLiteral("again")));
    ASSERT_TRUE(handled.wait(5000));
    EXPECT_TRUE(overlay.rainDrops().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Buttons, MuteButtonTest,
                         ::testing::Values(MuteButtonCase{"author", &RainDropDetailViewController::muteAuthorButton,
                                                          "mutedAuthors", "alice@home.example"},
                                           MuteButtonCase{"server", &RainDropDetailViewController::muteServerButton,
                                                          "mutedServers", "home.example"}),
                         [](const ::testing::TestParamInfo<MuteButtonCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
