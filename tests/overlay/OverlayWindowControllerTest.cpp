#include "OverlayWindowController.h"
#include "DropRenderer.h"
#include "DummyStatus.h"
#include "ImageStore.h"
#include "ManualClock.h"
#include "NewUpdateStatus.h"
#include "NotificationCenter.h"
#include "OverlayFrame.h"
#include "OverlayTestSupport.h"
#include "OverlayWindow.h"
#include "PrivateSessionBus.h"
#include "PrivateXServer.h"
#include "ScreenLock.h"
#include "ScreenLockStandIns.h"
#include "ServerAccountKind.h"
#include "SettingManager.h"
#include "SettingsEnvironment.h"
#include "StreamController.h"
#include "TransparentView.h"
#include "User.h"
#include "UserDefaults.h"
#include "X11Desktop.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <atomic>
#include <memory>

using namespace std::chrono_literals;

namespace {

QByteArray png(const QSize &size, const QColor &color)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// An image host that holds every request until the test answers, as a slow server does.
class HeldImageServer : public QObject
{
public:
    HeldImageServer()
    {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                    m_received[socket] += socket->readAll();
                    if (m_received[socket].contains("\r\n\r\n") && !m_held.contains(socket)) {
                        m_held.append(socket);
                        ++m_requests;
                    }
                });
            }
        });
    }
    QUrl url(const QString &name) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(m_server.serverPort()).arg(name));
    }
    // Requests that have come, answered or not.
    int requestCount() const { return m_requests; }
    qsizetype heldCount() const { return m_held.size(); }
    // Answers every held request with `body`.
    void answer(const QByteArray &body)
    {
        for (QTcpSocket *socket : std::as_const(m_held)) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\n\r\n" + body);
            socket->disconnectFromHost();
        }
        m_held.clear();
    }

private:
    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_received;
    QList<QTcpSocket *> m_held;
    int m_requests = 0;
};

// A real overlay window on the test display, with time and the cursor in the test's hands.
class OverlayTest : public ::testing::Test, protected SettingsEnvironment
{
protected:
    OverlayTest()
    {
        overlay.setImageStore(images);
        overlay.setCursorPositionSource([this] { return cursor; });
        overlay.setUpdateCheckAction([this] { ++updateChecks; });
        overlay.setStatusShownHandler([this](const std::shared_ptr<Status> &status) { kept << status; });
        center.addObserver(&observer, SettingNotification::RainDropAppeared,
                           [this](const Notification &n) { appeared << n.object.data(); });
        overlay.showWindow();
    }

    std::shared_ptr<Status> notice(const QString &text) { return std::make_shared<DummyStatus>(text); }
    std::shared_ptr<Status> post(const QString &id, const QString &text) { return OverlayTestSupport::post(id, text); }
    void deliver(const std::shared_ptr<Status> &status) { OverlayTestSupport::deliver(overlay, streams, status); }
    void advance(std::chrono::milliseconds duration) { OverlayTestSupport::advance(clock, duration); }
    // A global point inside the drop's displayed frame (the frame is y-up in the window).
    QPoint pointOn(const RainDropViewController *drop) const
    {
        const QRectF frame = drop->visibleFrame();
        const qreal height = overlay.window()->height();
        return overlay.window()->mapToGlobal(QPointF(frame.center().x(), height - frame.center().y())).toPoint();
    }
    void tick() { clock.advance(100ms); }
    std::shared_ptr<Status> postWithAvatar(const QString &id, const QString &text, const QUrl &avatar)
    {
        auto status = post(id, text);
        auto user = std::make_shared<User>();
        user->setUsername(QStringLiteral("rain"));
        user->setProfileImageURL(avatar);
        status->setUser(user);
        return status;
    }
    // "wide", an inline image from `emoji`, "emoji".
    std::shared_ptr<Status> postWithEmoji(const QString &id, const QUrl &emoji)
    {
        auto attachment = std::make_shared<TextAttachment>();
        attachment->url = emoji;
        RichText text(QStringLiteral("wide "));
        text.append(RichText::fromAttachment(attachment));
        text.append(QStringLiteral(" emoji"));
        auto status = post(id, QStringLiteral("wide :emoji: emoji"));
        status->setAttributedText(text);
        return status;
    }
    // Delivers `status` and runs `change` while its drop is being built, before it is placed.
    void deliverWhileBuilding(const std::shared_ptr<Status> &status, const std::function<void()> &change)
    {
        QSignalSpy handled(&overlay, &OverlayWindowController::statusHandled);
        overlay.streamControllerDidReceivedStatus(streams, status);
        // Only the delivery itself: the picture comes back through the application object.
        QCoreApplication::sendPostedEvents(&overlay, QEvent::MetaCall);
        ASSERT_EQ(overlay.pendingStatusCount(), 1);
        change();
        ASSERT_TRUE(handled.wait(5000));
        EXPECT_EQ(handled.count(), 1);
    }
    // Waits until the drop's newest picture is in place.
    static bool pictureSettles(const RainDropViewController *drop)
    {
        return QTest::qWaitFor([drop] { return !drop->isRenderingPicture(); }, 5000);
    }

    QNetworkAccessManager network;
    ImageStore images{&network, dir.filePath(QStringLiteral("cache"))};
    OverlayWindowController overlay{settings, streams, center, clock};
    QPoint cursor{-50, -50};
    int updateChecks = 0;
    QObject observer;
    QList<QObject *> appeared;
    QList<std::shared_ptr<Status>> kept; // what the history is given
};

TEST_F(OverlayTest, BecomesTheStreamDelegateAndShowsItsWindow)
{
    EXPECT_EQ(streams.delegate(), &overlay);
    EXPECT_TRUE(overlay.isWindowVisible());
    EXPECT_TRUE(overlay.window()->isTransparentForInput());
}

TEST_F(OverlayTest, FirstDropsFillFromTheTopAndAnnounceThemselves)
{
    deliver(notice(QStringLiteral("first")));
    deliver(notice(QStringLiteral("second")));
    ASSERT_EQ(overlay.rainDrops().size(), 2);
    const float H = static_cast<float>(overlay.window()->height());
    const RainDropViewController *first = overlay.rainDrops()[0];
    const RainDropViewController *second = overlay.rainDrops()[1];
    const float h = static_cast<float>(first->frame().height());
    EXPECT_EQ(first->frame().y(), H - h);
    EXPECT_EQ(second->frame().y(), H - 2 * h - 1);
    EXPECT_EQ(appeared, (QList<QObject *>{overlay.rainDrops()[0], overlay.rainDrops()[1]}));
    EXPECT_EQ(overlay.statuses().first()->text(), QStringLiteral("first"));

    settings.setFlipUpDown(true);
    deliver(notice(QStringLiteral("third")));
    EXPECT_EQ(overlay.rainDrops()[2]->frame().y(), 0);
}

TEST_F(OverlayTest, SameStatusIsShownOnceWhileItsDropIsOnScreen)
{
    deliver(post(QStringLiteral("42"), QStringLiteral("hello")));
    deliver(post(QStringLiteral("42"), QStringLiteral("hello again")));
    EXPECT_EQ(overlay.rainDrops().size(), 1);
    advance(10100ms);
    EXPECT_TRUE(overlay.rainDrops().isEmpty());
    deliver(post(QStringLiteral("42"), QStringLiteral("back")));
    EXPECT_EQ(overlay.rainDrops().size(), 1);
}

struct CrossingCase
{
    float speed;
    std::chrono::milliseconds duration;
};

void PrintTo(const CrossingCase &c, std::ostream *os)
{
    *os << "speed " << c.speed;
}

class CrossingTest : public OverlayTest, public ::testing::WithParamInterface<CrossingCase>
{};

TEST_P(CrossingTest, DropCrossesInTwentyFiveMinusSpeedSeconds)
{
    settings.setSpeed(GetParam().speed);
    deliver(notice(QStringLiteral("crossing")));
    ASSERT_EQ(overlay.rainDrops().size(), 1);
    const RainDropViewController *drop = overlay.rainDrops().first();
    EXPECT_EQ(drop->visibleFrame().x(), overlay.window()->width()); // just beyond the right edge
    advance(GetParam().duration / 2);
    EXPECT_NEAR(drop->visibleFrame().center().x(), overlay.window()->width() / 2.0, 1.0);
    advance(GetParam().duration / 2 - 100ms);
    EXPECT_EQ(overlay.rainDrops().size(), 1);
    advance(150ms);
    EXPECT_TRUE(overlay.rainDrops().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Speeds, CrossingTest,
                         ::testing::Values(CrossingCase{15.0f, 10000ms}, CrossingCase{20.0f, 5000ms},
                                           CrossingCase{30.0f, 1000ms})); // never zero or negative

TEST_F(OverlayTest, HoverPausesAndTakesClicksOnlyInPauseMode)
{
    deliver(notice(QStringLiteral("hover me")));
    RainDropViewController *drop = overlay.rainDrops().first();
    advance(3000ms);
    cursor = pointOn(drop);
    tick();
    EXPECT_TRUE(drop->isPaused());
    EXPECT_EQ(drop->displayedOpacity(), 1.0f);
    EXPECT_EQ(drop->backgroundColor(), QColor(Qt::white));
    EXPECT_FALSE(overlay.window()->isTransparentForInput());
    const double frozenX = drop->visibleFrame().x();
    advance(2000ms);
    EXPECT_EQ(drop->visibleFrame().x(), frozenX);

    // A paused drop blocks its band for newcomers.
    deliver(notice(QStringLiteral("newcomer")));
    EXPECT_LT(overlay.rainDrops().last()->frame().y(), drop->frame().y());

    // Clicking a notice only pauses it.
    overlay.mouseUp(overlay.window()->mapFromGlobal(QPointF(cursor)));
    EXPECT_TRUE(drop->isPaused());
    EXPECT_EQ(updateChecks, 0);

    cursor = QPoint(-50, -50);
    tick();
    EXPECT_FALSE(drop->isPaused());
    EXPECT_FALSE(drop->backgroundColor().has_value());
    EXPECT_TRUE(overlay.window()->isTransparentForInput());
    advance(200ms);
    EXPECT_LT(drop->visibleFrame().x(), frozenX); // moves on from the same place
}

TEST_F(OverlayTest, OtherCursorModesNeverTakeClicks)
{
    for (const unsigned mode : {CursorBehaviourHide, CursorBehaviourIgnore, CursorBehaviourClip}) {
        settings.setCursorBehaviour(mode);
        deliver(notice(QStringLiteral("mode %1").arg(mode)));
        RainDropViewController *drop = overlay.rainDrops().last();
        advance(1000ms);
        cursor = pointOn(drop);
        tick();
        EXPECT_TRUE(overlay.window()->isTransparentForInput()) << mode;
        EXPECT_FALSE(drop->isPaused()) << mode;
        EXPECT_EQ(drop->isHidden(), mode == CursorBehaviourHide) << mode;
        cursor = QPoint(-50, -50);
        tick();
        EXPECT_FALSE(drop->isHidden()) << mode;
    }
}

TEST_F(OverlayTest, CutOutFollowsTheCursorInClipMode)
{
    settings.setCursorBehaviour(CursorBehaviourClip);
    cursor = overlay.window()->mapToGlobal(QPoint(500, 400));
    tick();
    const QRegion mask = overlay.backgroundView()->maskRegion();
    EXPECT_FALSE(mask.contains(QPoint(500, 400)));
    EXPECT_FALSE(mask.contains(QPoint(560, 400)));
    EXPECT_TRUE(mask.contains(QPoint(500, 520)));
    EXPECT_TRUE(mask.contains(QPoint(10, 10)));
    // A window shaped to its drops (no compositing manager) leaves the cut-out out of its shape
    // instead of masking itself.
    EXPECT_EQ(overlay.window()->mask(), overlay.window()->isShaped() ? QRegion() : mask);

    settings.setCursorBehaviour(CursorBehaviourPause);
    EXPECT_TRUE(overlay.backgroundView()->maskRegion().isEmpty());
}

TEST_F(OverlayTest, ClickingTheUpdateNoticeRunsTheUpdateCheck)
{
    auto update = std::make_shared<NewUpdateStatus>();
    update->setText(QStringLiteral("New version of Quillfen available!"));
    deliver(update);
    RainDropViewController *drop = overlay.rainDrops().first();
    advance(1000ms);
    cursor = pointOn(drop);
    tick();
    overlay.mouseUp(overlay.window()->mapFromGlobal(QPointF(cursor)));
    EXPECT_EQ(updateChecks, 1);
}

TEST_F(OverlayTest, WindowLevelsSetStackingAndFrame)
{
    // The frames themselves are OverlayFrame's (checked for panels there); here: that they are applied.
    const QScreen *screen = overlay.window()->screen();
    for (const unsigned level : std::initializer_list<unsigned>{OverlayLevelBelowMenuBar, OverlayLevelDesktop,
                                                                OverlayLevelVisibleArea, OverlayLevelAboveAll, 99}) {
        settings.setWindowLevel(level);
        const OverlayFrame::Placement placement =
            OverlayFrame::forLevel(level, screen->geometry(), screen->availableGeometry());
        EXPECT_EQ(overlay.window()->geometry(), placement.frame) << level;
        const Qt::WindowFlags flags = overlay.window()->flags();
        // Every level on top is left alone by the window manager; the desktop level is the manager's.
        EXPECT_EQ(flags.testFlag(Qt::X11BypassWindowManagerHint),
                  placement.stacking != OverlayWindow::Stacking::Desktop)
            << level;
        EXPECT_EQ(flags.testFlag(Qt::WindowStaysOnBottomHint), placement.stacking == OverlayWindow::Stacking::Desktop)
            << level;
        EXPECT_EQ(flags.testFlag(Qt::WindowStaysOnTopHint), placement.stacking != OverlayWindow::Stacking::Desktop)
            << level;
        EXPECT_TRUE(overlay.isWindowVisible()) << level;
    }
}

TEST_F(OverlayTest, ADropWithoutRoomIsLeftOutForgottenAndKeptInTheHistory)
{
    settings.setFont([] {
        QFont huge(QStringLiteral("DejaVu Sans"));
        huge.setPointSize(2000);
        return huge;
    }());
    const auto big = post(QStringLiteral("big"), QStringLiteral("too tall"));
    deliver(big);
    EXPECT_TRUE(overlay.rainDrops().isEmpty());
    EXPECT_TRUE(appeared.isEmpty());
    EXPECT_EQ(kept, QList<std::shared_ptr<Status>>{big});
    EXPECT_EQ(overlay.shownStatusIdCount(), 0);

    // Forgotten: once there is room, the same status rains.
    settings.setFont(QFont(QStringLiteral("DejaVu Sans"), 20));
    deliver(post(QStringLiteral("big"), QStringLiteral("fits now")));
    ASSERT_EQ(overlay.rainDrops().size(), 1);
    EXPECT_EQ(overlay.statuses().first()->text(), QStringLiteral("fits now"));
}

TEST_F(OverlayTest, DuplicatesAreTheSameIdFromTheSameAccount)
{
    const auto from = [this](const QString &account, const QString &text) {
        auto status = post(QStringLiteral("42"), text);
        status->setAccountIdentifier(account);
        return status;
    };
    deliver(from(QStringLiteral("alice@one.example"), QStringLiteral("first")));
    deliver(from(QStringLiteral("bob@two.example"), QStringLiteral("other server, same ID")));
    deliver(from(QStringLiteral("alice@one.example"), QStringLiteral("duplicate")));
    QStringList texts;
    for (const auto &status : overlay.statuses()) {
        texts << status->text();
    }
    EXPECT_EQ(texts, QStringList({"first", "other server, same ID"}));
}

TEST_F(OverlayTest, AFloodIsBoundedAndEveryStatusReachesTheHistory)
{
    constexpr int Count = 300;
    qsizetype mostDrops = 0;
    qsizetype mostPending = 0;
    QSignalSpy handled(&overlay, &OverlayWindowController::statusHandled);
    QObject::connect(&overlay, &OverlayWindowController::statusHandled, &observer, [&] {
        mostDrops = std::max(mostDrops, overlay.findChildren<RainDropViewController *>().size());
        mostPending = std::max(mostPending, overlay.pendingStatusCount());
    });
    for (int i = 0; i < Count; ++i) {
        overlay.streamControllerDidReceivedStatus(streams, post(QString::number(i), QStringLiteral("flood %1").arg(i)));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return handled.count() == Count; }, 30000)) << handled.count();

    // Time stands still, so every drop still enters and holds its row: one drop per row.
    const qsizetype rows = overlay.rainDrops().size();
    const double rowHeight = overlay.rainDrops().first()->frame().height() + 1;
    EXPECT_EQ(rows, static_cast<qsizetype>((overlay.window()->height() + 1) / rowHeight));
    EXPECT_EQ(kept.size(), Count);
    EXPECT_LE(mostPending, OverlayWindowController::MaxBuildingDrops + OverlayWindowController::MaxWaitingStatuses);
    // No drop is built for a status that cannot find room.
    EXPECT_LE(mostDrops, rows + OverlayWindowController::MaxBuildingDrops);
    EXPECT_EQ(overlay.shownStatusIdCount(), rows);

    advance(10100ms);
    EXPECT_TRUE(overlay.rainDrops().isEmpty());
    EXPECT_EQ(overlay.shownStatusIdCount(), 0);
}

// ---- Mutes and floods ----

class MuteFloodTest : public OverlayTest
{
protected:
    MuteFloodTest()
    {
        ServerAccountKind::registerWithAccounts(registry, settings,
                                                {QStringLiteral("home.example:1"), QStringLiteral("other.example:2")});
    }
    static std::shared_ptr<Status> by(const QString &handle, const QString &id, const QString &text,
                                      const QString &account = QStringLiteral("home.example:1"))
    {
        return ServerAccountKind::statusBy(handle, id, text, account);
    }
    // Delivers without waiting for each to be dealt with.
    void deliverAll(const QList<std::shared_ptr<Status>> &statuses)
    {
        for (const auto &status : statuses) {
            overlay.streamControllerDidReceivedStatus(streams, status);
        }
    }
    QStringList textsOnScreen() const
    {
        QStringList texts;
        for (const auto &status : overlay.statuses()) {
            texts << status->text();
        }
        return texts;
    }
    QStringList keptTexts() const
    {
        QStringList texts;
        for (const auto &status : kept) {
            texts << status->text();
        }
        return texts;
    }
};

TEST_F(MuteFloodTest, MutedStatusesNeitherRainNorReachTheHistory)
{
    settings.muteAuthor(QStringLiteral("@Alice@home.example"));   // the local author, not her namesake
    settings.muteServer(QStringLiteral("https://spam.example/")); // and its subdomains
    settings.muteWord(QStringLiteral("Cat"));
    QSignalSpy handled(&overlay, &OverlayWindowController::statusHandled);
    deliverAll({by(QStringLiteral("alice"), QStringLiteral("1"), QStringLiteral("local alice")),
                by(QStringLiteral("alice@far.example"), QStringLiteral("2"), QStringLiteral("another alice")),
                by(QStringLiteral("carol@eu.spam.example"), QStringLiteral("3"), QStringLiteral("from spam")),
                by(QStringLiteral("dave@far.example"), QStringLiteral("4"), QStringLiteral("my CAT sleeps")),
                by(QStringLiteral("dave@far.example"), QStringLiteral("5"), QStringLiteral("concatenated")),
                // The program's own notice is never muted by a word.
                notice(QStringLiteral("Connecting to cat.example"))});
    ASSERT_TRUE(QTest::qWaitFor([&] { return handled.count() == 6; }, 10000));
    EXPECT_EQ(textsOnScreen(), QStringList({"another alice", "concatenated", "Connecting to cat.example"}));
    EXPECT_EQ(keptTexts(), textsOnScreen());
    // Mutes are stored in the preferences file.
    ASSERT_TRUE(defaults.synchronize());
    UserDefaults reloaded(defaults.filePath());
    EXPECT_EQ(reloaded.stringArrayForKey(QStringLiteral("mutedAuthors")), QStringList{"alice@home.example"});
    EXPECT_EQ(reloaded.stringArrayForKey(QStringLiteral("mutedServers")), QStringList{"spam.example"});
    EXPECT_EQ(reloaded.stringArrayForKey(QStringLiteral("mutedWords")), QStringList{"Cat"});
}

TEST_F(MuteFloodTest, ANewMuteTakesAwayWaitingBuildingAndCrossingDrops)
{
    settings.setMaxDropsPerAuthor(0); // no limit: this is about the mute alone
    const auto crossing = by(QStringLiteral("alice"), QStringLiteral("0"), QStringLiteral("alice crossing"));
    deliver(crossing);
    ASSERT_EQ(overlay.rainDrops().size(), 1);

    QSignalSpy handled(&overlay, &OverlayWindowController::statusHandled);
    QList<std::shared_ptr<Status>> flood;
    for (int i = 1; i <= 6; ++i) {
        flood << by(QStringLiteral("alice"), QString::number(i), QStringLiteral("alice %1").arg(i));
    }
    flood << by(QStringLiteral("bob@far.example"), QStringLiteral("b"), QStringLiteral("bob"));
    deliverAll(flood);
    // Only the deliveries: four are being built, the others wait.
    QCoreApplication::sendPostedEvents(&overlay, QEvent::MetaCall);
    ASSERT_EQ(overlay.pendingStatusCount(), 7);
    ASSERT_EQ(overlay.rainDrops().size(), 1);

    settings.muteAuthor(QStringLiteral("alice@home.example"));
    // Gone from the screen at once, and from the queue and the builder.
    EXPECT_TRUE(overlay.rainDrops().isEmpty());
    EXPECT_EQ(overlay.pendingStatusCount(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return handled.count() == 7; }, 10000));
    EXPECT_EQ(textsOnScreen(), QStringList{"bob"});
    EXPECT_EQ(keptTexts(), QStringList({"alice crossing", "bob"}));
    EXPECT_EQ(overlay.shownStatusIdCount(), 1);
    // Nothing is left of the muted drops.
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay.findChildren<RainDropViewController *>().size() == 1; }, 5000));

    // Unmuted, the same status rains again.
    settings.setMutedAuthors({});
    deliver(by(QStringLiteral("alice"), QStringLiteral("3"), QStringLiteral("alice back")));
    EXPECT_EQ(textsOnScreen(), QStringList({"bob", "alice back"}));
}

TEST_F(MuteFloodTest, AnAuthorsFourthDropWaitsAndRainsWhenOneLeaves)
{
    ASSERT_EQ(settings.maxDropsPerAuthor(), 3);
    settings.setSpeed(22); // three seconds to cross, well within the wait before folding
    for (int i = 1; i <= 3; ++i) {
        deliver(by(QStringLiteral("alice"), QString::number(i), QStringLiteral("alice %1").arg(i)));
        advance(500ms);
    }
    QSignalSpy handled(&overlay, &OverlayWindowController::statusHandled);
    deliverAll({by(QStringLiteral("alice"), QStringLiteral("4"), QStringLiteral("alice 4")),
                by(QStringLiteral("bob@far.example"), QStringLiteral("b"), QStringLiteral("bob"))});
    // Bob does not wait for Alice.
    ASSERT_TRUE(handled.wait(5000));
    EXPECT_EQ(textsOnScreen(), QStringList({"alice 1", "alice 2", "alice 3", "bob"}));
    EXPECT_EQ(overlay.heldStatusCount(), 1);

    // The first of Alice's drops leaves three seconds after it came; the fourth takes its place.
    advance(1400ms);
    EXPECT_EQ(overlay.heldStatusCount(), 1);
    advance(200ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return handled.count() == 2; }, 5000));
    EXPECT_EQ(textsOnScreen(), QStringList({"alice 2", "alice 3", "bob", "alice 4"}));
    EXPECT_EQ(keptTexts(), QStringList({"alice 1", "alice 2", "alice 3", "bob", "alice 4"}));
}

// A status waiting for its author's earlier drops leaves with a clear or its deletion; the
// history keeps it, and the author is not held up by drops that are gone.
TEST_F(MuteFloodTest, AClearOrADeletionEndsTheWaitOfAnAuthorsDrops)
{
    ASSERT_EQ(settings.maxDropsPerAuthor(), 3);
    for (int i = 1; i <= 3; ++i) {
        deliver(by(QStringLiteral("alice"), QString::number(i), QStringLiteral("alice %1").arg(i)));
    }
    const auto waiting = by(QStringLiteral("alice"), QStringLiteral("4"), QStringLiteral("alice 4"));
    deliverAll({waiting});
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay.heldStatusCount() == 1; }, 5000));

    overlay.streamControllerDidDeleteStatus(streams, waiting->identity());
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay.heldStatusCount() == 0; }, 5000));
    ASSERT_TRUE(kept.size() == 4 && kept.last()->isDeleted());

    deliverAll({by(QStringLiteral("alice"), QStringLiteral("5"), QStringLiteral("alice 5"))});
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay.heldStatusCount() == 1; }, 5000));
    overlay.clearRain();
    EXPECT_TRUE(overlay.rainDrops().isEmpty());
    EXPECT_EQ(overlay.heldStatusCount(), 0);
    EXPECT_EQ(keptTexts(), QStringList({"alice 1", "alice 2", "alice 3", "alice 4", "alice 5"}));

    // The cleared drops no longer count against her.
    deliver(by(QStringLiteral("alice"), QStringLiteral("6"), QStringLiteral("alice 6")));
    EXPECT_EQ(textsOnScreen(), QStringList({"alice 6"}));
    EXPECT_EQ(overlay.heldStatusCount(), 0);
}

TEST_F(MuteFloodTest, ALongWaitFoldsAnAuthorsWaitingDropsIntoOne)
{
    for (int i = 1; i <= 3; ++i) {
        deliver(by(QStringLiteral("bob@far.example"), QString::number(i), QStringLiteral("bob %1").arg(i)));
    }
    QSignalSpy handled(&overlay, &OverlayWindowController::statusHandled);
    deliverAll({by(QStringLiteral("bob@far.example"), QStringLiteral("4"), QStringLiteral("bob 4"))});
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay.heldStatusCount() == 1; }, 5000));
    advance(2000ms);
    deliverAll({by(QStringLiteral("bob@far.example"), QStringLiteral("5"), QStringLiteral("bob 5")),
                by(QStringLiteral("bob@far.example"), QStringLiteral("6"), QStringLiteral("bob 6"))});
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay.heldStatusCount() == 3; }, 5000));
    EXPECT_EQ(handled.count(), 0);

    // Five seconds after the first began to wait, all three go as one drop.
    advance(2950ms);
    EXPECT_EQ(overlay.heldStatusCount(), 3);
    advance(100ms);
    EXPECT_EQ(overlay.heldStatusCount(), 0);
    EXPECT_EQ(handled.count(), 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay.rainDrops().size() == 4; }, 5000));
    EXPECT_EQ(textsOnScreen(), QStringList({"bob 1", "bob 2", "bob 3", "+3 more from @bob@far.example"}));
    // The history has each of them, not the drop that stands for them.
    EXPECT_EQ(keptTexts(), QStringList({"bob 1", "bob 2", "bob 3", "bob 4", "bob 5", "bob 6"}));
    const auto folded = overlay.statuses().last();
    ASSERT_TRUE(folded->user());
    EXPECT_EQ(folded->user()->username(), QStringLiteral("bob@far.example"));

    // The "+3 more" drop is not one of Bob's three: the next one waits again.
    deliverAll({by(QStringLiteral("bob@far.example"), QStringLiteral("7"), QStringLiteral("bob 7"))});
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay.heldStatusCount() == 1; }, 5000));
    // Muting Bob takes the waiting one and every drop of his, the "+3 more" one too.
    settings.muteAuthor(QStringLiteral("bob@far.example"));
    EXPECT_EQ(overlay.heldStatusCount(), 0);
    EXPECT_TRUE(overlay.rainDrops().isEmpty());
}

TEST_F(MuteFloodTest, APostSeenThroughTwoAccountsRainsOnceAndTheHistoryHasBoth)
{
    const QString uri = QStringLiteral("https://far.example/users/carol/statuses/77");
    // Boosted on two servers: a different ID on each, the same post.
    auto first = by(QStringLiteral("carol@far.example"), QStringLiteral("110"), QStringLiteral("boosted"));
    first->setUri(uri);
    auto second = by(QStringLiteral("carol@far.example"), QStringLiteral("9001"), QStringLiteral("boosted"),
                     QStringLiteral("other.example:2"));
    second->setUri(uri);
    deliver(first);
    deliver(second);
    ASSERT_EQ(overlay.rainDrops().size(), 1);
    EXPECT_EQ(overlay.statuses().first(), first);
    EXPECT_EQ(kept, (QList<std::shared_ptr<Status>>{first, second}));
    // Once its drop has gone, the post may rain again.
    advance(10100ms);
    ASSERT_TRUE(overlay.rainDrops().isEmpty());
    deliver(second);
    EXPECT_EQ(overlay.rainDrops().size(), 1);
}

struct BuildChange
{
    const char *name;
    std::function<void(SettingManager &, NotificationCenter &)> apply;
    std::chrono::milliseconds crossing;
};

void PrintTo(const BuildChange &c, std::ostream *os)
{
    *os << c.name;
}

class ChangeWhileBuildingTest : public OverlayTest, public ::testing::WithParamInterface<BuildChange>
{};

TEST_P(ChangeWhileBuildingTest, DropIsPlacedOnceWithItsFinalSizeAndCrossesAllTheWay)
{
    const auto status = post(QStringLiteral("7"), QStringLiteral("changed while built"));
    deliverWhileBuilding(status, [this] { GetParam().apply(settings, center); });
    ASSERT_EQ(overlay.rainDrops().size(), 1);
    ASSERT_EQ(appeared.size(), 1);
    const RainDropViewController *drop = overlay.rainDrops().first();
    const DropAppearance now = DropAppearance::fromSettings(settings);
    const QSizeF size = DropRenderer::layout(DropRenderer::textForStatus(*status, now), now, false).size;
    EXPECT_EQ(drop->frame().size(), size);
    const float H = static_cast<float>(overlay.window()->height());
    EXPECT_EQ(drop->frame().y(), H - static_cast<float>(size.height()));

    // From just beyond the right edge to just beyond the left one.
    const double W = overlay.window()->width();
    EXPECT_EQ(drop->visibleFrame().x(), W);
    advance(GetParam().crossing / 2);
    EXPECT_NEAR(drop->visibleFrame().x(), W - (W + size.width()) / 2, 1.0);
    advance(GetParam().crossing / 2 - 50ms);
    const double lastStep = (W + size.width()) * 0.05 / std::chrono::duration<double>(GetParam().crossing).count();
    EXPECT_NEAR(drop->visibleFrame().right(), lastStep, 1.0);
    advance(100ms);
    EXPECT_TRUE(overlay.rainDrops().isEmpty());
    EXPECT_EQ(overlay.shownStatusIdCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangeWhileBuildingTest,
    ::testing::Values(
        BuildChange{
            "Font",
            [](SettingManager &s, NotificationCenter &) { s.setFont(QFont(QStringLiteral("DejaVu Sans"), 60)); },
            10000ms},
        BuildChange{"Speed", [](SettingManager &s, NotificationCenter &) { s.setSpeed(20); }, 5000ms},
        BuildChange{"WindowLevel",
                    [](SettingManager &s, NotificationCenter &) { s.setWindowLevel(OverlayLevelDesktop); }, 10000ms},
        BuildChange{"Screen",
                    [](SettingManager &, NotificationCenter &c) { c.post(SettingNotification::WindowScreenChanged); },
                    10000ms}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(OverlayTest, ASettingChangeResumesAHoveredDropWhichThenLeaves)
{
    deliver(notice(QStringLiteral("hovered")));
    RainDropViewController *drop = overlay.rainDrops().first();
    advance(3000ms);
    cursor = pointOn(drop);
    tick();
    ASSERT_TRUE(drop->isPaused());
    advance(500ms); // nothing moves: the frames stop

    settings.setSpeed(20);
    EXPECT_FALSE(drop->isPaused());
    advance(8000ms);
    EXPECT_TRUE(overlay.rainDrops().isEmpty());
}

TEST_F(OverlayTest, AnOpacityChangeNeedsNoNewPicture)
{
    deliver(notice(QStringLiteral("fading")));
    const RainDropViewController *drop = overlay.rainDrops().first();
    const quint64 version = drop->pictureVersion();

    settings.setOpacity(0.5f);
    EXPECT_EQ(drop->displayedOpacity(), 0.5f);
    EXPECT_FALSE(drop->isRenderingPicture());

    // A change of the look itself does draw the drop again.
    settings.setTextColor(Qt::yellow);
    EXPECT_TRUE(drop->isRenderingPicture());
    ASSERT_TRUE(pictureSettles(drop));
    EXPECT_EQ(drop->pictureVersion(), version + 1);
    EXPECT_EQ(drop->displayedOpacity(), 0.5f);
}

TEST_F(OverlayTest, TurningAvatarsOnOrOffKeepsEachDropsLayout)
{
    const QUrl avatar(QStringLiteral("data:image/png;base64,") + QString::fromLatin1([] {
                          QImage image(16, 16, QImage::Format_ARGB32);
                          image.fill(Qt::green);
                          QByteArray bytes;
                          QBuffer buffer(&bytes);
                          buffer.open(QIODevice::WriteOnly);
                          image.save(&buffer, "PNG");
                          return bytes.toBase64();
                      }()));
    deliver(postWithAvatar(QStringLiteral("1"), QStringLiteral("with avatar"), avatar));
    settings.setShowProfileImage(false);
    deliver(postWithAvatar(QStringLiteral("2"), QStringLiteral("without"), avatar));
    const RainDropViewController *with = overlay.rainDrops().at(0);
    const RainDropViewController *without = overlay.rainDrops().at(1);
    const qreal s = DropAppearance::fromSettings(settings).fontSize;
    ASSERT_TRUE(pictureSettles(with));
    // The avatar keeps its square and the text its place after it.
    EXPECT_EQ(with->picture().layout.avatarRect, QRectF(0, 0, s, s));
    EXPECT_EQ(with->picture().layout.textRect.x(), s);

    // A drop placed without one never grows a square that pushes its text out.
    settings.setShowProfileImage(true);
    ASSERT_TRUE(pictureSettles(without));
    EXPECT_TRUE(without->picture().layout.avatarRect.isEmpty());
    EXPECT_EQ(without->picture().layout.textRect.x(), 0);
    EXPECT_LE(without->picture().layout.textRect.width() - 5, without->frame().width());
}

TEST_F(OverlayTest, ADropKeepsItsInlinePicturesToItselfNotInTheStatus)
{
    QImage red(64, 64, QImage::Format_ARGB32);
    red.fill(QColor(255, 0, 0));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "PNG");
    auto emoji = std::make_shared<TextAttachment>();
    emoji->url = QUrl(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64()));
    RichText text(QStringLiteral("red "));
    text.append(RichText::fromAttachment(emoji));
    auto status = post(QStringLiteral("1"), QStringLiteral("red :red:"));
    status->setAttributedText(text);
    deliver(status);
    const RainDropViewController *drop = overlay.rainDrops().first();
    const auto redPixels = [drop] {
        const QImage &image = drop->picture().image;
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                count += pixel.red() > 200 && pixel.green() < 60 && pixel.blue() < 60;
            }
        }
        return count;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !drop->isRenderingPicture() && redPixels() > 100; }, 5000));
    // The status goes on to the history, which must not keep every picture its drop showed.
    EXPECT_TRUE(emoji->image.isNull());
    EXPECT_FALSE(emoji->animation);

    // A new look rebuilds the text: the pictures that arrived stay with the drop.
    settings.setTextColor(QColor(0, 0, 255));
    ASSERT_TRUE(pictureSettles(drop));
    EXPECT_GT(redPixels(), 100);
}

TEST_F(OverlayTest, ADropIsMeasuredWithTheInlineImagesThatComeInTime)
{
    // Without its picture an inline image takes a square one font size wide.
    deliver(postWithEmoji(QStringLiteral("0"), QUrl(QStringLiteral("file:///emoji/wide.png"))));
    const qreal withSquare = overlay.rainDrops().last()->frame().width();
    const qreal s = DropAppearance::fromSettings(settings).fontSize;

    // A picture that comes within the head start is measured: the clock has not moved.
    HeldImageServer server;
    const QUrl url = server.url(QStringLiteral("wide.png"));
    QSignalSpy handled(&overlay, &OverlayWindowController::statusHandled);
    overlay.streamControllerDidReceivedStatus(streams, postWithEmoji(QStringLiteral("1"), url));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.heldCount() == 1; }, 5000));
    // What comes meanwhile rains after it, in the stream's order.
    const auto next = notice(QStringLiteral("next"));
    overlay.streamControllerDidReceivedStatus(streams, next);
    server.answer(png(QSize(3 * qRound(s), qRound(s)), Qt::red));
    ASSERT_TRUE(QTest::qWaitFor([&] { return handled.count() == 2; }, 5000));
    ASSERT_EQ(overlay.rainDrops().size(), 3);
    const RainDropViewController *first = overlay.rainDrops().at(1);
    EXPECT_EQ(first->status()->statusID(), QStringLiteral("1"));
    EXPECT_EQ(overlay.rainDrops().at(2)->status(), next);
    EXPECT_NEAR(first->frame().width(), withSquare + 2 * s, 1.0);
    EXPECT_EQ(first->pictureVersion(), 1u); // measured and drawn once

    // The next drop with that emoji is measured with the picture the store holds, without waiting.
    deliver(postWithEmoji(QStringLiteral("2"), url));
    const RainDropViewController *second = overlay.rainDrops().last();
    EXPECT_NEAR(second->frame().width(), withSquare + 2 * s, 1.0);
    EXPECT_EQ(second->pictureVersion(), 1u);
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(OverlayTest, AnInlineImageThatComesLateWidensTheMovingDropAtItsSpeed)
{
    HeldImageServer server;
    QSignalSpy handled(&overlay, &OverlayWindowController::statusHandled);
    overlay.streamControllerDidReceivedStatus(
        streams, postWithEmoji(QStringLiteral("1"), server.url(QStringLiteral("wide.png"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.heldCount() == 1; }, 5000));
    // The rain does not wait longer than the head start: the drop goes with a square.
    clock.advance(RainDropViewController::InlineImageHeadStart);
    ASSERT_TRUE(handled.wait(5000));
    RainDropViewController *drop = overlay.rainDrops().first();
    const double W = overlay.window()->width();
    const double narrow = drop->frame().width();
    const double s = DropAppearance::fromSettings(settings).fontSize;
    const double speed = (W + narrow) / 10.0; // pixels a second

    // The picture comes once the drop is in, as measured so far, but not with the wider tail.
    advance(std::chrono::milliseconds(qRound(1000 * (narrow + s) / speed)));
    const double x = drop->visibleFrame().x();
    const float remaining = drop->durationUntilDisappear();
    ASSERT_LT(x + narrow, W);
    ASSERT_GT(x + narrow + 2 * s, W);
    server.answer(png(QSize(3 * qRound(s), qRound(s)), Qt::red));
    ASSERT_TRUE(QTest::qWaitFor([&] { return drop->frame().width() > narrow && !drop->isRenderingPicture(); }, 5000));

    // Wider where it stands, at the same speed: the journey ends when the new tail has left.
    EXPECT_NEAR(drop->frame().width(), narrow + 2 * s, 1.0);
    EXPECT_NEAR(drop->visibleFrame().x(), x, 0.01);
    EXPECT_EQ(drop->visibleFrame().width(), drop->frame().width());
    EXPECT_NEAR(drop->durationUntilDisappear(), remaining + (drop->frame().width() - narrow) / speed, 0.01);

    // Not fully in yet: a slower newcomer, which would otherwise share its band, goes below it.
    deliver(notice(QStringLiteral("hi")));
    EXPECT_LT(overlay.rainDrops().last()->frame().y(), drop->frame().y());

    // The tail takes the cursor.
    const QPointF tail(W - s / 2, drop->frame().center().y());
    cursor = overlay.window()->mapToGlobal(QPointF(tail.x(), overlay.window()->height() - tail.y())).toPoint();
    tick();
    EXPECT_TRUE(drop->isPaused());
    cursor = QPoint(-50, -50);
    tick();
    ASSERT_FALSE(drop->isPaused());

    // The drop stays until its tail has left the left edge.
    const auto left = std::chrono::milliseconds(qRound(1000 * drop->durationUntilDisappear()));
    advance(left - 100ms);
    ASSERT_TRUE(overlay.rainDrops().contains(drop));
    EXPECT_GT(drop->visibleFrame().right(), 0);
    EXPECT_NEAR(drop->visibleFrame().right(), speed * 0.1, 1.0);
    advance(200ms);
    EXPECT_FALSE(overlay.rainDrops().contains(drop));
}

// Bright pixels the window shows inside `frame` (y-up overlay coordinates): a drop's white text.
int brightPixelsIn(const OverlayWindowController &overlay, const QRectF &frame)
{
    const QImage image = overlay.window()->grabWindow();
    const qreal height = overlay.window()->height();
    const QRect area = QRectF(frame.x(), height - frame.y() - frame.height(), frame.width(), frame.height())
                           .toAlignedRect()
                           .intersected(QRect(QPoint(0, 0), overlay.window()->size()));
    int bright = 0;
    for (int x = area.left(); x <= area.right(); x += 2) {
        for (int y = area.top(); y <= area.bottom(); y += 2) {
            const QPoint p = QPoint(x, y) * image.devicePixelRatio();
            bright += image.rect().contains(p) && QColor(image.pixel(p)).lightness() > 200;
        }
    }
    return bright;
}

// A deleted status's drop fades out where it is instead of finishing its crossing, and is then
// gone: from the overlay's drops, as an object and from the window's pixels. The other drops go on.
TEST_F(OverlayTest, ADeletedStatusFadesOutAndIsGoneAfterwards)
{
    QList<StatusIdentity> told;
    overlay.setStatusDeletedHandler([&](const StatusIdentity &identity) { told << identity; });
    auto doomed = post(QStringLiteral("1"), QStringLiteral("Deleted soon"));
    doomed->setAccountIdentifier(QStringLiteral("alice@one.example"));
    deliver(doomed);
    deliver(post(QStringLiteral("2"), QStringLiteral("Stays")));
    ASSERT_EQ(overlay.rainDrops().size(), 2);
    advance(2000ms);
    const QPointer<RainDropViewController> drop = overlay.rainDrops().first();
    RainDropViewController *other = overlay.rainDrops().last();
    ASSERT_TRUE(QTest::qWaitFor([&] { return brightPixelsIn(overlay, drop->visibleFrame()) > 20; }, 5000));
    const float opacity = drop->displayedOpacity();

    // Same ID, another account's: not this one.
    overlay.streamControllerDidDeleteStatus(streams, {QStringLiteral("bob@two.example"), QStringLiteral("1")});
    overlay.streamControllerDidDeleteStatus(streams, doomed->identity());
    ASSERT_TRUE(QTest::qWaitFor([&] { return drop->isFadingOut(); }, 5000));
    EXPECT_TRUE(doomed->isDeleted());
    EXPECT_FALSE(other->isFadingOut());
    EXPECT_EQ(told,
              (QList<StatusIdentity>{{QStringLiteral("bob@two.example"), QStringLiteral("1")}, doomed->identity()}));

    advance(RainDropViewController::FadeOutDuration / 2);
    EXPECT_NEAR(drop->displayedOpacity(), opacity / 2, 0.1);
    EXPECT_TRUE(overlay.rainDrops().contains(drop.data()));
    // It no longer takes the cursor.
    cursor = pointOn(drop);
    tick();
    EXPECT_FALSE(drop->isPaused());
    cursor = QPoint(-50, -50);
    const QRectF last = drop->visibleFrame();
    advance(RainDropViewController::FadeOutDuration / 2);
    EXPECT_FALSE(overlay.rainDrops().contains(drop.data()));
    EXPECT_EQ(overlay.shownStatusIdCount(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return drop.isNull(); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return brightPixelsIn(overlay, last) == 0; }, 5000));
    EXPECT_EQ(overlay.rainDrops(), QList<RainDropViewController *>{other});
    EXPECT_EQ(other->displayedOpacity(), opacity);
    EXPECT_TRUE(other->isMoving());
}

// A deleted status that has not rained yet never does, whether it waits for the builder or is being
// built; the history keeps it, marked as deleted.
TEST_F(OverlayTest, ADeletedStatusThatWaitsNeverRains)
{
    const auto built = post(QStringLiteral("built"), QStringLiteral("being built"));
    {
        QSignalSpy handled(&overlay, &OverlayWindowController::statusHandled);
        overlay.streamControllerDidReceivedStatus(streams, built);
        QCoreApplication::sendPostedEvents(&overlay, QEvent::MetaCall);
        ASSERT_EQ(overlay.pendingStatusCount(), 1);
        overlay.streamControllerDidDeleteStatus(streams, built->identity());
        QCoreApplication::sendPostedEvents(&overlay, QEvent::MetaCall);
        EXPECT_EQ(handled.count(), 1);
        EXPECT_EQ(overlay.pendingStatusCount(), 0);
        // Its picture, still on its way, places nothing: the drop goes.
        EXPECT_TRUE(QTest::qWaitFor([&] { return overlay.findChildren<RainDropViewController *>().isEmpty(); }, 5000));
    }
    EXPECT_TRUE(overlay.rainDrops().isEmpty());
    EXPECT_EQ(kept, QList<std::shared_ptr<Status>>{built});
    EXPECT_TRUE(built->isDeleted());

    // Beyond the drops built at once, the last one waits.
    QSignalSpy handled(&overlay, &OverlayWindowController::statusHandled);
    QList<std::shared_ptr<Status>> statuses;
    for (int i = 0; i <= OverlayWindowController::MaxBuildingDrops; ++i) {
        statuses << post(QString::number(i), QStringLiteral("post %1").arg(i));
        overlay.streamControllerDidReceivedStatus(streams, statuses.last());
    }
    overlay.streamControllerDidDeleteStatus(streams, statuses.last()->identity());
    ASSERT_TRUE(QTest::qWaitFor([&] { return handled.count() == statuses.size(); }, 5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(overlay.rainDrops().size(), OverlayWindowController::MaxBuildingDrops);
    EXPECT_FALSE(overlay.statuses().contains(statuses.last()));
    EXPECT_TRUE(kept.contains(statuses.last()));
    EXPECT_TRUE(statuses.last()->isDeleted());
    EXPECT_EQ(overlay.pendingStatusCount(), 0);
}

// An edited status's drop shows the new text from where it is, in its band, at its speed; an edit
// of a status that is not raining puts nothing on screen.
TEST_F(OverlayTest, AnEditedStatusChangesItsDropWhereItIs)
{
    QList<std::shared_ptr<Status>> told;
    overlay.setStatusEditedHandler([&](const std::shared_ptr<Status> &status) { told << status; });
    deliver(post(QStringLiteral("1"), QStringLiteral("Short")));
    RainDropViewController *drop = overlay.rainDrops().first();
    advance(2000ms);
    const QRectF before = drop->visibleFrame();
    const float remaining = drop->durationUntilDisappear();
    const double W = overlay.window()->width();
    const double speed = (W + before.width()) / 10.0;

    const auto edited = post(QStringLiteral("1"), QStringLiteral("Much longer now that it was edited"));
    overlay.streamControllerDidEditStatus(streams, edited);
    overlay.streamControllerDidEditStatus(streams, post(QStringLiteral("elsewhere"), QStringLiteral("not shown")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return drop->status() == edited && !drop->isRenderingPicture(); }, 5000));
    EXPECT_EQ(told.size(), 2);
    EXPECT_EQ(overlay.rainDrops(), QList<RainDropViewController *>{drop});
    const DropAppearance look = DropAppearance::fromSettings(settings);
    const double wider = DropRenderer::layout(DropRenderer::textForStatus(*edited, look), look, false).size.width();
    EXPECT_GT(wider, before.width());
    EXPECT_EQ(drop->frame().width(), wider);
    EXPECT_NEAR(drop->visibleFrame().x(), before.x(), 0.01);
    EXPECT_EQ(drop->frame().y(), before.y());
    EXPECT_NEAR(drop->durationUntilDisappear(), remaining + (wider - before.width()) / speed, 0.01);
    EXPECT_EQ(overlay.shownStatusIdCount(), 1);
}

TEST_F(OverlayTest, ANewcomerSharesABandOnlyWhenItCannotCatchUp)
{
    // A short drop, then longer ones: every drop crosses in the same time, so a longer one is
    // faster and shares the short one's band only once it would reach the left edge after it left.
    deliver(notice(QStringLiteral("short")));
    deliver(notice(QStringLiteral("a much longer notice that moves faster")));
    const RainDropViewController *first = overlay.rainDrops().at(0);
    const double W = overlay.window()->width();
    const double w = overlay.rainDrops().at(1)->frame().width();
    ASSERT_GT(w, first->frame().width());
    const auto catchUpEnds = std::chrono::milliseconds(qRound(10000 * w / (W + w)));

    advance(catchUpEnds - 100ms);
    ASSERT_LT(first->visibleFrame().right(), W); // fully entered, so only the timing decides
    deliver(notice(QStringLiteral("a much longer notice that moves faster")));
    EXPECT_LT(overlay.rainDrops().last()->frame().y(), first->frame().y());

    advance(200ms);
    deliver(notice(QStringLiteral("a much longer notice that moves faster")));
    EXPECT_EQ(overlay.rainDrops().last()->frame().y(), first->frame().y());
}

TEST_F(OverlayTest, AnAnimatedAvatarPlaysWhileGifsAnimate)
{
    QFile gif(QStringLiteral(QUILLFEN_ANIMATED_GIF));
    ASSERT_TRUE(gif.open(QIODevice::ReadOnly));
    const QUrl url(QStringLiteral("data:image/gif;base64,") + QString::fromLatin1(gif.readAll().toBase64()));
    deliver(postWithAvatar(QStringLiteral("1"), QStringLiteral("moving avatar"), url));
    const RainDropViewController *drop = overlay.rainDrops().first();
    ASSERT_TRUE(QTest::qWaitFor([drop] { return drop->hasAnimatedImages(); }, 5000));
    const qreal s = DropAppearance::fromSettings(settings).fontSize;
    ASSERT_EQ(drop->picture().layout.animated.size(), 1u);
    EXPECT_EQ(drop->picture().layout.animated[0].rect, QRectF(0, 0, s, s));

    // On screen the square shows the frame due now: red at the start of a 270 ms loop, then green
    // 100 ms later. Eight loops in, the drop is well inside the window.
    advance(8 * 270ms);
    const auto avatarColourIs = [&](const QColor &expected) {
        return QTest::qWaitFor(
            [&] {
                const QImage frame = overlay.window()->grabWindow();
                const QRectF f = drop->visibleFrame();
                const QPointF centre(f.x() + s / 2, overlay.window()->height() - f.y() - f.height() + s / 2);
                return frame.pixelColor((centre * frame.devicePixelRatio()).toPoint()) == expected;
            },
            5000);
    };
    EXPECT_TRUE(avatarColourIs(QColor(255, 0, 0)));
    clock.advance(100ms);
    EXPECT_TRUE(avatarColourIs(QColor(0, 255, 0)));

    // Without animation the first frame stands still in the picture.
    settings.setAnimateGif(false);
    ASSERT_TRUE(pictureSettles(drop));
    EXPECT_FALSE(drop->hasAnimatedImages());
    const DropRenderer::Picture &picture = drop->picture();
    const QPointF centre = (picture.origin + QPointF(s / 2, s / 2)) * picture.image.devicePixelRatio();
    EXPECT_EQ(picture.image.pixelColor(centre.toPoint()), QColor(255, 0, 0));
}

TEST_F(OverlayTest, DropsAreDrawnOnTheWindow)
{
    deliver(notice(QStringLiteral("Visible rain")));
    advance(2000ms);
    QImage frame;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            frame = overlay.window()->grabWindow();
            const RainDropViewController *drop = overlay.rainDrops().first();
            const QRectF f = drop->visibleFrame();
            const QPoint inside(qRound(f.center().x()), qRound(overlay.window()->height() - f.center().y()));
            int bright = 0;
            for (int dx = -100; dx < 100; ++dx) {
                for (int dy = -10; dy < 10; ++dy) {
                    const QPoint p = (inside + QPoint(dx, dy)) * frame.devicePixelRatio();
                    bright += frame.rect().contains(p) && QColor(frame.pixel(p)).lightness() > 200;
                }
            }
            return bright > 50;
        },
        5000));
}

// Counts the exposures a window is sent.
class ExposureCount : public QObject
{
public:
    explicit ExposureCount(QWindow &window) { window.installEventFilter(this); }
    int count() const { return m_count; }

protected:
    bool eventFilter(QObject * /*watched*/, QEvent *event) override
    {
        m_count += event->type() == QEvent::Expose ? 1 : 0;
        return false;
    }

private:
    int m_count = 0;
};

TEST_F(OverlayTest, TheShapedRainDrawsOneFramePerRefresh)
{
    if (!overlay.window()->isShaped()) {
        GTEST_SKIP() << "the overlay is shaped only on an X server without a compositing manager";
    }
    for (int i = 0; i < 3; ++i) {
        deliver(notice(QStringLiteral("drop %1").arg(i)));
    }
    advance(500ms);
    // Every pass of the renderer, whether or not it changes the screen, counted on the thread that
    // renders; the counter outlives any pass still on its way.
    auto renders = std::make_shared<std::atomic<int>>(0);
    const auto counting = QObject::connect(
        overlay.window(), &QQuickWindow::afterRendering, overlay.window(), [renders] { ++*renders; },
        Qt::DirectConnection);
    // Each frame moves the drops and so grows the window's shape where they go, which the X server
    // answers with an exposure: a refresh is over once its frame is drawn and that has come back.
    const ExposureCount exposures(*overlay.window());
    const int refreshes = 40;
    for (int i = 0; i < refreshes; ++i) {
        const int rendersBefore = *renders;
        const int exposuresBefore = exposures.count();
        clock.advance(overlay.frameInterval());
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return *renders > rendersBefore && exposures.count() > exposuresBefore; }, 5000))
            << "refresh " << i;
    }
    QObject::disconnect(counting);
    EXPECT_LE(*renders, refreshes + refreshes / 4);
}

// Paints `rect` (window coordinates) of the window red behind Qt's back, as happens to what the X
// server did not keep, and tells the window it is exposed there, as the X server then does.
void spoilAndExpose(const QWindow &window, const QRect &rect)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11->connection();
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_gcontext_t gc = xcb_generate_id(connection);
    const uint32_t red = 0xFFFF0000;
    xcb_create_gc(connection, gc, id, XCB_GC_FOREGROUND, &red);
    const xcb_rectangle_t box{static_cast<int16_t>(rect.x()), static_cast<int16_t>(rect.y()),
                              static_cast<uint16_t>(rect.width()), static_cast<uint16_t>(rect.height())};
    xcb_poly_fill_rectangle(connection, id, gc, 1, &box);
    xcb_free_gc(connection, gc);
    xcb_expose_event_t expose = {};
    expose.response_type = XCB_EXPOSE;
    expose.window = id;
    expose.x = static_cast<uint16_t>(box.x);
    expose.y = static_cast<uint16_t>(box.y);
    expose.width = box.width;
    expose.height = box.height;
    xcb_send_event(connection, 0, id, XCB_EVENT_MASK_EXPOSURE, reinterpret_cast<const char *>(&expose));
    xcb_flush(connection);
}

// How many pixels of `area` (global coordinates) on the screen are of that red, and how many are
// bright.
struct ScreenPixels
{
    int red = 0;
    int bright = 0;
};

ScreenPixels pixelsOnScreen(QScreen &screen, const QRect &area)
{
    const QImage shot = screen.grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    ScreenPixels pixels;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            pixels.red += c.red() > 200 && c.green() < 60 && c.blue() < 60;
            pixels.bright += c.lightness() > 200;
        }
    }
    return pixels;
}

TEST_F(OverlayTest, WhatIsExposedIsDrawnAgainWhileTheRainMoves)
{
    if (!overlay.window()->isShaped()) {
        GTEST_SKIP() << "the overlay is shaped only on an X server without a compositing manager";
    }
    deliver(notice(QStringLiteral("standing still")));
    deliver(notice(QStringLiteral("moving on")));
    RainDropViewController *still = overlay.rainDrops().first();
    const RainDropViewController *moving = overlay.rainDrops().last();
    advance(2000ms);
    cursor = pointOn(still);
    tick();
    // Only the moving drop is drawn again at every frame: the hovered one stands on its white
    // background, which nothing but an exposure draws again.
    ASSERT_TRUE(still->isPaused());
    ASSERT_TRUE(moving->isMoving());
    QWindow &window = *overlay.window();
    QScreen &screen = *window.screen();
    const QRectF f = still->visibleFrame();
    const QRect inWindow = QRectF(QPointF(f.x(), window.height() - f.bottom()), f.size())
                               .toAlignedRect()
                               .adjusted(4, 4, -4, -4)
                               .intersected(QRect(QPoint(0, 0), window.size()));
    const QRect area = inWindow.translated(window.mapToGlobal(QPoint(0, 0)));
    const int all = area.width() * area.height();
    const auto drawn = [&] {
        const ScreenPixels pixels = pixelsOnScreen(screen, area);
        return pixels.red == 0 && pixels.bright > all / 2;
    };
    const auto framesShow = [&](const std::function<bool()> &seen) {
        return QTest::qWaitFor(
            [&] {
                clock.advance(overlay.frameInterval());
                return seen();
            },
            5000);
    };
    ASSERT_TRUE(framesShow(drawn));

    spoilAndExpose(window, inWindow);
    EXPECT_TRUE(framesShow(drawn));
    EXPECT_TRUE(moving->isMoving());
}

// Whether the X window that shows `window` now has a shape of its own.
bool showsShaped(const QWindow &window)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11->connection();
    xcb_shape_query_extents_reply_t *extents = xcb_shape_query_extents_reply(
        connection, xcb_shape_query_extents(connection, static_cast<xcb_window_t>(window.winId())), nullptr);
    const bool shaped = extents != nullptr && extents->bounding_shaped != 0;
    free(extents); // NOLINT: xcb replies are malloc'ed
    return shaped;
}

TEST_F(OverlayTest, EveryLevelKeepsTheWindowShapedToItsDrops)
{
    if (!overlay.window()->isShaped()) {
        GTEST_SKIP() << "the overlay is shaped only on an X server without a compositing manager";
    }
    deliver(notice(QStringLiteral("shaped")));
    advance(500ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return showsShaped(*overlay.window()); }, 5000));
    // Between staying at the bottom and on top, Qt puts the overlay in a new X window.
    for (const unsigned level : {OverlayLevelDesktop, OverlayLevelAboveAll, OverlayLevelDesktop}) {
        const WId before = overlay.window()->winId();
        settings.setWindowLevel(level);
        EXPECT_TRUE(QTest::qWaitFor([&] { return showsShaped(*overlay.window()); }, 5000)) << level;
        EXPECT_NE(overlay.window()->winId(), before) << level;
    }
}

TEST_F(OverlayTest, HidesWhileTheScreenIsLockedAndComesBackAfter)
{
    // A screen saver of the test's own, so the other tests' overlays never see it.
    PrivateSessionBus bus(PrivateSessionBus::Activation::None);
    QDBusConnection watcher = QDBusConnection::connectToBus(bus.address(), QStringLiteral("overlay-lock-watcher"));
    QDBusConnection owner = QDBusConnection::connectToBus(bus.address(), QStringLiteral("overlay-lock-saver"));
    FreedesktopSaverStandIn saver;
    ASSERT_TRUE(owner.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &saver,
                                     QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
    ASSERT_TRUE(owner.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
    auto lock = std::make_unique<ScreenLock>(watcher, QDBusConnection(QString()));
    const ScreenLock *lockView = lock.get();
    overlay.setScreenLock(std::move(lock));
    ASSERT_TRUE(overlay.isWindowVisible());

    saver.setActive(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return lockView->isLocked(); }, 5000));
    EXPECT_FALSE(overlay.isWindowVisible());
    // Asking to show it while locked waits for the unlock; statuses still reach the history.
    overlay.showWindow();
    EXPECT_FALSE(overlay.isWindowVisible());
    deliver(notice(QStringLiteral("while locked")));
    EXPECT_EQ(kept.size(), 1);

    saver.setActive(false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return overlay.isWindowVisible(); }, 5000));
    overlay.setScreenLock(nullptr);
    QDBusConnection::disconnectFromBus(QStringLiteral("overlay-lock-watcher"));
    QDBusConnection::disconnectFromBus(QStringLiteral("overlay-lock-saver"));
}

TEST_F(OverlayTest, APausedRainHoldsEveryDropAndNewcomersWaitUntilItGoesOn)
{
    deliver(notice(QStringLiteral("moving")));
    RainDropViewController *drop = overlay.rainDrops().first();
    advance(2000ms);
    overlay.setRainPaused(true);
    EXPECT_TRUE(overlay.isRainHeld());
    const double stoppedAt = drop->visibleFrame().x();
    advance(3000ms);
    EXPECT_EQ(drop->visibleFrame().x(), stoppedAt);
    // The cursor passing over it and away does not set it going.
    cursor = pointOn(drop);
    tick();
    cursor = QPoint(-50, -50);
    tick();
    advance(1000ms);
    EXPECT_EQ(drop->visibleFrame().x(), stoppedAt);

    QSignalSpy handled(&overlay, &OverlayWindowController::statusHandled);
    overlay.streamControllerDidReceivedStatus(streams, notice(QStringLiteral("waits")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay.pendingStatusCount() == 1; }, 5000));
    advance(1000ms);
    EXPECT_EQ(overlay.rainDrops().size(), 1);
    EXPECT_TRUE(kept.size() == 1 && handled.isEmpty());

    overlay.setRainPaused(false);
    ASSERT_TRUE(handled.wait(5000));
    ASSERT_EQ(overlay.rainDrops().size(), 2);
    EXPECT_EQ(overlay.rainDrops().last()->status()->text(), QStringLiteral("waits"));
    advance(500ms);
    EXPECT_LT(drop->visibleFrame().x(), stoppedAt);
    EXPECT_TRUE(overlay.rainDrops().last()->isMoving());
}

TEST_F(OverlayTest, HiddenRainIsTakenOffAndWhatArrivesMeanwhileOnlyReachesTheHistory)
{
    deliver(post(QStringLiteral("1"), QStringLiteral("on screen")));
    overlay.setRainHidden(true);
    EXPECT_FALSE(overlay.isWindowVisible());
    EXPECT_TRUE(overlay.rainDrops().isEmpty());
    EXPECT_EQ(overlay.shownStatusIdCount(), 0);
    deliver(post(QStringLiteral("2"), QStringLiteral("while hidden")));
    EXPECT_TRUE(overlay.rainDrops().isEmpty());
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept.last()->text(), QStringLiteral("while hidden"));

    overlay.setRainHidden(false);
    EXPECT_TRUE(overlay.isWindowVisible());
    EXPECT_TRUE(overlay.rainDrops().isEmpty()); // nothing saved up rains now
    deliver(post(QStringLiteral("2"), QStringLiteral("shown again")));
    EXPECT_EQ(overlay.rainDrops().size(), 1);
}

struct FullScreenCase
{
    const char *name;
    std::optional<unsigned> behaviour; // none: the default
    bool pauses;
};

void PrintTo(const FullScreenCase &c, std::ostream *os)
{
    *os << c.name;
}

class FullScreenTest : public OverlayTest, public ::testing::WithParamInterface<FullScreenCase>
{};

TEST_P(FullScreenTest, AFullScreenWindowPausesTheRainAsTheSettingSays)
{
    // A desktop of the test's own: a window set full screen here would pause other tests' rain.
    PrivateXServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    TestX11Desktop windowManager(server.display());
    ASSERT_TRUE(windowManager.isConnected());
    if (GetParam().behaviour) {
        settings.setFullScreenBehaviour(*GetParam().behaviour);
    }
    std::unique_ptr<X11Desktop> desktop = X11Desktop::open(nullptr, server.display());
    ASSERT_TRUE(desktop);
    const X11Desktop *seen = desktop.get();
    overlay.setDesktop(std::move(desktop));

    deliver(notice(QStringLiteral("over a film")));
    RainDropViewController *drop = overlay.rainDrops().first();
    advance(1000ms);
    const xcb_window_t player = windowManager.createWindow();
    windowManager.map(player);
    windowManager.setClientList({player});
    windowManager.setState(player, {"_NET_WM_STATE_FULLSCREEN"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen->isFullScreenWindowShown(); }, 5000));
    EXPECT_EQ(overlay.isRainHeld(), GetParam().pauses);
    const double x = drop->visibleFrame().x();
    advance(1000ms);
    EXPECT_EQ(drop->visibleFrame().x() == x, GetParam().pauses);

    // Leaving full screen, the rain goes on.
    windowManager.setState(player, {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seen->isFullScreenWindowShown(); }, 5000));
    EXPECT_FALSE(overlay.isRainHeld());
    const double resumedAt = drop->visibleFrame().x();
    advance(500ms);
    EXPECT_LT(drop->visibleFrame().x(), resumedAt);
}

INSTANTIATE_TEST_SUITE_P(Settings, FullScreenTest,
                         ::testing::Values(FullScreenCase{"PauseByDefault", std::nullopt, true},
                                           FullScreenCase{"RainOverIt", FullScreenRainOver, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(OverlayTest, ChangingTheFullScreenSettingWhileAWindowIsFullScreenTakesEffectAtOnce)
{
    PrivateXServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    TestX11Desktop windowManager(server.display());
    std::unique_ptr<X11Desktop> desktop = X11Desktop::open(nullptr, server.display());
    ASSERT_TRUE(desktop);
    const X11Desktop *seen = desktop.get();
    overlay.setDesktop(std::move(desktop));
    const xcb_window_t player = windowManager.createWindow();
    windowManager.setState(player, {"_NET_WM_STATE_FULLSCREEN"});
    windowManager.map(player);
    windowManager.setClientList({player});
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen->isFullScreenWindowShown(); }, 5000));
    EXPECT_TRUE(overlay.isRainHeld());
    settings.setFullScreenBehaviour(FullScreenRainOver);
    EXPECT_FALSE(overlay.isRainHeld());
    // The user's own pause outlasts the full-screen window.
    overlay.setRainPaused(true);
    settings.setFullScreenBehaviour(FullScreenPause);
    windowManager.unmap(player);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seen->isFullScreenWindowShown(); }, 5000));
    EXPECT_TRUE(overlay.isRainHeld());
}

} // namespace
