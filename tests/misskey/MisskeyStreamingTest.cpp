#include "AccountKindRegistry.h"
#include "Dispatch.h"
#include "LXMisskeyStatus.h"
#include "LXMisskeyStreamHandle.h"
#include "MisskeyStatus.h"
#include "MisskeyStreamHandle.h"
#include "MisskeyTestSupport.h"
#include "StreamController.h"
#include "StreamControllerDelegate.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <QThread>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

constexpr int timeout = 10000;

// What a stream reported, from the client's callback queue.
struct Events
{
    mutable QMutex mutex;
    QList<std::shared_ptr<LXMisskeyStatus>> statuses;
    QList<Error> errors;
    int connected = 0;
    int disconnected = 0;

    void attach(LXMisskeyStreamHandle &handle)
    {
        handle.setOnStatus([this](const std::shared_ptr<LXMisskeyStatus> &status) {
            QMutexLocker lock(&mutex);
            statuses << status;
        });
        handle.setOnError([this](const Error &error) {
            QMutexLocker lock(&mutex);
            errors << error;
        });
        handle.setOnConnected([this] {
            QMutexLocker lock(&mutex);
            ++connected;
        });
        handle.setOnDisconnected([this] {
            QMutexLocker lock(&mutex);
            ++disconnected;
        });
    }
    template<typename F>
    auto read(F f) const
    {
        QMutexLocker lock(&mutex);
        return f(*this);
    }
    int statusCount() const
    {
        return read([](const Events &e) { return int(e.statuses.size()); });
    }
    int errorCount() const
    {
        return read([](const Events &e) { return int(e.errors.size()); });
    }
    int connectedCount() const
    {
        return read([](const Events &e) { return e.connected; });
    }
    int disconnectedCount() const
    {
        return read([](const Events &e) { return e.disconnected; });
    }
    QStringList ids() const
    {
        return read([](const Events &e) {
            QStringList ids;
            for (const auto &status : e.statuses) {
                ids << status->statusID();
            }
            return ids;
        });
    }
};

class Recorder : public QObject, public StreamControllerDelegate
{
public:
    void streamControllerDidReceivedStatus(StreamController &, const std::shared_ptr<Status> &status) override
    {
        EXPECT_TRUE(QThread::currentThread() == thread());
        statuses.push_back(status);
    }
    QStringList texts() const
    {
        QStringList result;
        for (const auto &status : statuses) {
            result << status->attributedText().string();
        }
        return result;
    }
    std::vector<std::shared_ptr<Status>> statuses;
};

LXMisskeyStreamSource withId(unsigned type, const QString &id)
{
    LXMisskeyStreamSource source(type);
    source.setAntennaId(id);
    source.setUserListId(id);
    source.setChannelId(id);
    return source;
}

QJsonObject note(const QString &id, const QString &text)
{
    return FakeMisskeyServer::noteJson(
        id, text, FakeMisskeyServer::userJson(QStringLiteral("u1"), QStringLiteral("carol"), QStringLiteral("Carol")));
}

class MisskeyStreamingTest : public MisskeyFixture
{
protected:
    // A stream of `mine` with its events recorded in `events`, once the channels are subscribed.
    std::shared_ptr<LXMisskeyStreamHandle> open(const std::shared_ptr<LXMisskeyAccount> &mine, Events &events)
    {
        auto handle = client.streamStatusWithAccount(mine);
        events.attach(*handle);
        EXPECT_TRUE(QTest::qWaitFor([&] { return events.connectedCount() == 1; }, timeout));
        // The connect messages were sent before onConnected; let the server read them.
        const int expected = static_cast<int>(mine->streamSources().size());
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return server.subscriptions(server.connectionCount() - 1).size() == expected; }, timeout));
        return handle;
    }

    void drainQueue()
    {
        client.callbackQueue().postAndWait([] {});
    }

    AccountKindRegistry registeredKind()
    {
        AccountKindRegistry registry;
        registry.registerKind({.name = QString::fromLatin1(LXMisskeyAccount::kindName),
                               .order = 1,
                               .allAccounts = {},
                               .openStream =
                                   [this](const std::shared_ptr<Account> &account) {
                                       return MisskeyStreamHandle::openStreamWithAccount(client, account);
                                   },
                               .wiring = MisskeyStreamHandle::streamWiring()});
        return registry;
    }
};

} // namespace

TEST(LXMisskeyStreamURLTest, BuildsTheStreamingAddressFromHostAndToken)
{
    const struct
    {
        const char *host;
        const char *expected;
    } cases[] = {
        {"https://mk.example", "wss://mk.example/streaming?i=T%2Bx%26y%3D"},
        {"http://mk.example:8080/some/path?q=1", "ws://mk.example:8080/streaming?i=T%2Bx%26y%3D"},
        {"ftp://mk.example", "ftp://mk.example/streaming?i=T%2Bx%26y%3D"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(LXMisskeyStreamHandle::streamingURL(QString::fromLatin1(c.host), QStringLiteral("T+x&y="))
                      .toString(QUrl::FullyEncoded),
                  QLatin1String(c.expected));
    }
}

TEST_F(MisskeyStreamingTest, SubscribesOneChannelPerSourceInOrder)
{
    const auto mine =
        account({LXMisskeyStreamSource(LXMisskeyStreamSource::Home), LXMisskeyStreamSource(LXMisskeyStreamSource::Main),
                 withId(LXMisskeyStreamSource::Antenna, QStringLiteral("an")),
                 withId(LXMisskeyStreamSource::UserList, QStringLiteral("li")),
                 withId(LXMisskeyStreamSource::Channel, QStringLiteral("ch")),
                 LXMisskeyStreamSource(LXMisskeyStreamSource::Antenna)});
    Events events;
    const auto handle = open(mine, events);
    EXPECT_EQ(handle->state(), LXMisskeyStreamHandle::State::Open);
    ASSERT_EQ(server.streamingRequestUrls().size(), 1);
    const QUrl url = server.streamingRequestUrls().at(0);
    EXPECT_EQ(url.path(), QLatin1String("/streaming"));
    EXPECT_EQ(QUrlQuery(url).queryItemValue(QStringLiteral("i"), QUrl::FullyDecoded), mine->accessToken());

    const auto subscriptions = server.subscriptions();
    ASSERT_EQ(subscriptions.size(), 6);
    const QStringList channels{QStringLiteral("homeTimeline"), QStringLiteral("main"),    QStringLiteral("antenna"),
                               QStringLiteral("userList"),     QStringLiteral("channel"), QStringLiteral("antenna")};
    const QList<QJsonObject> params{{},
                                    {},
                                    {{QStringLiteral("antennaId"), QStringLiteral("an")}},
                                    {{QStringLiteral("listId"), QStringLiteral("li")}},
                                    {{QStringLiteral("channelId"), QStringLiteral("ch")}},
                                    {{QStringLiteral("antennaId"), QString()}}};
    QSet<QString> ids;
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(subscriptions[i].channel, channels[i]) << i;
        EXPECT_EQ(subscriptions[i].params, params[i]) << i;
        EXPECT_FALSE(QUuid::fromString(subscriptions[i].id).isNull());
        ids << subscriptions[i].id;
    }
    EXPECT_EQ(ids.size(), 6);
    // Each connect message is exactly {"type": "connect", "body": {channel, id, params}}.
    const QJsonObject first = QJsonDocument::fromJson(server.receivedMessages().at(0).toUtf8()).object();
    EXPECT_EQ(first.keys(), (QStringList{QStringLiteral("body"), QStringLiteral("type")}));
    EXPECT_EQ(first.value(QLatin1String("body")).toObject().keys(),
              (QStringList{QStringLiteral("channel"), QStringLiteral("id"), QStringLiteral("params")}));

    // The emoji list was asked for at the same time, without a token.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.requestsTo(QStringLiteral("/api/emojis")).isEmpty(); }, timeout));
}

TEST_F(MisskeyStreamingTest, AnAccountWithoutSourcesStillConnects)
{
    Events events;
    const auto handle = open(account({}), events);
    EXPECT_EQ(handle->state(), LXMisskeyStreamHandle::State::Open);
    EXPECT_TRUE(server.receivedMessages().isEmpty());
}

TEST_F(MisskeyStreamingTest, NotesArriveOnEveryChannelAndTheMainChannelGivesRepliesMentionsAndRenotes)
{
    const auto mine = account({LXMisskeyStreamSource(LXMisskeyStreamSource::Home),
                               LXMisskeyStreamSource(LXMisskeyStreamSource::Hybrid),
                               LXMisskeyStreamSource(LXMisskeyStreamSource::Main)});
    Events events;
    const auto handle = open(mine, events);

    // The same note on two timelines is delivered twice.
    EXPECT_EQ(server.sendNote(QStringLiteral("homeTimeline"), note(QStringLiteral("n1"), QStringLiteral("both"))), 1);
    EXPECT_EQ(server.sendNote(QStringLiteral("hybridTimeline"), note(QStringLiteral("n1"), QStringLiteral("both"))), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.statusCount() == 2; }, timeout));

    // The main channel: renotes of our notes, replies and mentions are shown; notifications,
    // follows and the rest not.
    const QJsonObject ours = FakeMisskeyServer::noteJson(
        QStringLiteral("ours"), QStringLiteral("my note"),
        FakeMisskeyServer::userJson(QStringLiteral("9abc"), QStringLiteral("rin"), QStringLiteral("Rin")));
    const QJsonObject dave =
        FakeMisskeyServer::userJson(QStringLiteral("u2"), QStringLiteral("dave"), QStringLiteral("Dave"));
    server.sendChannelEvent(QStringLiteral("main"), QStringLiteral("renote"),
                            FakeMisskeyServer::renoteJson(QStringLiteral("m-renote"), dave, ours));
    server.sendChannelEvent(
        QStringLiteral("main"), QStringLiteral("notification"),
        QJsonObject{{QStringLiteral("id"), QStringLiteral("no1")},
                    {QStringLiteral("type"), QStringLiteral("renote")},
                    {QStringLiteral("user"), dave},
                    {QStringLiteral("note"), FakeMisskeyServer::renoteJson(QStringLiteral("m-renote"), dave, ours)}});
    server.sendChannelEvent(QStringLiteral("main"), QStringLiteral("followed"), dave);
    for (const QString &type : {QStringLiteral("reply"), QStringLiteral("mention")}) {
        server.sendChannelEvent(QStringLiteral("main"), type, note(QStringLiteral("m-") + type, type));
    }
    server.sendNote(QStringLiteral("homeTimeline"), note(QStringLiteral("last"), QStringLiteral("last")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.statusCount() == 6; }, timeout));
    EXPECT_EQ(events.ids(),
              (QStringList{QStringLiteral("n1"), QStringLiteral("n1"), QStringLiteral("m-renote"),
                           QStringLiteral("m-reply"), QStringLiteral("m-mention"), QStringLiteral("last")}));
    const auto first = events.read([](const Events &e) { return e.statuses.at(0); });
    EXPECT_EQ(first->account(), mine);
    EXPECT_EQ(first->text(), QLatin1String("both"));
    // The renote rains as the note renoted, by its author.
    const MisskeyStatus renote(events.read([](const Events &e) { return e.statuses.at(2); }));
    EXPECT_EQ(renote.statusID(), QLatin1String("ours"));
    EXPECT_EQ(renote.attributedText().string(), QLatin1String("my note"));
    EXPECT_EQ(renote.user()->screenName(), QLatin1String("Rin"));
    EXPECT_EQ(events.errorCount(), 0);
}

// The account's table, loaded from its server when the stream starts, serves our own authors; a
// note from another server shows that server's emoji of the same name.
TEST_F(MisskeyStreamingTest, ARemoteNoteShowsItsServersEmojiOverTheLoadedTable)
{
    const QString ours = QStringLiteral("https://files.example/ours/blob.png");
    const QString theirs = QStringLiteral("https://far.example/files/blob.png");
    server.setEmojis(QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("blob")},
                                            {QStringLiteral("url"), ours},
                                            {QStringLiteral("category"), QJsonValue::Null},
                                            {QStringLiteral("aliases"), QJsonArray()}}});
    const auto mine = account();
    MisskeyStreamHandle adapter(client.streamStatusWithAccount(mine));
    QMutex mutex;
    std::vector<std::shared_ptr<Status>> received;
    adapter.setOnStatus([&](const std::shared_ptr<Status> &status) {
        QMutexLocker lock(&mutex);
        received.push_back(status);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.subscriptions().size() == 1; }, timeout));
    ASSERT_TRUE(QTest::qWaitFor([&] { return mine->emojiDict().contains(QStringLiteral("blob")); }, timeout));

    server.sendNote(QStringLiteral("homeTimeline"), note(QStringLiteral("local"), QStringLiteral("here :blob:")));
    QJsonObject remote =
        FakeMisskeyServer::noteJson(QStringLiteral("remote"), QStringLiteral("there :blob:"),
                                    FakeMisskeyServer::userJson(QStringLiteral("u9"), QStringLiteral("eve"),
                                                                QStringLiteral("Eve"), QStringLiteral("far.example")));
    remote.insert(QStringLiteral("emojis"), QJsonObject{{QStringLiteral("blob"), theirs}});
    server.sendNote(QStringLiteral("homeTimeline"), remote);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QMutexLocker lock(&mutex);
            return received.size() == 2;
        },
        timeout));
    QMutexLocker lock(&mutex);
    QStringList pictures;
    for (const auto &status : received) {
        for (const RichText::Run &run : status->attributedText().runs()) {
            if (run.attributes.attachment) {
                pictures << run.attributes.attachment->url.toString();
            }
        }
    }
    EXPECT_EQ(pictures, (QStringList{ours, theirs}));
}

// Frames a broken or hostile server might send: each is an error or nothing, the stream goes on,
// and the account keeps its token.
TEST_F(MisskeyStreamingTest, BadFramesAreDroppedAndTheStreamGoesOn)
{
    const auto mine = account();
    Events events;
    const auto handle = open(mine, events);
    const struct
    {
        const char *name;
        QString frame;
        bool unreadable; // logged and counted; the others are frames without a note
    } cases[] = {
        {"not JSON", QStringLiteral("this is not JSON"), true},
        {"truncated", QStringLiteral(R"({"type":"channel","body":{)"), true},
        {"array", QStringLiteral("[1,2]"), true},
        {"number", QStringLiteral("42"), true}, // not a JSON document to Qt
        {"unknown message type", QStringLiteral(R"({"type":"noteUpdated","body":{"id":"x"}})"), false},
        {"no type", QStringLiteral(R"({"body":{"type":"note","body":{"id":"x"}}})"), false},
        {"body not an object", QStringLiteral(R"({"type":"channel","body":"note"})"), false},
        {"unknown channel id",
         QStringLiteral(R"({"type":"channel","body":{"id":"nobody","type":"note","body":{"id":"u1","text":"x"}}})"),
         false},
        {"unknown event",
         QStringLiteral(R"({"type":"channel","body":{"id":"x","type":"unreadNotification","body":{}}})"), false},
        {"note not an object", QStringLiteral(R"({"type":"channel","body":{"id":"x","type":"note","body":[1]}})"),
         false},
        {"note missing fields", QStringLiteral(R"({"type":"channel","body":{"type":"mention","body":{}}})"), false},
        {"huge nesting", QString(QStringLiteral("[")).repeated(5000), true},
    };
    int unreadable = 0;
    for (const auto &c : cases) {
        server.sendText(c.frame);
        unreadable += c.unreadable ? 1 : 0;
    }
    server.sendNote(QStringLiteral("homeTimeline"), note(QStringLiteral("after"), QStringLiteral("after all that")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.ids().contains(QStringLiteral("after")); }, timeout));
    drainQueue();
    // A note of an unknown subscription id is still a note (ids are not looked at); so is one
    // with every field missing.
    EXPECT_EQ(events.ids(), (QStringList{QStringLiteral("u1"), QString(), QStringLiteral("after")}));
    EXPECT_TRUE(events.read([](const Events &e) { return e.errors; }).isEmpty());
    EXPECT_EQ(handle->unreadableFrames(), unreadable);
    EXPECT_EQ(handle->state(), LXMisskeyStreamHandle::State::Open);
    EXPECT_EQ(events.disconnectedCount(), 0);
    mine->save();
    const auto loaded = LXMisskeyAccount::accountWithHostName(host(), mine->accountId(), client.stores());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->accessToken(), mine->accessToken());
}

TEST_F(MisskeyStreamingTest, AMessageLargerThanAnyEventEndsTheStream)
{
    Events events;
    const auto handle = open(account(), events);
    server.sendNote(QStringLiteral("homeTimeline"),
                    note(QStringLiteral("big"), QString(qsizetype{1536} * 1024, QLatin1Char('x'))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.closeCodes().isEmpty(); }, timeout));
    EXPECT_EQ(server.closeCodes(), QList<int>{QWebSocketProtocol::CloseCodeTooMuchData});
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.disconnectedCount() + events.errorCount() > 0; }, timeout));
    drainQueue();
    EXPECT_EQ(events.statusCount(), 0);
    EXPECT_EQ(handle->state(), LXMisskeyStreamHandle::State::Ended);
}

TEST_F(MisskeyStreamingTest, ServerCloseIsADisconnect)
{
    Events events;
    const auto handle = open(account(), events);
    server.closeClients();
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.disconnectedCount() == 1; }, timeout));
    drainQueue();
    EXPECT_EQ(events.errorCount(), 0);
    EXPECT_EQ(handle->state(), LXMisskeyStreamHandle::State::Ended);
}

TEST_F(MisskeyStreamingTest, RefusedOrUnfinishedHandshakesAreErrors)
{
    {
        FakeMisskeyServer refusing(FakeMisskeyServer::Handshake::Refuse);
        Events events;
        const auto handle = client.streamStatusWithAccount(LXMisskeyAccount::newAccount(
            refusing.hostName(), QStringLiteral("bad"), QStringLiteral("1"), QStringLiteral("x"), client.stores()));
        events.attach(*handle);
        ASSERT_TRUE(QTest::qWaitFor([&] { return events.errorCount() == 1; }, timeout));
        const Error error = events.read([](const Events &e) { return e.errors.at(0); });
        EXPECT_TRUE(LXMisskeyStreamHandle::isAuthenticationFailure(error)) << error.debugDescription().toStdString();
        EXPECT_EQ(events.connectedCount() + events.disconnectedCount(), 0);
    }
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        const QString gone = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
        probe.close();
        Events events;
        const auto handle = client.streamStatusWithAccount(LXMisskeyAccount::newAccount(
            gone, QStringLiteral("t"), QStringLiteral("1"), QStringLiteral("x"), client.stores()));
        events.attach(*handle);
        ASSERT_TRUE(QTest::qWaitFor([&] { return events.errorCount() == 1; }, timeout));
        const Error error = events.read([](const Events &e) { return e.errors.at(0); });
        EXPECT_EQ(error.domain(), QLatin1String("QAbstractSocket"));
        EXPECT_FALSE(LXMisskeyStreamHandle::isAuthenticationFailure(error));
    }
    {
        FakeMisskeyServer silent(FakeMisskeyServer::Handshake::Never);
        Events events;
        const auto handle = client.streamStatusWithAccount(LXMisskeyAccount::newAccount(
            silent.hostName(), QStringLiteral("t"), QStringLiteral("1"), QStringLiteral("x"), client.stores()));
        events.attach(*handle);
        // The emoji request and the upgrade both wait forever.
        ASSERT_TRUE(QTest::qWaitFor([&] { return silent.connectionCount() >= 1; }, timeout));
        clock.advance(60s); // one keep-alive tick: still waiting
        drainQueue();
        EXPECT_EQ(events.errorCount(), 0);
        EXPECT_EQ(handle->state(), LXMisskeyStreamHandle::State::Connecting);
        clock.advance(60s);
        ASSERT_TRUE(QTest::qWaitFor([&] { return events.errorCount() == 1; }, timeout));
        EXPECT_EQ(events.read([](const Events &e) { return e.errors.at(0).code(); }),
                  LXMisskeyStreamHandle::HandshakeTimedOut);
        EXPECT_EQ(handle->state(), LXMisskeyStreamHandle::State::Ended);
    }
}

TEST_F(MisskeyStreamingTest, PingsEverySixtySecondsOfTheClock)
{
    Events events;
    const auto handle = open(account(), events);
    clock.advance(59s);
    EXPECT_EQ(handle->keepAlivePings(), 0);
    clock.advance(1s);
    EXPECT_EQ(handle->keepAlivePings(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return handle->keepAlivePongs() == 1; }, timeout));
    clock.advance(60s);
    EXPECT_EQ(handle->keepAlivePings(), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return handle->keepAlivePongs() == 2; }, timeout));

    // Once the stream has ended the timer stops at its next tick.
    server.closeClients();
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.disconnectedCount() == 1; }, timeout));
    const int pending = clock.pendingCount();
    clock.advance(60s);
    EXPECT_EQ(handle->keepAlivePings(), 2);
    EXPECT_EQ(clock.pendingCount(), pending - 1);
    EXPECT_EQ(events.errorCount(), 0);
}

TEST_F(MisskeyStreamingTest, RequestedCloseIsNotReported)
{
    QSignalSpy closed(&server, &FakeMisskeyServer::clientClosed);
    Events events;
    const auto handle = open(account(), events);
    handle->disconnect();
    server.sendNote(QStringLiteral("homeTimeline"), note(QStringLiteral("late"), QStringLiteral("too late")));
    ASSERT_TRUE(closed.wait(timeout));
    EXPECT_EQ(server.closeCodes(), QList<int>{1000});
    drainQueue();
    EXPECT_EQ(events.statusCount() + events.errorCount() + events.disconnectedCount(), 0);

    // A handle disconnected before its connection started never opens one.
    const auto early = client.streamStatusWithAccount(account());
    early->disconnect();
    QCoreApplication::processEvents();
    drainQueue();
    QCoreApplication::processEvents();
    EXPECT_EQ(early->state(), LXMisskeyStreamHandle::State::Ended);
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST_F(MisskeyStreamingTest, AdapterHandsOnRenderedNotesFromTheQueue)
{
    const auto mine = account();
    MisskeyStreamHandle adapter(client.streamStatusWithAccount(mine));
    QMutex mutex;
    std::vector<std::shared_ptr<Status>> received;
    bool onMainThread = true;
    std::atomic<int> connected = 0;
    adapter.setOnConnected([&] { ++connected; });
    adapter.setOnStatus([&](const std::shared_ptr<Status> &status) {
        QMutexLocker lock(&mutex);
        onMainThread = MainThread::isCurrent();
        received.push_back(status);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return connected == 1; }, timeout));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.subscriptions().size() == 1; }, timeout));
    QJsonObject renote = FakeMisskeyServer::noteJson(
        QStringLiteral("rn"), QJsonValue::Null,
        FakeMisskeyServer::userJson(QStringLiteral("u2"), QStringLiteral("dave"), QStringLiteral("Dave")));
    renote.insert(QStringLiteral("renote"), note(QStringLiteral("orig"), QStringLiteral("a <b>b</b>\nc")));
    server.sendNote(QStringLiteral("homeTimeline"), renote);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QMutexLocker lock(&mutex);
            return !received.empty();
        },
        timeout));
    QMutexLocker lock(&mutex);
    EXPECT_FALSE(onMainThread);
    const auto status = std::dynamic_pointer_cast<MisskeyStatus>(received.at(0));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->statusID(), QLatin1String("orig"));
    ASSERT_TRUE(status->storedAttributedText().has_value()); // rendered before it left the queue
    EXPECT_EQ(status->storedAttributedText()->string(), QLatin1String("a <b>b</b> c"));
    EXPECT_EQ(status->user()->username(), QLatin1String("carol"));
    EXPECT_EQ(status->url(), QUrl(host() + QStringLiteral("/notes/orig")));
}

// The whole road: the stream controller opens the stream through the registered kind, notes arrive
// on the main thread, and connection events become notices and a restart 10 seconds later.
TEST_F(MisskeyStreamingTest, StreamControllerShowsNotesNoticesAndReconnects)
{
    QSignalSpy opened(&server, &FakeMisskeyServer::clientOpened);
    AccountKindRegistry registry = registeredKind();
    StreamController controller(registry, clock);
    Recorder recorder;
    controller.setDelegate(&recorder);
    const auto mine = account();
    const QString connecting = QStringLiteral("Connecting to @rin@127.0.0.1");
    const QString disconnected = QStringLiteral("Disconnected from @rin@127.0.0.1");

    controller.startStreamingWithAccount(mine);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.statuses.size() == 1; }, timeout));
    EXPECT_EQ(recorder.texts(), QStringList{connecting});
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.subscriptions(0).size() == 1; }, timeout));

    server.sendNote(QStringLiteral("homeTimeline"), note(QStringLiteral("5"), QStringLiteral("rain")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.statuses.size() == 2; }, timeout));
    EXPECT_EQ(recorder.statuses.back()->statusID(), QLatin1String("5"));
    EXPECT_EQ(recorder.statuses.back()->accountIdentifier(), mine->identifier());

    server.closeClients();
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.statuses.size() == 3; }, timeout));
    EXPECT_EQ(recorder.texts().last(), disconnected);
    clock.advance(9s);
    drainQueue();
    QCoreApplication::processEvents();
    EXPECT_EQ(server.connectionCount(), 1);
    clock.advance(1s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.statuses.size() == 4; }, timeout));
    EXPECT_EQ(server.connectionCount(), 2);
    EXPECT_EQ(opened.size(), 2);
    EXPECT_EQ(recorder.texts(), (QStringList{connecting, QStringLiteral("rain"), disconnected, connecting}));

    // A frame that is not JSON is dropped: no notice, no restart, and the next note comes through.
    server.sendText(QStringLiteral("garbage"));
    server.sendNote(QStringLiteral("homeTimeline"), note(QStringLiteral("6"), QStringLiteral("still raining")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.statuses.size() == 5; }, timeout));
    EXPECT_EQ(recorder.texts().last(), QStringLiteral("still raining"));
    EXPECT_EQ(server.openClientCount(), 1);
    EXPECT_EQ(server.connectionCount(), 2);

    // Stopping the stream closes it quietly: no notice, no restart.
    QSignalSpy closed(&server, &FakeMisskeyServer::clientClosed);
    controller.disconnectStreamWithAccount(mine);
    ASSERT_TRUE(closed.wait(timeout));
    clock.advance(20s);
    drainQueue();
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder.statuses.size(), 5u);
    EXPECT_EQ(server.connectionCount(), 2);
}

TEST_F(MisskeyStreamingTest, StreamControllerStopsRetryingARefusedToken)
{
    FakeMisskeyServer refusing(FakeMisskeyServer::Handshake::Refuse);
    AccountKindRegistry registry = registeredKind();
    StreamController controller(registry, clock);
    Recorder recorder;
    controller.setDelegate(&recorder);
    const auto refused = LXMisskeyAccount::newAccount(refusing.hostName(), QStringLiteral("revoked"),
                                                      QStringLiteral("1"), QStringLiteral("x"), client.stores());
    QSignalSpy changed(&controller, &StreamController::accountNeedsAuthenticationChanged);
    controller.startStreamingWithAccount(refused);
    ASSERT_TRUE(changed.wait(timeout));
    EXPECT_TRUE(controller.accountNeedsAuthentication(*refused));
    const auto upgrades = [&] {
        const QList<QUrl> urls = refusing.streamingRequestUrls();
        return std::count_if(urls.begin(), urls.end(),
                             [](const QUrl &url) { return url.path() == QLatin1String("/streaming"); });
    };
    EXPECT_EQ(upgrades(), 1);
    clock.advance(1h);
    drainQueue();
    QCoreApplication::processEvents();
    EXPECT_EQ(upgrades(), 1);
    EXPECT_EQ(refused->accessToken(), QLatin1String("revoked")); // the token is kept for the user to decide
}
