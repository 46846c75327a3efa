#include "StreamController.h"
#include "DummyStatus.h"
#include "ManualClock.h"
#include "RelayStreamingClient.h"
#include "StreamControllerDelegate.h"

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

class FakeRelay : public RelayStreamingClient
{
public:
    bool isAccountUsingQuillfenServer(const Account &account) const override
    {
        return account.kind() == QStringLiteral("Slack");
    }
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
        for (const auto &[name, wiring] : {std::pair{QStringLiteral("Mastodon"), StreamWiring::Mastodon},
                                           std::pair{QStringLiteral("Misskey"), StreamWiring::Misskey},
                                           std::pair{QStringLiteral("Irc"), StreamWiring::Irc}}) {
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

    AccountKindRegistry registry;
    ManualClock clock;
    StreamController controller{registry, clock};
    Recorder recorder;
    std::vector<FakeStreamHandle *> opened;        // not owned; only the current one is alive
    std::vector<std::shared_ptr<int>> disconnects; // per opened handle
};

TEST_F(StreamControllerTest, MastodonFailuresShowNoticesButCoalesceIntoOneRestart)
{
    const auto mastodon = account(QStringLiteral("Mastodon"));
    controller.startStreamingWithAccount(mastodon);
    ASSERT_EQ(opened.size(), 1u);
    FakeStreamHandle *first = opened[0];

    first->reportConnected();
    first->reportDisconnected();
    clock.advance(4s);
    first->reportError(Error(QStringLiteral("test"), 1));
    EXPECT_EQ(recorder.texts(),
              (QStringList{QStringLiteral("Connecting to acct name"), QStringLiteral("Reconnecting to acct name"),
                           QStringLiteral("Reconnecting to acct name")}));
    EXPECT_EQ(*disconnects[0], 1);
    EXPECT_TRUE(controller.streams().at(QStringLiteral("acct"))->scheduledReconnect);

    clock.advance(5s);
    EXPECT_EQ(opened.size(), 1u); // 9 s after the first failure: not yet
    clock.advance(1s);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(current(mastodon), opened[1]);
    EXPECT_FALSE(controller.streams().at(QStringLiteral("acct"))->scheduledReconnect);
    clock.advance(60s);
    EXPECT_EQ(opened.size(), 2u);
}

TEST_F(StreamControllerTest, MisskeyNoticesAndSilentErrorReconnect)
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

TEST_F(StreamControllerTest, IrcLinesBecomeFreshNotices)
{
    controller.startStreamingWithAccount(account(QStringLiteral("Irc")));
    for (int i = 0; i < 2; ++i) {
        auto line = std::make_shared<DummyStatus>(QStringLiteral("hello channel"));
        opened[0]->reportStatus(line);
    }
    opened[0]->reportDisconnected(); // IRC connection events are not wired
    ASSERT_EQ(recorder.statuses.size(), 2u);
    EXPECT_EQ(recorder.texts(), (QStringList{QStringLiteral("hello channel"), QStringLiteral("hello channel")}));
    EXPECT_NE(recorder.statuses[0]->statusID(), recorder.statuses[1]->statusID());
    clock.advance(20s);
    EXPECT_EQ(opened.size(), 1u);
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

TEST_F(StreamControllerTest, UnknownKindGetsAnEmptyStateAndRelayAccountsOnlyReachTheRelay)
{
    controller.startStreamingWithAccount(account(QStringLiteral("Gopher"), QStringLiteral("g")));
    ASSERT_EQ(controller.streams().size(), 1u);
    EXPECT_EQ(controller.streams().at(QStringLiteral("g"))->handle, nullptr);

    FakeRelay relay;
    controller.setRelayClient(&relay);
    const auto slack = account(QStringLiteral("Slack"), QStringLiteral("quillfen-slack:T1"));
    controller.startStreamingWithAccount(slack);
    controller.disconnectStreamWithAccount(slack);
    EXPECT_EQ(relay.starts, 1);
    EXPECT_EQ(relay.stops, 1);
    EXPECT_EQ(controller.streams().count(QStringLiteral("quillfen-slack:T1")), 0u);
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
    QObject notADelegate;
    controller.setDelegate(&notADelegate);
    controller.showNotificationWithText(QStringLiteral("nobody listens"));
    controller.setDelegate(nullptr);
    controller.showNotificationWithText(QStringLiteral("nobody listens"));
    EXPECT_TRUE(recorder.statuses.empty());
    controller.setDelegate(&recorder);
    controller.showNotificationWithText(QStringLiteral("heard"));
    EXPECT_EQ(recorder.texts(), QStringList{QStringLiteral("heard")});
}

} // namespace
