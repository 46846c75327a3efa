/*
 * Runs the Mastodon streaming client against fake servers, from the building of the streaming
 * address up to drops on an overlay window and rows in a history. Network events have to be
 * awaited, so tests poll for them with a deadline, while keep-alive ticks and reconnect delays run
 * on a manual clock that the tests advance themselves. Stream callbacks arrive on the client's
 * callback queue, so what they record sits behind a mutex, and tests drain that queue before
 * asserting that something did not happen. Later tests put a StreamController on top, which passes
 * statuses and its own notices to a delegate on the main thread.
 */
#include "AccountKindRegistry.h"
#include "Dispatch.h"
#include "FakeMastodonServer.h"
#include "FakeMastodonStreaming.h"
#include "HistoryTableModel.h"
#include "HistoryWindowController.h"
#include "ImageStore.h"
#include "LXMastodonAccount.h"
#include "LXMastodonApp.h"
#include "LXMastodonStatus.h"
#include "LXMastodonStreamHandle.h"
#include "MastodonStatus.h"
#include "MastodonStreamHandle.h"
#include "MastodonTestSupport.h"
#include "OverlayWindowController.h"
#include "SettingsEnvironment.h"
#include "StreamController.h"
#include "StreamControllerDelegate.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTcpServer>
#include <QThread>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Milliseconds, as qWaitFor and QSignalSpy::wait take them. It is a ceiling for waits that
// normally end much sooner: a connection that hangs fails the test instead of blocking it.
constexpr int timeout = 10000;
// Holds characters with a meaning of their own in a query string. An unescaped & would cut the
// token off after "specials", and a server may read an unescaped + as a space.
const QString token = QStringLiteral("tok+en/with=specials&more");

// What a stream reported, from the client's callback queue.
struct Events
{
    // Mutable so that the const readers below can lock it. The callbacks write on the callback
    // queue while the test polls from its own thread.
    mutable QMutex mutex;
    QList<std::shared_ptr<LXMastodonStatus>> statuses;
    QList<Error> errors;
    int connected = 0;
    int disconnected = 0;

    // The handlers capture this, so the Events object must outlive any callback the handle can
    // still make. Tests therefore declare Events before the handle, which makes the handle go out
    // of scope first.
    void attach(LXMastodonStreamHandle &handle)
    {
        handle.setOnStatus([this](const std::shared_ptr<LXMastodonStatus> &status) {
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
    // Runs f under the lock and hands back a copy, as a plain auto return type drops references. f
    // must not call statusCount() or the other readers: QMutex is not recursive, and a second lock
    // on the same thread would deadlock.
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
};

// Delegate that keeps what the controller delivers. Being a QObject gives it a thread(), the one
// that created it, against which deliveries are checked.
class Recorder : public QObject, public StreamControllerDelegate
{
public:
    void streamControllerDidReceivedStatus(StreamController &, const std::shared_ptr<Status> &status) override
    {
        // The vector below has no lock, unlike Events, so a delivery straight from the callback
        // queue would race with the test reading it.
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
    // The controller's notices, such as "Connecting to …", arrive here as statuses too, in order
    // with the posts. The counts that tests wait for therefore include them.
    std::vector<std::shared_ptr<Status>> statuses;
};

// The smallest status the tests need: an id, HTML content and an author. The author is fixed as
// account 7, carol, and so can be told from account 42, which receives the stream.
QJsonObject statusJSON(const QString &id, const QString &content)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("content"), content},
            {QStringLiteral("account"), QJsonObject{{QStringLiteral("id"), QStringLiteral("7")},
                                                    {QStringLiteral("acct"), QStringLiteral("carol")}}}};
}

// Googletest builds a new fixture object for each test, so a transfer timeout set on the client or
// time advanced on the clock in one test does not carry over to the next.
class MastodonStreamingTest : public ::testing::Test
{
protected:
    // An account that streams from `host` itself, as the instance information of a small server
    // says (the streaming fake alone answers no REST request); see `accountAsking` for one that asks.
    std::shared_ptr<LXMastodonAccount>
    account(const QString &host, const QString &source = QStringLiteral("user"), const QString &hashtag = {},
            const QDateTime &expires = QDateTime(QDate(2121, 1, 1), QTime(0, 0), Qt::UTC))
    {
        auto made = accountAsking(host, source, hashtag, expires);
        // Empty information announces no streaming address, so the stream stays on the host.
        // Having it set at all is what spares the request to the server.
        made->setInstanceInfo(LXMastodonInstanceInfo());
        return made;
    }

    // An account that has not asked its server about itself yet, as every loaded account.
    std::shared_ptr<LXMastodonAccount>
    accountAsking(const QString &host, const QString &source = QStringLiteral("user"), const QString &hashtag = {},
                  const QDateTime &expires = QDateTime(QDate(2121, 1, 1), QTime(0, 0), Qt::UTC))
    {
        // The displayName comes back in the controller's notices: "@me@fake" here is what makes
        // "Connecting to @me@fake" there.
        const QVariantMap entry{
            {QStringLiteral("url"), QStringLiteral("%1/@me").arg(host)},
            {QStringLiteral("host"), host},
            {QStringLiteral("displayName"), QStringLiteral("@me@fake")},
            {QStringLiteral("expires"), expires},
            {QStringLiteral("source"), source},
            {QStringLiteral("hashtag"), hashtag},
        };
        // The account id 42 is what received statuses are checked against. The expiry in the entry
        // decides the first step of a stream: with a date in 2121 the token is used as it is, with
        // one in 2001 it is refreshed first.
        return std::make_shared<LXMastodonAccount>(
            std::make_shared<LXMastodonApp>(host, QStringLiteral("id"), QStringLiteral("secret")), QStringLiteral("42"),
            token, std::nullopt, entry, client.stores());
    }

    // Mastodon-family accounts stream through this test's client, as the program registers them.
    void registerKind(AccountKindRegistry &registry)
    {
        // The openStream lambda captures the fixture and uses its client, so the registry must not
        // open streams once the fixture is gone. A registry local to a test body meets that, as it
        // is destroyed before the fixture. No accounts are listed, since tests hand theirs to the
        // controller directly.
        registry.registerKind({.name = QString::fromLatin1(LXMastodonAccount::kindName),
                               .order = 0,
                               .allAccounts = {},
                               .openStream =
                                   [this](const std::shared_ptr<Account> &account) {
                                       return MastodonStreamHandle::openStreamWithAccount(client, account);
                                   },
                               .wiring = MastodonStreamHandle::streamWiring()});
    }

    // A stream of a new account on `server`, its events recorded in `events`.
    std::shared_ptr<LXMastodonStreamHandle> open(FakeMastodonStreaming &server, Events &events)
    {
        // Returns without waiting for the connection. The caller waits for connectedCount() or
        // errorCount() to change before relying on the state of the stream.
        auto handle = client.streamingStatusesWithAccount(account(server.hostName()));
        events.attach(*handle);
        return handle;
    }

    // Everything the queue had to do by now is done.
    void drainQueue()
    {
        // The empty task is waited for, and with it whatever was queued ahead of it. A frame still
        // on its way through a socket is not covered, which is why tests first wait for some
        // visible event and drain afterwards.
        client.callbackQueue().postAndWait([] {});
    }

    // Members are built in this order and destroyed in reverse: defaults needs the path of dir,
    // and client is given defaults and clock, which must both outlive it. Moving client up would
    // hand it objects that do not exist yet.
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    // Stands still until a test advances it, so sixty-second ticks and ten-second delays cost no
    // real time and fall at exact moments.
    ManualClock clock;
    LXMastodonClient client{Keychain::system(), defaults, clock, QStringLiteral("https://quillfen.test/")};
};

} // namespace

// Needs neither fixture nor network, as streamingURL is a static function. The rows show the
// scheme following the host's, https to wss and http to ws, with the port kept and the host's path
// dropped: port 8080 survives in the second row, /some/path does not.
TEST(LXMastodonStreamURLTest, BuildsTheStreamingAddressFromHostSourceAndToken)
{
    const struct
    {
        const char *host;
        // The number selects the stream name: 0 is public, 3 hashtag, 4 hashtag:local, 5 user, 6
        // user:notification and 7 list. The 9 in the last row has no name and leaves a bare
        // "stream" key without a value.
        unsigned source;
        // Sent as "tag" with source 3, where the + must become %2B so that it is not read as a
        // space. The rows with sources 0, 6 and 7 that pass "x" expect it to be left out.
        const char *hashtag;
        // Sent as "list" with source 7 and left out with sources 0 and 6, although their rows pass
        // one. When it is empty, source 7 drops the parameter instead of sending an empty value.
        const char *listId;
        const char *expected;
    } cases[] = {
        {"https://m.example", 5, "", "", "wss://m.example/api/v1/streaming?access_token=T&stream=user"},
        {"http://m.example:8080/some/path", 0, "x", "9",
         "ws://m.example:8080/api/v1/streaming?access_token=T&stream=public"},
        {"https://m.example", 3, "cats+dogs", "",
         "wss://m.example/api/v1/streaming?access_token=T&stream=hashtag&tag=cats%2Bdogs"},
        {"https://m.example", 4, "", "", "wss://m.example/api/v1/streaming?access_token=T&stream=hashtag%3Alocal"},
        {"https://m.example", 7, "x", "12", "wss://m.example/api/v1/streaming?access_token=T&stream=list&list=12"},
        {"https://m.example", 7, "", "", "wss://m.example/api/v1/streaming?access_token=T&stream=list"},
        {"https://m.example", 6, "x", "12",
         "wss://m.example/api/v1/streaming?access_token=T&stream=user%3Anotification"},
        {"https://m.example", 9, "", "", "wss://m.example/api/v1/streaming?access_token=T&stream"},
    };
    for (const auto &c : cases) {
        const QUrl url =
            LXMastodonStreamHandle::streamingURL(QString::fromLatin1(c.host), c.source, QString::fromLatin1(c.hashtag),
                                                 QString::fromLatin1(c.listId), QStringLiteral("T"));
        // FullyEncoded keeps the percent escapes visible, so the comparison notices whether %2B
        // and %3A were really written. As whole strings are compared, the order of the query items
        // counts too.
        EXPECT_EQ(url.toString(QUrl::FullyEncoded), QLatin1String(c.expected)) << c.host << " " << c.source;
    }
    // The token reaches the server intact whatever it holds.
    const QUrl url = LXMastodonStreamHandle::streamingURL(QStringLiteral("https://m.example"), 5, {}, {}, token);
    // QUrlQuery splits the query at & before it decodes the values, so the full token comes back
    // just when its own & was escaped. Otherwise the value would end at "specials".
    EXPECT_EQ(QUrlQuery(url).queryItemValue(QStringLiteral("access_token"), QUrl::FullyDecoded), token);
}

// Large servers stream on a host of their own, announced in their instance information; the token
// goes there only as safely as to the server itself.
TEST(LXMastodonStreamURLTest, StreamsWhereTheServerAnnouncesWhenTheTokenMayGoThere)
{
    const struct
    {
        const char *host;
        // Both web and WebSocket schemes are accepted: https with port 4000 becomes wss with the
        // same port. A name without a scheme parses as a relative path and leaves the URL without
        // a host, so it counts as no announcement, just as the empty string does.
        const char *announced;
        const char *expected;
    } cases[] = {
        {"https://m.example", "", "wss://m.example/api/v1/streaming?access_token=T&stream=user"},
        {"https://m.example/some/path", "wss://streaming.m.example",
         "wss://streaming.m.example/api/v1/streaming?access_token=T&stream=user"},
        {"https://m.example", "https://streaming.m.example:4000/",
         "wss://streaming.m.example:4000/api/v1/streaming?access_token=T&stream=user"},
        // A path is the streaming API's prefix; query, fragment and user information are not ours to send.
        {"https://m.example", "wss://who:pw@m.example/stream/?x=1#y",
         "wss://m.example/stream/api/v1/streaming?access_token=T&stream=user"},
        // No token in plain text from a server reached over TLS.
        {"https://m.example", "ws://streaming.m.example",
         "wss://m.example/api/v1/streaming?access_token=T&stream=user"},
        {"https://m.example", "http://streaming.m.example",
         "wss://m.example/api/v1/streaming?access_token=T&stream=user"},
        {"http://127.0.0.1:3000", "ws://127.0.0.1:4000",
         "ws://127.0.0.1:4000/api/v1/streaming?access_token=T&stream=user"},
        {"http://127.0.0.1:3000", "wss://s.example", "wss://s.example/api/v1/streaming?access_token=T&stream=user"},
        // Not a web address: the server's own host.
        {"https://m.example", "file:///etc/passwd", "wss://m.example/api/v1/streaming?access_token=T&stream=user"},
        {"https://m.example", "wss://", "wss://m.example/api/v1/streaming?access_token=T&stream=user"},
        {"https://m.example", "streaming.m.example", "wss://m.example/api/v1/streaming?access_token=T&stream=user"},
    };
    for (const auto &c : cases) {
        const QUrl url = LXMastodonStreamHandle::streamingURL(
            QString::fromLatin1(c.host), 5, {}, {}, QStringLiteral("T"), QUrl(QString::fromLatin1(c.announced)));
        // A rejected announcement is no error: the expected address is then the one built from the
        // server's own host. The message names both inputs because several rows share the same
        // host.
        EXPECT_EQ(url.toString(QUrl::FullyEncoded), QLatin1String(c.expected)) << c.host << " " << c.announced;
    }
}

// Where the stream goes: the host the instance information announces (either version's form), or
// the server's own when it announces none. The main host here answers the streaming path with 404.
TEST_F(MastodonStreamingTest, StreamsFromTheHostTheInstanceInformationAnnounces)
{
    const struct
    {
        const char *name;
        bool servesInstanceV2;
        bool announces;
        // The older endpoint is asked when version 2 is missing or announces nothing, which costs
        // one request more. When version 2 gives an address, the expected count is 0.
        int instanceV1Requests;
    } cases[] = {
        {"Mastodon 4 announces in /api/v2/instance", true, true, 0},
        {"an older server announces in /api/v1/instance only", false, true, 1},
        {"nothing announced", true, false, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Both fakes are made anew for each row, so that the request counts below start from zero.
        FakeMastodonServer rest;
        ASSERT_TRUE(rest.start());
        FakeMastodonStreaming streaming;
        rest.setServesInstanceV2(c.servesInstanceV2);
        if (c.announces) {
            rest.setStreamingURL(streaming.streamingURL());
        }
        Events events;
        // Uses accountAsking because account() would set the instance information beforehand, and
        // the client would then have nothing to ask for.
        const auto handle = client.streamingStatusesWithAccount(accountAsking(rest.baseUrl()));
        events.attach(*handle);
        // Waits for either outcome, so that the wrong one fails at once in the assertions below
        // instead of after the whole timeout.
        ASSERT_TRUE(QTest::qWaitFor([&] { return events.connectedCount() + events.errorCount() > 0; }, timeout));
        // Version 2 is asked first in all three cases, even of the server that does not serve it.
        EXPECT_EQ(rest.requestsTo(QStringLiteral("/api/v2/instance")).size(), 1);
        EXPECT_EQ(rest.requestsTo(QStringLiteral("/api/v1/instance")).size(), c.instanceV1Requests);
        if (c.announces) {
            EXPECT_EQ(events.connectedCount(), 1);
            // An ASSERT, because the lines after it read element 0, which an empty list does not
            // have.
            ASSERT_EQ(streaming.requestUrls().size(), 1);
            EXPECT_EQ(streaming.requestUrls().at(0).path(), QLatin1String("/api/v1/streaming"));
            EXPECT_EQ(QUrlQuery(streaming.requestUrls().at(0))
                          .queryItemValue(QStringLiteral("access_token"), QUrl::FullyDecoded),
                      token);
            // The main host must not have been tried as well, as that would have sent it a second
            // streaming request with the token.
            EXPECT_TRUE(rest.requestsTo(QStringLiteral("/api/v1/streaming")).isEmpty());
            streaming.sendEvent(QStringLiteral("update"),
                                statusJSON(QStringLiteral("9"), QStringLiteral("<p>far</p>")));
            EXPECT_TRUE(QTest::qWaitFor([&] { return events.statusCount() == 1; }, timeout));
        } else {
            // Here the error is the wanted result: together with the one request on the main
            // host's streaming path it shows that the stream went there and nowhere else.
            EXPECT_EQ(events.errorCount(), 1);
            EXPECT_EQ(rest.requestsTo(QStringLiteral("/api/v1/streaming")).size(), 1);
            EXPECT_EQ(streaming.connectionCount(), 0);
        }
    }
}

// The whole road: reconnects go back to the announced host without asking again; starting the
// account anew (a fresh snapshot) asks again.
TEST_F(MastodonStreamingTest, TheAnnouncedHostIsAskedOncePerStartOfTheAccount)
{
    FakeMastodonServer rest;
    ASSERT_TRUE(rest.start());
    FakeMastodonStreaming streaming;
    rest.setStreamingURL(streaming.streamingURL());
    // Created before the stream is started, as a spy records just the signals emitted during its
    // own lifetime.
    QSignalSpy opened(&streaming, &FakeMastodonStreaming::clientOpened);
    AccountKindRegistry registry;
    registerKind(registry);
    // Controller and client share the fixture's clock, so one advance() moves reconnect delays and
    // keep-alive ticks together.
    StreamController controller(registry, clock);
    Recorder recorder;
    controller.setDelegate(&recorder);

    controller.startStreamingWithAccount(accountAsking(rest.baseUrl()));
    ASSERT_TRUE(opened.wait(timeout));
    streaming.closeClients();
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.statuses.size() == 2; }, timeout)); // connecting, reconnecting
    // The reconnecting notice awaited above shows that the controller has dealt with the close.
    // Advancing the clock earlier could find no reconnect pending, and the time would pass without
    // effect.
    clock.advance(StreamController::ReconnectDelay);
    // Polls the count instead of calling wait(), which needs a signal emitted after the call and
    // would miss one that had already come.
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened.size() == 2; }, timeout));
    EXPECT_EQ(rest.requestsTo(QStringLiteral("/api/v2/instance")).size(), 1);

    // This is a new account object without instance information, so the question is put again and
    // the total rises from 1 to 2.
    controller.startStreamingWithAccount(accountAsking(rest.baseUrl()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened.size() == 3; }, timeout));
    EXPECT_EQ(rest.requestsTo(QStringLiteral("/api/v2/instance")).size(), 2);
    EXPECT_TRUE(rest.requestsTo(QStringLiteral("/api/v1/streaming")).isEmpty());
    controller.disconnectStreamWithAccount(accountAsking(rest.baseUrl()));
}

// A frame that cannot be read is dropped without a word to the controller, which would otherwise
// reconnect and lose every post in between; the statuses around it arrive.
TEST_F(MastodonStreamingTest, ReceivesStatusesAndDropsBadFrames)
{
    FakeMastodonStreaming server;
    Events events;
    const auto handle = open(server, events);
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.connectedCount() == 1; }, timeout));
    EXPECT_EQ(handle->state(), LXMastodonStreamHandle::State::Open);
    ASSERT_EQ(server.requestUrls().size(), 1);
    const QUrlQuery query(server.requestUrls().at(0));
    EXPECT_EQ(server.requestUrls().at(0).path(), QLatin1String("/api/v1/streaming"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("access_token"), QUrl::FullyDecoded), token);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("stream")), QLatin1String("user"));

    // One readable post goes before the odd frames and one after them. A WebSocket keeps messages
    // in order, so the arrival of the second post shows that everything between has been handled.
    server.sendEvent(QStringLiteral("update"), statusJSON(QStringLiteral("1"), QStringLiteral("<p>before</p>")));
    server.sendText(QStringLiteral("this is not json"));
    // Valid JSON, but an array. An event has to be an object, so this counts as unreadable just
    // like the plain text before it.
    server.sendText(QStringLiteral("[1, 2]"));
    // From here on the frames are readable but bring no new post, so they add neither a status nor
    // an unreadable frame. The payload of this one is a bare id, not an object.
    server.sendEventWithPayloadText(QStringLiteral("delete"), QStringLiteral("1005"));
    server.sendEvent(QStringLiteral("filters_changed"), QJsonObject{});
    // Carries a complete status with id 9, which must not be mistaken for a post of the timeline.
    server.sendEvent(QStringLiteral("notification"), {{QStringLiteral("type"), QStringLiteral("follow")},
                                                      {QStringLiteral("status"), statusJSON("9", "x")}});
    server.sendEvent(QStringLiteral("update"),
                     statusJSON(QStringLiteral("2"), QStringLiteral("<p>after all that</p>")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.statusCount() == 2; }, timeout));

    // Copies both lists under a single lock, so the checks below can read them without holding the
    // mutex.
    const auto [statuses, errors] = events.read([](const Events &e) { return std::pair(e.statuses, e.errors); });
    EXPECT_EQ(statuses.at(0)->statusID(), QLatin1String("1"));
    EXPECT_EQ(statuses.at(1)->statusID(), QLatin1String("2"));
    // The receiving account, 42, and not the author in the JSON, who is 7.
    EXPECT_EQ(statuses.at(1)->account()->accountId(), QLatin1String("42"));
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(handle->unreadableFrames(), 2); // the two frames that are not JSON objects
    EXPECT_EQ(events.disconnectedCount(), 0);
    EXPECT_EQ(handle->state(), LXMastodonStreamHandle::State::Open);
}

// Unlike an unreadable frame, which costs just itself, an oversized message costs the whole
// stream: the connection is closed, no status is delivered and the handle ends.
TEST_F(MastodonStreamingTest, AMessageLargerThanAnyEventEndsTheStream)
{
    FakeMastodonStreaming server;
    Events events;
    const auto handle = open(server, events);
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.connectedCount() == 1; }, timeout));
    // 1536 × 1024 gives 1,572,864 letters of one byte each in UTF-8, so the message is a little
    // over 1.5 MiB with the JSON around it.
    const QString huge = QStringLiteral("<p>%1</p>").arg(QString(qsizetype{1536} * 1024, QLatin1Char('x')));
    server.sendEvent(QStringLiteral("update"), statusJSON(QStringLiteral("1"), huge));
    // The client closes with "message too big" rather than reading it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.closeCodes().isEmpty(); }, timeout));
    EXPECT_EQ(server.closeCodes(), QList<int>{QWebSocketProtocol::CloseCodeTooMuchData});
    // Either report will do, as the test does not settle whether closing the connection shows up
    // as a disconnect or as a socket error.
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.disconnectedCount() + events.errorCount() > 0; }, timeout));
    drainQueue();
    EXPECT_EQ(events.statusCount(), 0);
    EXPECT_EQ(handle->state(), LXMastodonStreamHandle::State::Ended);
}

// Once a stream has opened, its end by the server is reported a single time as a disconnect and
// not as an error as well.
TEST_F(MastodonStreamingTest, ServerCloseIsADisconnect)
{
    FakeMastodonStreaming server;
    Events events;
    const auto handle = open(server, events);
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.connectedCount() == 1; }, timeout));
    server.closeClients();
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.disconnectedCount() == 1; }, timeout));
    // Lets an error that was queued right behind the disconnect come out before the count is read.
    drainQueue();
    EXPECT_EQ(events.errorCount(), 0);
    EXPECT_EQ(handle->state(), LXMastodonStreamHandle::State::Ended);
}

// Covers three failures before a stream is open: a refused upgrade, a port without a listener, and
// an upgrade that is never answered. Each block has its own events, so an errorCount() of 1
// belongs to that failure alone.
TEST_F(MastodonStreamingTest, RefusedOrUnfinishedHandshakesAreErrors)
{
    {
        FakeMastodonStreaming server(FakeMastodonStreaming::Handshake::Refuse);
        Events events;
        const auto handle = open(server, events);
        ASSERT_TRUE(QTest::qWaitFor([&] { return events.errorCount() == 1; }, timeout));
        EXPECT_EQ(server.requestUrls().size(), 1);
        EXPECT_EQ(events.connectedCount() + events.disconnectedCount(), 0);
    }
    {
        // Nothing listens on this port any more.
        QTcpServer probe;
        // Port 0 lets the system pick a free port. After close() its number is known to have been
        // free a moment ago, which makes a refused connection far more likely than with a fixed
        // number.
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        const QString host = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
        probe.close();
        Events events;
        const auto handle = client.streamingStatusesWithAccount(account(host));
        events.attach(*handle);
        ASSERT_TRUE(QTest::qWaitFor([&] { return events.errorCount() == 1; }, timeout));
        // The domain names the socket class, which tells a failure of the network from the
        // handle's own timeout codes used below.
        EXPECT_EQ(events.read([](const Events &e) { return e.errors.at(0).domain(); }),
                  QLatin1String("QAbstractSocket"));
    }
    {
        FakeMastodonStreaming server(FakeMastodonStreaming::Handshake::Never);
        Events events;
        const auto handle = open(server, events);
        // The fake counts the connection before the upgrade is answered, so this shows that the
        // client has arrived and is waiting. The clock must not move sooner, or the ticks would
        // measure some earlier step.
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.connectionCount() == 1; }, timeout));
        clock.advance(60s); // one keep-alive tick: still waiting
        drainQueue();
        EXPECT_EQ(events.errorCount(), 0);
        EXPECT_EQ(handle->state(), LXMastodonStreamHandle::State::Connecting);
        // The second tick, at 120 seconds in all, finds the handshake still open and gives it up
        // with an error of its own code.
        clock.advance(60s);
        ASSERT_TRUE(QTest::qWaitFor([&] { return events.errorCount() == 1; }, timeout));
        EXPECT_EQ(events.read([](const Events &e) { return e.errors.at(0).code(); }),
                  LXMastodonStreamHandle::HandshakeTimedOut);
        EXPECT_EQ(handle->state(), LXMastodonStreamHandle::State::Ended);
    }
}

// Refused credentials cannot be fixed by retrying; everything else may pass on a later try.
TEST_F(MastodonStreamingTest, OnlyRefusedCredentialsAreAuthenticationFailures)
{
    FakeMastodonStreaming refusing(FakeMastodonStreaming::Handshake::Refuse);
    FakeMastodonServer rest; // knows no app "id": refreshing its token is an OAuth "invalid_client"
    ASSERT_TRUE(rest.start());
    FakeMastodonServer unwell;
    ASSERT_TRUE(unwell.start());
    // The reply is an HTML page with status 503 and no OAuth error in it. It says nothing about
    // the credentials, so a later attempt may succeed.
    unwell.scriptNextReply(QStringLiteral("/oauth/token"), {503, "<html>Service Unavailable</html>", "text/html"});
    // An expiry in the past forces a token refresh before the stream is opened, which is how the
    // second and third cases fail without any streaming server.
    const QDateTime expired(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    struct Case
    {
        const char *name;
        QString host;
        QDateTime expires;
        bool authenticationFailure;
    };
    // The first case keeps a valid expiry so that it gets past the token and reaches the refused
    // upgrade. The other two point at REST servers, where the token request itself goes wrong.
    const Case cases[] = {
        {"upgrade answered 401", refusing.hostName(), QDateTime(QDate(2121, 1, 1), QTime(0, 0), Qt::UTC), true},
        {"token refresh refused", rest.baseUrl(), expired, true},
        {"token refresh met a broken server", unwell.baseUrl(), expired, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Events events;
        const auto handle = client.streamingStatusesWithAccount(account(c.host, QStringLiteral("user"), {}, c.expires));
        events.attach(*handle);
        ASSERT_TRUE(QTest::qWaitFor([&] { return events.errorCount() == 1; }, timeout));
        // Copied out of the lock, so that the checks and the failure message below can use it
        // freely.
        const Error error = events.read([](const Events &e) { return e.errors.at(0); });
        EXPECT_EQ(LXMastodonStreamHandle::isAuthenticationFailure(error), c.authenticationFailure)
            << error.domain().toStdString() << " " << error.code() << " " << error.localizedDescription().toStdString();
    }
}

// A token refresh that never gets an answer ends the stream with an error the controller retries:
// by the transfer timeout, or at the latest by the second keep-alive tick.
TEST_F(MastodonStreamingTest, AStalledTokenStepEndsTheStream)
{
    FakeMastodonServer rest;
    ASSERT_TRUE(rest.start());
    const QDateTime expired(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    {
        SCOPED_TRACE("transfer timeout");
        // Real time, not time of the manual clock: the clock stands still in this block, so the
        // ticks cannot be what ends the stream.
        client.setTransferTimeout(300ms);
        rest.stallNextRequest(QStringLiteral("/oauth/token"));
        Events events;
        const auto handle =
            client.streamingStatusesWithAccount(account(rest.baseUrl(), QStringLiteral("user"), {}, expired));
        events.attach(*handle);
        ASSERT_TRUE(QTest::qWaitFor([&] { return events.errorCount() == 1; }, timeout));
        const Error error = events.read([](const Events &e) { return e.errors.at(0); });
        EXPECT_FALSE(LXMastodonStreamHandle::isAuthenticationFailure(error));
        // The network's own domain shows that the transfer timeout ended the wait, and not the
        // handle's TokenStepTimedOut as in the next block.
        EXPECT_EQ(error.domain(), QStringLiteral("QNetworkReply"));
        EXPECT_EQ(handle->state(), LXMastodonStreamHandle::State::Ended);
    }
    {
        SCOPED_TRACE("keep-alive ticks");
        // An hour of real time keeps the transfer timeout out of the way, which leaves the ticks
        // as the one thing that can end the wait.
        client.setTransferTimeout(1h);
        rest.stallNextRequest(QStringLiteral("/oauth/token"));
        Events events;
        const auto handle =
            client.streamingStatusesWithAccount(account(rest.baseUrl(), QStringLiteral("user"), {}, expired));
        events.attach(*handle);
        // The count is 2 because the stalled request of the first block is still on the server's
        // list. Waiting for it makes sure the new request is under way before the clock moves.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return rest.requestsTo(QStringLiteral("/oauth/token")).size() == 2; }, timeout));
        // The first tick finds the token step pending and lets it go on. The one after it, at 120
        // seconds, ends the stream.
        clock.advance(60s);
        drainQueue();
        EXPECT_EQ(events.errorCount(), 0);
        EXPECT_EQ(handle->state(), LXMastodonStreamHandle::State::WaitingForToken);
        clock.advance(60s);
        ASSERT_TRUE(QTest::qWaitFor([&] { return events.errorCount() == 1; }, timeout));
        EXPECT_EQ(events.read([](const Events &e) { return e.errors.at(0).code(); }),
                  LXMastodonStreamHandle::TokenStepTimedOut);
        EXPECT_EQ(handle->state(), LXMastodonStreamHandle::State::Ended);
    }
}

// The whole road: a server that refuses the account's token is not asked again and again; the
// account needs authentication until it is started anew.
TEST_F(MastodonStreamingTest, StreamControllerStopsRetryingARefusedAccount)
{
    FakeMastodonStreaming server(FakeMastodonStreaming::Handshake::Refuse);
    AccountKindRegistry registry;
    registerKind(registry);
    StreamController controller(registry, clock);
    Recorder recorder;
    controller.setDelegate(&recorder);
    const auto refused = account(server.hostName());
    QSignalSpy changed(&controller, &StreamController::accountNeedsAuthenticationChanged);

    controller.startStreamingWithAccount(refused);
    ASSERT_TRUE(changed.wait(timeout));
    EXPECT_TRUE(controller.accountNeedsAuthentication(*refused));
    // The whole list is compared, so neither a connecting nor a reconnecting notice may have come
    // along with this one.
    EXPECT_EQ(recorder.texts(), QStringList{QStringLiteral("Sign in to @me@fake again")});
    // An hour is 360 times the ten-second reconnect delay, so a retry that was still scheduled
    // would come due here.
    clock.advance(1h);
    // Two steps are needed to let late effects show: first the callback queue finishes its work,
    // then the main thread handles what was posted to it.
    drainQueue();
    QCoreApplication::processEvents();
    EXPECT_EQ(server.connectionCount(), 1);

    controller.startStreamingWithAccount(refused);
    // The mark is cleared by the start itself. It is read before the server has had time to refuse
    // again, and the second connection below shows that a real attempt follows.
    EXPECT_FALSE(controller.accountNeedsAuthentication(*refused));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.connectionCount() == 2; }, timeout));
}

// A ping is counted as soon as the clock makes it due, so it can be read right after advance(). A
// pong has to travel from the server and is waited for.
TEST_F(MastodonStreamingTest, PingsEverySixtySecondsOfTheClock)
{
    FakeMastodonStreaming server;
    Events events;
    const auto handle = open(server, events);
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.connectedCount() == 1; }, timeout));

    clock.advance(59s);
    // 59 seconds are one short of the interval. The next second makes it 60 and brings the first
    // ping.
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
    // Taken after the disconnect, while the last tick is still scheduled. Advancing 60 seconds
    // uses that tick up without scheduling another, hence pending - 1 and a ping count that stays
    // at 2.
    const int pending = clock.pendingCount();
    clock.advance(60s);
    EXPECT_EQ(handle->keepAlivePings(), 2);
    EXPECT_EQ(clock.pendingCount(), pending - 1);
    EXPECT_EQ(events.errorCount(), 0);
}

// A close the caller asked for silences the handle: no disconnect is reported, nor an error or a
// status that arrives afterwards. The controller therefore has no cause to reconnect.
TEST_F(MastodonStreamingTest, RequestedCloseIsNotReported)
{
    FakeMastodonStreaming server;
    QSignalSpy closed(&server, &FakeMastodonStreaming::clientClosed);
    Events events;
    const auto handle = open(server, events);
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.connectedCount() == 1; }, timeout));

    handle->disconnect();
    // Sent when the handle has been told to close. Whether or not it still crosses the connection,
    // it must not reach the handler.
    server.sendEvent(QStringLiteral("update"), statusJSON(QStringLiteral("3"), QStringLiteral("too late")));
    ASSERT_TRUE(closed.wait(timeout));
    // 1000 is the WebSocket code for a normal closure.
    EXPECT_EQ(server.closeCodes(), QList<int>{1000});
    drainQueue();
    // None of the three counts can be negative, so a sum of zero means that all of them are zero.
    EXPECT_EQ(events.statusCount() + events.errorCount() + events.disconnectedCount(), 0);

    // A disconnect while the token is pending means the stream never opens.
    Events late;
    // Built directly instead of through the client, which lets the test decide when the token
    // arrives.
    LXMastodonStreamHandle waiting(account(server.hostName()), client.callbackQueue(), clock);
    late.attach(waiting);
    waiting.disconnect();
    // Plays a token that arrives after the disconnect. The handle must stay ended and open
    // nothing, so the server still knows just the connection of the first handle.
    waiting.openWithAccessToken(token);
    drainQueue();
    EXPECT_EQ(waiting.state(), LXMastodonStreamHandle::State::Ended);
    EXPECT_EQ(server.connectionCount(), 1);
}

// The adapter turns the client's statuses into the program's Status type. Both the conversion and
// the rendering of the text happen on the callback queue, which keeps that work off the main
// thread.
TEST_F(MastodonStreamingTest, AdapterHandsOnRenderedStatusesFromTheQueue)
{
    FakeMastodonStreaming server;
    MastodonStreamHandle adapter(client.streamingStatusesWithAccount(account(server.hostName())), client);
    QMutex mutex;
    std::shared_ptr<Status> received;
    // Starts as true so that the check below can pass just when the callback has really run on
    // another thread.
    bool onMainThread = true;
    // Atomic because the callback increments it on the queue's thread while the test reads it. The
    // other two variables change together and use the mutex.
    std::atomic<int> connected = 0;
    adapter.setOnConnected([&] { ++connected; });
    adapter.setOnStatus([&](const std::shared_ptr<Status> &status) {
        QMutexLocker lock(&mutex);
        onMainThread = MainThread::isCurrent();
        received = status;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return connected == 1; }, timeout));
    server.sendEvent(QStringLiteral("update"), statusJSON(QStringLiteral("4"), QStringLiteral("<p>a <b>b</b></p>")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Locks anew for each poll, so the callback can get in between two looks.
            QMutexLocker lock(&mutex);
            return received != nullptr;
        },
        timeout));
    QMutexLocker lock(&mutex);
    EXPECT_FALSE(onMainThread);
    const auto status = std::dynamic_pointer_cast<MastodonStatus>(received);
    ASSERT_TRUE(status);
    // Asks for the stored text and not for attributedText(), which would give no sign of whether
    // the text was there beforehand or made on request.
    ASSERT_TRUE(status->storedAttributedText().has_value()); // rendered before it left the queue
    EXPECT_EQ(status->storedAttributedText()->string(), QLatin1String("a b"));
    EXPECT_EQ(status->user()->username(), QLatin1String("carol"));
}

// The whole road: the stream controller opens the stream through the registered kind, statuses
// arrive on the main thread, and connection events become notices and a restart 10 seconds later.
TEST_F(MastodonStreamingTest, StreamControllerShowsStatusesNoticesAndReconnects)
{
    FakeMastodonStreaming server;
    QSignalSpy opened(&server, &FakeMastodonStreaming::clientOpened);
    AccountKindRegistry registry;
    registerKind(registry);
    StreamController controller(registry, clock);
    Recorder recorder;
    controller.setDelegate(&recorder);
    const QString connecting = QStringLiteral("Connecting to @me@fake");
    const QString reconnecting = QStringLiteral("Reconnecting to @me@fake");

    controller.startStreamingWithAccount(account(server.hostName()));
    // The first status is the connecting notice. It has to be there before posts are sent, so that
    // the counts 2, 3 and 4 below mean what the test takes them for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.statuses.size() == 1; }, timeout));
    EXPECT_EQ(recorder.texts(), QStringList{connecting});

    // A frame the stream cannot read is no outage: no notice, and the next post comes through.
    server.sendText(QStringLiteral("this is not json"));
    server.sendEvent(QStringLiteral("update"), statusJSON(QStringLiteral("5"), QStringLiteral("<p>rain</p>")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.statuses.size() == 2; }, timeout));
    // The cast makes sure that the newest entry is a post from the stream and not another notice,
    // before its id is read.
    const auto status = std::dynamic_pointer_cast<MastodonStatus>(recorder.statuses.back());
    ASSERT_TRUE(status);
    EXPECT_EQ(status->statusID(), QLatin1String("5"));

    server.closeClients();
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.statuses.size() == 3; }, timeout));
    EXPECT_EQ(recorder.texts().last(), reconnecting);

    // One second short of the delay. The queue and the main thread are then given their turn, so a
    // premature reconnect would show up as a second connection.
    clock.advance(9s);
    drainQueue();
    QCoreApplication::processEvents();
    EXPECT_EQ(server.connectionCount(), 1);
    // 9 + 1 makes the full 10 seconds. The new connection brings its own connecting notice, which
    // is the fourth status.
    clock.advance(1s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.statuses.size() == 4; }, timeout));
    EXPECT_EQ(server.connectionCount(), 2);
    EXPECT_EQ(opened.size(), 2);
    EXPECT_EQ(recorder.texts(), (QStringList{connecting, QStringLiteral("rain"), reconnecting, connecting}));

    // Stopping the stream closes it quietly: no notice, no restart.
    QSignalSpy closed(&server, &FakeMastodonStreaming::clientClosed);
    // A newly built account object ends the stream that another object started, so the match goes
    // by the account's identity and not by the object. The closed spy was created after the first
    // outage and thus waits for this closing.
    controller.disconnectStreamWithAccount(account(server.hostName()));
    ASSERT_TRUE(closed.wait(timeout));
    // Twice the reconnect delay, which leaves ample room for a restart that should not come.
    clock.advance(20s);
    drainQueue();
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder.statuses.size(), 4u);
    EXPECT_EQ(server.connectionCount(), 2);
}

// The whole road: a status one of the user's filters hides never reaches the rain; one a filter
// warns of arrives behind a content warning naming that filter.
TEST_F(MastodonStreamingTest, FilteredStatusesRainOnlyBehindTheirWarning)
{
    FakeMastodonStreaming server;
    QSignalSpy opened(&server, &FakeMastodonStreaming::clientOpened);
    AccountKindRegistry registry;
    registerKind(registry);
    StreamController controller(registry, clock);
    Recorder recorder;
    controller.setDelegate(&recorder);
    // Adds the result of one matching filter to a plain status. The id serves for the status and
    // for its filter, so the test can tell posts apart by that one argument.
    const auto filtered = [](const QString &id, const QString &title, const QString &action) {
        QJsonObject status = statusJSON(id, QStringLiteral("<p>about the match</p>"));
        // The context "home" covers the home timeline, which is what the user stream delivers. The
        // filter_action decides between leaving the post out and showing it behind a warning.
        const QJsonObject filter{{QStringLiteral("id"), id},
                                 {QStringLiteral("title"), title},
                                 {QStringLiteral("context"), QJsonArray{QStringLiteral("home")}},
                                 {QStringLiteral("filter_action"), action}};
        status.insert(QStringLiteral("filtered"),
                      QJsonArray{QJsonObject{{QStringLiteral("filter"), filter},
                                             {QStringLiteral("keyword_matches"), QJsonArray{QStringLiteral("match")}},
                                             {QStringLiteral("status_matches"), QJsonValue::Null}}});
        return status;
    };

    controller.startStreamingWithAccount(account(server.hostName()));
    ASSERT_TRUE(opened.wait(timeout));
    server.sendEvent(QStringLiteral("update"),
                     filtered(QStringLiteral("1"), QStringLiteral("Sport"), QStringLiteral("hide")));
    server.sendEvent(QStringLiteral("update"),
                     filtered(QStringLiteral("2"), QStringLiteral("Sport"), QStringLiteral("warn")));
    // The unfiltered post goes last. Once it has arrived, the hidden one sent before it has been
    // dealt with too and is not merely late.
    server.sendEvent(QStringLiteral("update"), statusJSON(QStringLiteral("3"), QStringLiteral("<p>plain</p>")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.statuses.size() == 3; }, timeout));
    // Gives a surplus status the chance to arrive, as the wait above ends as soon as the count is
    // 3.
    drainQueue();
    QCoreApplication::processEvents();
    ASSERT_EQ(recorder.statuses.size(), 3u); // the notice "Connecting to …", then the two shown
    EXPECT_EQ(recorder.statuses[1]->statusID(), QLatin1String("2"));
    EXPECT_EQ(recorder.statuses[1]->attributedSpoilerOrText().string(), QStringLiteral("Filtered: Sport"));
    // The warning stands in front of the text and does not replace it: the content stays available
    // behind it.
    EXPECT_EQ(recorder.statuses[1]->attributedText().string(), QStringLiteral("about the match"));
    EXPECT_EQ(recorder.statuses[2]->statusID(), QLatin1String("3"));
    // Without a warning the same call falls back to the text of the post.
    EXPECT_EQ(recorder.statuses[2]->attributedSpoilerOrText().string(), QStringLiteral("plain"));
    controller.disconnectStreamWithAccount(account(server.hostName()));
}

// The whole road: a post on the server's stream becomes a drop on the real overlay window.
TEST_F(MastodonStreamingTest, AStreamedPostRainsOnTheOverlay)
{
    FakeMastodonStreaming server;
    SettingsEnvironment environment;
    // The environment brings its own registry, stream controller and clock. Registering the kind
    // here makes its controller open streams through the fixture's client, whose keep-alive runs
    // on the fixture's clock.
    registerKind(environment.registry);
    OverlayWindowController overlay(environment.settings, environment.streams, environment.center, environment.clock);
    overlay.showWindow();
    QSignalSpy opened(&server, &FakeMastodonStreaming::clientOpened);
    // The overlay exists and is shown before the stream starts, so it is already in place to
    // receive the first post.
    environment.streams.startStreamingWithAccount(account(server.hostName()));
    ASSERT_TRUE(opened.wait(timeout));

    server.sendEvent(QStringLiteral("update"),
                     statusJSON(QStringLiteral("77"), QStringLiteral("<p>Rain over <b>the</b> fields</p>")));
    // Looks for the post by its id and not by position or count, since the connecting notice may
    // be among the overlay's statuses as well.
    const auto hasPost = [&] {
        const auto statuses = overlay.statuses();
        return std::any_of(statuses.begin(), statuses.end(),
                           [](const auto &status) { return status->statusID() == QLatin1String("77"); });
    };
    ASSERT_TRUE(QTest::qWaitFor(hasPost, timeout));
    // The list is kept in a local because begin() and end() must belong to the same list, and the
    // iterator found in it is used until the last check.
    const auto statuses = overlay.statuses();
    const auto post = std::find_if(statuses.begin(), statuses.end(),
                                   [](const auto &status) { return status->statusID() == QLatin1String("77"); });
    EXPECT_EQ((*post)->textForScripting(), QStringLiteral("Rain over the fields"));
    EXPECT_EQ((*post)->usernameForScripting(), QStringLiteral("carol"));
    environment.streams.disconnectStreamWithAccount(account(server.hostName()));
}

// The whole road of a post's later life: the server's "status.update" changes the drop's text and
// its history row, its "delete" fades the drop out and marks the row; a deletion of a post that is
// not shown changes nothing.
TEST_F(MastodonStreamingTest, AnEditedOrDeletedPostChangesTheRainAndTheHistory)
{
    FakeMastodonStreaming server;
    SettingsEnvironment environment;
    registerKind(environment.registry);
    QNetworkAccessManager network;
    // The image store gets a pointer to network, which is declared before it and so outlives it.
    // Its files go to the temporary directory of the test.
    ImageStore images(&network, dir.filePath(QStringLiteral("images")));
    HistoryWindowController history(environment.settings, environment.clock, images);
    OverlayWindowController overlay(environment.settings, environment.streams, environment.center, environment.clock);
    overlay.setImageStore(images);
    // These three handlers are the link between overlay and history: a shown post adds a row, a
    // deletion marks it, an edit replaces its content. They hold a reference to history, which is
    // declared before overlay and therefore outlives it.
    overlay.setStatusShownHandler([&](const std::shared_ptr<Status> &status) { history.addStatus(status); });
    overlay.setStatusDeletedHandler([&](const StatusIdentity &identity) { history.markStatusDeleted(identity); });
    overlay.setStatusEditedHandler([&](const std::shared_ptr<Status> &status) { history.replaceEditedStatus(status); });
    overlay.showWindow();
    QSignalSpy opened(&server, &FakeMastodonStreaming::clientOpened);
    environment.streams.startStreamingWithAccount(account(server.hostName()));
    ASSERT_TRUE(opened.wait(timeout));

    const auto dropOf = [&](const QString &id) -> RainDropViewController * {
        for (RainDropViewController *drop : overlay.rainDrops()) {
            if (drop->status()->statusID() == id) {
                return drop;
            }
        }
        // A null result is an expected answer: the test uses it to wait for a drop to appear and
        // later to see that it is gone.
        return nullptr;
    };
    const auto rowOf = [&](const QString &id) -> int {
        const auto &rows = history.statuses();
        for (int row = 0; row < rows.size(); ++row) {
            if (rows.at(row)->statusID() == id) {
                return row;
            }
        }
        // -1 stands for no such row and must not be passed to at(). The deletion check below
        // guards against it with an ASSERT.
        return -1;
    };
    const auto cell = [&](int row, int role = Qt::DisplayRole) {
        return history.model()->data(history.model()->index(row, HistoryTableModel::ContentColumn), role).toString();
    };
    server.sendEvent(QStringLiteral("update"), statusJSON(QStringLiteral("77"), QStringLiteral("<p>Before</p>")));
    server.sendEvent(QStringLiteral("update"), statusJSON(QStringLiteral("78"), QStringLiteral("<p>Stays</p>")));
    // Both drops have to exist before the edit is sent. The second one is left alone to the end
    // and shows that edit and deletion touch just their own post.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dropOf(QStringLiteral("77")) && dropOf(QStringLiteral("78")); }, timeout));
    // Kept to check that the edit changes this very drop and does not put a new one in its place.
    // The pointer must not be used once the drop has faded out and left the overlay.
    RainDropViewController *edited = dropOf(QStringLiteral("77"));
    // A baseline and not a fixed number, as the history may hold rows for notices too. An edit and
    // a deletion must both leave the count as it is.
    const qsizetype rows = history.statuses().size();

    server.sendEvent(QStringLiteral("status.update"),
                     statusJSON(QStringLiteral("77"), QStringLiteral("<p>After <b>the</b> edit</p>")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return edited->status()->textForScripting() == QLatin1String("After the edit"); },
                                timeout));
    EXPECT_EQ(dropOf(QStringLiteral("77")), edited);
    // The edited status must still belong to the account whose stream delivered it. A new account
    // object serves for comparison, since the identifier is what counts.
    EXPECT_EQ(edited->status()->accountIdentifier(), account(server.hostName())->identifier());
    EXPECT_EQ(cell(rowOf(QStringLiteral("77"))), QStringLiteral("After the edit"));
    EXPECT_EQ(history.statuses().size(), rows);

    // No post 404 was shown. Its deletion is sent first, so it has been handled by the time the
    // drop of 77 starts to fade.
    server.sendEventWithPayloadText(QStringLiteral("delete"), QStringLiteral("404"));
    server.sendEventWithPayloadText(QStringLiteral("delete"), QStringLiteral("77"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return edited->isFadingOut(); }, timeout));
    // The environment's clock drives the overlay, so advancing the fixture's clock would leave the
    // drop in the middle of its fade.
    environment.clock.advance(RainDropViewController::FadeOutDuration);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dropOf(QStringLiteral("77")) == nullptr; }, timeout));
    // Looked up again after the deletion, because the row is expected to stay: the drop leaves the
    // overlay, while the history keeps the post and marks it.
    const int row = rowOf(QStringLiteral("77"));
    ASSERT_GE(row, 0);
    EXPECT_TRUE(history.statuses().at(row)->isDeleted());
    // The mark goes in front of the edited text, which shows that the deletion was applied to the
    // replaced status and not to the one first received.
    EXPECT_EQ(cell(row), QStringLiteral("Deleted: After the edit"));
    // The rest goes on as it was.
    ASSERT_NE(dropOf(QStringLiteral("78")), nullptr);
    // The fade-out time has passed for this drop as well, so it would be fading or gone by now if
    // the deletion had reached it.
    EXPECT_FALSE(dropOf(QStringLiteral("78"))->isFadingOut());
    EXPECT_FALSE(history.statuses().at(rowOf(QStringLiteral("78")))->isDeleted());
    EXPECT_EQ(history.statuses().size(), rows);
    environment.streams.disconnectStreamWithAccount(account(server.hostName()));
}
