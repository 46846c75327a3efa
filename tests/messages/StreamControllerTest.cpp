#include "StreamController.h"
#include "DummyStatus.h"
#include "ManualClock.h"
#include "StreamControllerDelegate.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class FakeAccount : public Account
{
public:
    FakeAccount(QString kind, QString identifier) : m_kind(std::move(kind)), m_identifier(std::move(identifier)) {}
    QString displayName() const override { return m_identifier + QStringLiteral(" name"); }
    QString identifier() const override { return m_identifier; }
    QString kind() const override { return m_kind; }

private:
    QString m_kind;
    QString m_identifier;
};

// Counts its disconnects in a place that outlives it: the controller destroys handles it retires.
class FakeStreamHandle : public StreamHandle
{
public:
    explicit FakeStreamHandle(std::shared_ptr<int> disconnects) : m_disconnects(std::move(disconnects)) {}
    void disconnect() override { ++*m_disconnects; }

private:
    std::shared_ptr<int> m_disconnects;
};

class Recorder : public QObject, public StreamControllerDelegate
{
public:
    void streamControllerDidReceivedStatus(StreamController &, const std::shared_ptr<Status> &status) override
    {
        EXPECT_EQ(QThread::currentThread(), thread());
        statuses.push_back(status);
    }
    QStringList texts() const
    {
        QStringList result;
        for (const auto &status : statuses) {
            result << status->text();
        }
        return result;
    }
    std::vector<std::shared_ptr<Status>> statuses;
};

// A connection of the kind "Shared" that streams all its accounts itself.
class FakeSharedConnection : public SharedStreamConnection
{
public:
    void startStreamingWithAccount(const std::shared_ptr<Account> &) override { ++starts; }
    void stopStreamingWithAccount(const std::shared_ptr<Account> &) override { ++stops; }
    void accountStreamingStateChangedWithAccount(const std::shared_ptr<Account> &) override {}
    int starts = 0;
    int stops = 0;
};

class StreamControllerTest : public ::testing::Test
{
protected:
    StreamControllerTest()
    {
        // The notice sets of the services, and a kind whose "auth" errors mean the credentials were refused.
        const StreamWiring reconnecting{.connectedNotice = StreamNotice::Connecting,
                                        .disconnectedNotice = StreamNotice::Reconnecting,
                                        .errorNotice = StreamNotice::Reconnecting,
                                        .statusesAsNotices = false,
                                        .isAuthenticationFailure = {}};
        const StreamWiring quietErrors{.connectedNotice = StreamNotice::Connecting,
                                       .disconnectedNotice = StreamNotice::Disconnected,
                                       .errorNotice = StreamNotice::None,
                                       .statusesAsNotices = false,
                                       .isAuthenticationFailure = {}};
        StreamWiring lines = reconnecting;
        lines.statusesAsNotices = true;
        StreamWiring signedIn = reconnecting;
        signedIn.isAuthenticationFailure = [](const Error &error) { return error.domain() == QLatin1String("auth"); };
        for (const auto &[name, wiring] :
             {std::pair{QStringLiteral("Mastodon"), reconnecting}, std::pair{QStringLiteral("Misskey"), quietErrors},
              std::pair{QStringLiteral("Irc"), lines}, std::pair{QStringLiteral("SignedIn"), signedIn}}) {
            AccountKind kind;
            kind.name = name;
            kind.wiring = wiring;
            kind.openStream = [this](const std::shared_ptr<Account> &) {
                disconnects.push_back(std::make_shared<int>(0));
                auto handle = std::make_unique<FakeStreamHandle>(disconnects.back());
                opened.push_back(handle.get());
                return handle;
            };
            registry.registerKind(kind);
        }
        controller.setDelegate(&recorder);
        controller.setJitterSource([this] { return jitter; });
    }

    std::shared_ptr<Account> account(const QString &kind, const QString &id = QStringLiteral("acct"))
    {
        return std::make_shared<FakeAccount>(kind, id);
    }
    FakeStreamHandle *current(const std::shared_ptr<Account> &account)
    {
        const auto it = controller.streams().find(account->identifier());
        return it == controller.streams().end() ? nullptr : static_cast<FakeStreamHandle *>(it->second->handle.get());
    }
    // Advances the clock in one-second steps until a new stream opens; the seconds it took.
    int secondsUntilNextOpen(int limit = 400)
    {
        const size_t before = opened.size();
        for (int seconds = 1; seconds <= limit; ++seconds) {
            clock.advance(1s);
            if (opened.size() > before) {
                return seconds;
            }
        }
        return -1;
    }

    AccountKindRegistry registry;
    ManualClock clock;
    StreamController controller{registry, clock};
    Recorder recorder;
    double jitter = 1.0;
    std::vector<FakeStreamHandle *> opened;        // not owned; only the current one is alive
    std::vector<std::shared_ptr<int>> disconnects; // per opened handle
};

TEST_F(StreamControllerTest, AnOutageGetsOneNoticeAndRetriesBackOffUntilItConnects)
{
    const auto mastodon = account(QStringLiteral("Mastodon"));
    controller.startStreamingWithAccount(mastodon);
    ASSERT_EQ(opened.size(), 1u);
    const QString connecting = QStringLiteral("Connecting to acct name");
    const QString reconnecting = QStringLiteral("Reconnecting to acct name");

    opened[0]->reportConnected();
    opened[0]->reportDisconnected();
    clock.advance(4s);
    opened[0]->reportError(Error(QStringLiteral("test"), 1)); // the same failure, told twice
    EXPECT_EQ(recorder.texts(), (QStringList{connecting, reconnecting}));
    EXPECT_EQ(*disconnects[0], 1);
    EXPECT_TRUE(controller.streams().at(QStringLiteral("acct"))->scheduledReconnect);
    clock.advance(5s);
    EXPECT_EQ(opened.size(), 1u); // 9 s after the failure: not yet
    clock.advance(1s);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(current(mastodon), opened[1]);
    EXPECT_FALSE(controller.streams().at(QStringLiteral("acct"))->scheduledReconnect);

    // Every attempt that fails waits twice as long as the one before, up to five minutes, silently.
    QList<int> waits;
    for (int attempt = 0; attempt < 7; ++attempt) {
        opened.back()->reportError(Error(QStringLiteral("test"), 1));
        waits << secondsUntilNextOpen();
    }
    EXPECT_EQ(waits, (QList<int>{20, 40, 80, 160, 300, 300, 300}));
    EXPECT_EQ(recorder.texts(), (QStringList{connecting, reconnecting}));

    // Connecting ends the outage: the next failure is news again and is retried after 10 s.
    opened.back()->reportConnected();
    opened.back()->reportDisconnected();
    EXPECT_EQ(recorder.texts(), (QStringList{connecting, reconnecting, connecting, reconnecting}));
    EXPECT_EQ(secondsUntilNextOpen(), 10);
}

TEST_F(StreamControllerTest, ReconnectDelaysSpreadOverTheUpperHalf)
{
    struct Case
    {
        int failedAttempts;
        double jitter;
        std::chrono::milliseconds delay;
    };
    const Case cases[] = {
        {0, 0.0, 10s},  {0, 1.0, 10s},  {1, 0.0, 10s},   {1, 1.0, 20s},    {2, 0.5, 30s},
        {5, 0.0, 150s}, {5, 1.0, 300s}, {40, 1.0, 300s}, {40, -3.0, 150s}, {40, 7.0, 300s},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(StreamController::reconnectDelay(c.failedAttempts, c.jitter), c.delay)
            << c.failedAttempts << " failed, jitter " << c.jitter;
    }
}

TEST_F(StreamControllerTest, QuietErrorsReconnectWithoutANotice)
{
    const auto misskey = account(QStringLiteral("Misskey"));
    controller.startStreamingWithAccount(misskey);
    opened[0]->reportError(Error(QStringLiteral("test"), 2));
    EXPECT_TRUE(recorder.texts().isEmpty());
    clock.advance(10s);
    ASSERT_EQ(opened.size(), 2u);
    opened[1]->reportConnected();
    opened[1]->reportDisconnected();
    EXPECT_EQ(recorder.texts(),
              (QStringList{QStringLiteral("Connecting to acct name"), QStringLiteral("Disconnected from acct name")}));
    clock.advance(10s);
    EXPECT_EQ(opened.size(), 3u);
}

TEST_F(StreamControllerTest, StatusesCarryTheirAccount)
{
    // Status IDs are unique per server only; the overlay's duplicate filter needs the account too.
    for (const QString &kind : {QStringLiteral("Mastodon"), QStringLiteral("Misskey")}) {
        controller.startStreamingWithAccount(account(kind, kind + QStringLiteral("@one.example")));
        auto status = std::make_shared<Status>();
        status->setStatusID(QStringLiteral("42"));
        opened.back()->reportStatus(status);
        ASSERT_FALSE(recorder.statuses.empty());
        EXPECT_EQ(recorder.statuses.back()->accountIdentifier(), kind + QStringLiteral("@one.example"));
    }
}

TEST_F(StreamControllerTest, LinesBecomeFreshNoticesAndConnectionEventsCount)
{
    controller.startStreamingWithAccount(account(QStringLiteral("Irc")));
    for (int i = 0; i < 2; ++i) {
        auto line = std::make_shared<DummyStatus>(QStringLiteral("hello channel"));
        opened[0]->reportStatus(line);
    }
    ASSERT_EQ(recorder.statuses.size(), 2u);
    EXPECT_EQ(recorder.texts(), (QStringList{QStringLiteral("hello channel"), QStringLiteral("hello channel")}));
    EXPECT_NE(recorder.statuses[0]->statusID(), recorder.statuses[1]->statusID());
    opened[0]->reportDisconnected();
    EXPECT_EQ(recorder.texts().last(), QStringLiteral("Reconnecting to acct name"));
    clock.advance(10s);
    EXPECT_EQ(opened.size(), 2u);
}

TEST_F(StreamControllerTest, RefusedCredentialsStopRetryingUntilTheAccountStartsAnew)
{
    const auto account = this->account(QStringLiteral("SignedIn"));
    QSignalSpy changed(&controller, &StreamController::accountNeedsAuthenticationChanged);
    controller.startStreamingWithAccount(account);
    opened[0]->reportConnected();
    opened[0]->reportError(Error(QStringLiteral("auth"), 401)); // while streaming
    EXPECT_TRUE(controller.accountNeedsAuthentication(*account));
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), QStringLiteral("acct"));
    EXPECT_EQ(*disconnects[0], 1);
    EXPECT_EQ(recorder.texts(),
              (QStringList{QStringLiteral("Connecting to acct name"), QStringLiteral("Sign in to acct name again")}));
    clock.advance(1h);
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_FALSE(controller.streams().at(QStringLiteral("acct"))->scheduledReconnect);

    // Signing in again starts the stream anew; a refusal during an outage stops its retries too.
    controller.startStreamingWithAccount(account);
    EXPECT_FALSE(controller.accountNeedsAuthentication(*account));
    EXPECT_EQ(changed.size(), 2);
    ASSERT_EQ(opened.size(), 2u);
    opened[1]->reportError(Error(QStringLiteral("network"), 7));
    clock.advance(10s);
    ASSERT_EQ(opened.size(), 3u);
    opened[2]->reportError(Error(QStringLiteral("auth"), 403));
    EXPECT_TRUE(controller.accountNeedsAuthentication(*account));
    clock.advance(1h);
    EXPECT_EQ(opened.size(), 3u);

    // Stopping the stream forgets it.
    controller.disconnectStreamWithAccount(account);
    EXPECT_FALSE(controller.accountNeedsAuthentication(*account));
    EXPECT_EQ(changed.size(), 4);
}

TEST_F(StreamControllerTest, StartingAnewDropsThePendingReconnect)
{
    const auto mastodon = account(QStringLiteral("Mastodon"));
    controller.startStreamingWithAccount(mastodon);
    opened[0]->reportDisconnected();
    controller.startStreamingWithAccount(mastodon);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_FALSE(controller.streams().at(QStringLiteral("acct"))->scheduledReconnect);
    clock.advance(60s);
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_EQ(current(mastodon), opened[1]);
}

TEST_F(StreamControllerTest, DisconnectingAllStreamsClosesThemForGood)
{
    controller.startStreamingWithAccount(account(QStringLiteral("Mastodon"), QStringLiteral("a")));
    controller.startStreamingWithAccount(account(QStringLiteral("Irc"), QStringLiteral("b")));
    opened[0]->reportDisconnected(); // a reconnect is pending
    controller.disconnectAllStreams();
    EXPECT_TRUE(controller.streams().empty());
    EXPECT_EQ(*disconnects[0], 2);
    EXPECT_EQ(*disconnects[1], 1);
    clock.advance(60s);
    EXPECT_EQ(opened.size(), 2u);
}

TEST_F(StreamControllerTest, RestartClosesTheOldStreamAndKeepsOneState)
{
    const auto mastodon = account(QStringLiteral("Mastodon"));
    controller.startStreamingWithAccount(mastodon);
    controller.startStreamingWithAccount(mastodon);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(*disconnects[0], 1);
    EXPECT_EQ(controller.streams().size(), 1u);
    EXPECT_EQ(current(mastodon), opened[1]);
}

TEST_F(StreamControllerTest, StoppingForgetsTheStateAndIgnoresItsLateEvents)
{
    const auto mastodon = account(QStringLiteral("Mastodon"));
    controller.disconnectStreamWithAccount(mastodon); // never started: nothing happens
    EXPECT_TRUE(controller.streams().empty());

    controller.startStreamingWithAccount(mastodon);
    FakeStreamHandle *handle = opened[0];
    handle->reportDisconnected(); // a reconnect is now pending
    // A failure reported on the service's thread, still queued when the user stops the stream.
    std::unique_ptr<QThread> service(
        QThread::create([handle] { handle->reportError(Error(QStringLiteral("late"), 3)); }));
    service->start();
    ASSERT_TRUE(service->wait(5000));
    controller.disconnectStreamWithAccount(mastodon);
    EXPECT_TRUE(controller.streams().empty());
    EXPECT_EQ(*disconnects[0], 2); // once for the reconnect, once for the stop
    QCoreApplication::processEvents();
    clock.advance(30s);
    EXPECT_EQ(opened.size(), 1u); // the stopped account stays stopped
    EXPECT_EQ(recorder.texts(), QStringList{QStringLiteral("Reconnecting to acct name")});
}

TEST_F(StreamControllerTest, UnknownKindGetsAnEmptyStateAndSharedConnectionAccountsOnlyReachTheirConnection)
{
    controller.startStreamingWithAccount(account(QStringLiteral("Gopher"), QStringLiteral("g")));
    ASSERT_EQ(controller.streams().size(), 1u);
    EXPECT_EQ(controller.streams().at(QStringLiteral("g"))->handle, nullptr);

    FakeSharedConnection connection;
    AccountKind shared;
    shared.name = QStringLiteral("Shared");
    registry.registerKind(shared);
    registry.setSharedConnection(QStringLiteral("Shared"), &connection);
    const auto linked = account(QStringLiteral("Shared"), QStringLiteral("shared:T1"));
    EXPECT_EQ(controller.sharedConnectionFor(*linked), &connection);
    controller.startStreamingWithAccount(linked);
    controller.disconnectStreamWithAccount(linked);
    EXPECT_EQ(connection.starts, 1);
    EXPECT_EQ(connection.stops, 1);
    EXPECT_EQ(controller.streams().count(QStringLiteral("shared:T1")), 0u);
    controller.startStreamingWithAccount(nullptr);
    EXPECT_EQ(controller.streams().size(), 1u);
}

TEST_F(StreamControllerTest, ReconnectWithoutStateStartsAtOnce)
{
    controller.reconnectAfterAWhileWithAccount(account(QStringLiteral("Mastodon")));
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(StreamControllerTest, EventsFromAServiceThreadAreHandledOnTheMainThread)
{
    const auto mastodon = account(QStringLiteral("Mastodon"));
    controller.startStreamingWithAccount(mastodon);
    FakeStreamHandle *handle = opened[0];
    std::unique_ptr<QThread> service(QThread::create([handle] {
        handle->reportConnected();
        handle->reportStatus(std::make_shared<DummyStatus>(QStringLiteral("post")));
        handle->reportDisconnected();
    }));
    service->start();
    ASSERT_TRUE(service->wait(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.statuses.size() == 3; }, 5000));
    EXPECT_EQ(recorder.texts(), (QStringList{QStringLiteral("Connecting to acct name"), QStringLiteral("post"),
                                             QStringLiteral("Reconnecting to acct name")}));
    EXPECT_TRUE(controller.streams().at(QStringLiteral("acct"))->scheduledReconnect);
}

TEST_F(StreamControllerTest, WithoutADelegateStatusesAreDropped)
{
    {
        Recorder gone;
        controller.setDelegate(&gone);
    }
    EXPECT_EQ(controller.delegate(), nullptr) << "a destroyed delegate is forgotten";
    controller.showNotificationWithText(QStringLiteral("nobody listens"));
    controller.setDelegate(nullptr);
    controller.showNotificationWithText(QStringLiteral("nobody listens"));
    EXPECT_TRUE(recorder.statuses.empty());
    controller.setDelegate(&recorder);
    controller.showNotificationWithText(QStringLiteral("heard"));
    EXPECT_EQ(recorder.texts(), QStringList{QStringLiteral("heard")});
}

} // namespace
