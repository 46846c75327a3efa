// The real-time client against the relay server, both in this process: the server on the test's
// thread, the client on its own.
#include "CentrifugeClient.h"
#include "CentrifugeFrame.h"
#include "RelayServer.h"
#include "client.pb.h"

#include <QJsonDocument>
#include <QMutex>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>

using namespace std::chrono_literals;
namespace proto = centrifugal::centrifuge::protocol;

namespace {

// Records every event as one line of text, from the client's thread.
class Recorder : public CentrifugeClientDelegate
{
public:
    void onConnecting(std::uint32_t code, const QString &reason) override
    {
        add(QStringLiteral("connecting %1 %2").arg(code).arg(reason));
    }
    void onConnected(const QString &clientId, const QByteArray &) override
    {
        add(QStringLiteral("connected"));
        // Locked only after add() has returned, because add() takes the same non-recursive mutex
        // and would deadlock if it were already held here.
        QMutexLocker lock(&m_mutex);
        m_clientIds << clientId;
    }
    void onDisconnected(std::uint32_t code, const QString &reason) override
    {
        add(QStringLiteral("disconnected %1 %2").arg(code).arg(reason));
    }
    void onError(const CentrifugeError &error) override { add(QStringLiteral("error ") + error.description()); }
    void onMessage(const QByteArray &data) override { add(QStringLiteral("message ") + QString::fromUtf8(data)); }
    void onSubscribed(const QString &channel, const CentrifugeSubscribedContext &context) override
    {
        // A resumed subscription gets the suffix, so it reads "subscribed slack:1:T1:C1 recovered"
        // for linkage 1. waitFor() compares whole lines, so a wait for the plain form is not met
        // by a recovered one, nor the other way round.
        add(QStringLiteral("subscribed %1%2")
                .arg(channel, context.recovered ? QStringLiteral(" recovered") : QString()));
    }
    void onSubscribing(const QString &channel) override { add(QStringLiteral("subscribing ") + channel); }
    void onUnsubscribed(const QString &channel) override { add(QStringLiteral("unsubscribed ") + channel); }
    void onPublication(const QString &channel, const CentrifugePublication &publication) override
    {
        // Both values go into one arg() call, which fills the markers in a single pass. With
        // chained calls, a "%1" inside the channel or the data could be taken for a marker.
        add(QStringLiteral("publication %1 %2").arg(channel, QString::fromUtf8(publication.data)));
    }
    void onReconnectScheduled(int, std::chrono::milliseconds delay) override
    {
        // Delays are kept apart from the event lines, so tests that compare event sequences do not
        // depend on how often the client retried.
        QMutexLocker lock(&m_mutex);
        m_delays << delay;
    }

    QStringList events() const
    {
        // Returns a copy made under the lock, so the caller can go through it while the client's
        // thread goes on appending.
        QMutexLocker lock(&m_mutex);
        return m_events;
    }
    QList<std::chrono::milliseconds> delays() const
    {
        QMutexLocker lock(&m_mutex);
        return m_delays;
    }
    // Counts lines equal to the whole text, so "connected" matches neither "connecting 0 connect
    // called" nor "disconnected 0 disconnect called".
    int count(const QString &event) const { return static_cast<int>(events().count(event)); }
    // Waits by running the event loop of the test's thread, which the server lives on; a blocking
    // wait would stop the server too. The count covers the whole test, not just the time since the
    // call: an event already recorded satisfies it at once, and a second connect has to be awaited
    // with `times` 2.
    bool waitFor(const QString &event, int times = 1, int timeoutMs = 10000) const
    {
        return QTest::qWaitFor([&] { return count(event) >= times; }, timeoutMs);
    }
    bool waitForPrefix(const QString &prefix, int timeoutMs = 10000) const
    {
        return QTest::qWaitFor(
            [&] {
                const QStringList all = events();
                return std::any_of(all.begin(), all.end(), [&](const QString &e) { return e.startsWith(prefix); });
            },
            timeoutMs);
    }
    // Set once the client is gone: any event after that is a fault.
    std::atomic<bool> clientGone = false;
    // Raised by add() for events that come while clientGone is set. Both are atomic because the
    // client's thread and the test's thread touch them without the mutex.
    std::atomic<int> lateEvents = 0;

private:
    void add(const QString &event)
    {
        if (clientGone) {
            ++lateEvents;
        }
        QMutexLocker lock(&m_mutex);
        m_events << event;
    }

    // Mutable so that the const readers can lock it. It guards the three lists below.
    mutable QMutex m_mutex;
    QStringList m_events;
    QStringList m_clientIds;
    QList<std::chrono::milliseconds> m_delays;
};

// Gives each test a listening server with one session that is a member of channel C1 but not of
// C2, and a recorder for the client's events. The client holds a plain pointer to the recorder, so
// it must be destroyed first; TearDown() does that, and the order of the members keeps to it as
// well.
class CentrifugeClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() makes the test framework skip the test's body, so no test
        // runs against a server that is not listening.
        ASSERT_TRUE(m_server.listen());
        RelayStore::Session &session = *m_server.store().createSession();
        // The token is what the client presents in its Authorization header. The key is what the
        // tests use to address the same session on the server's side.
        m_token = session.token;
        m_key = session.key;
        RelayStore::Linkage linkage;
        linkage.teamId = QStringLiteral("T1");
        linkage.teamName = QStringLiteral("Team");
        linkage.slackUserId = QStringLiteral("U1");
        linkage.channels = {{QStringLiteral("C1"), QStringLiteral("general")},
                            {QStringLiteral("C2"), QStringLiteral("random")}};
        // Only C1 at first, so a fresh connection is subscribed to m_channel alone. A test that
        // wants m_channel2 has to change the memberships.
        linkage.memberships = {QStringLiteral("C1")};
        m_linkageId = m_server.store().addLinkage(session.key, linkage)->id;
        // Built from the id the store gave the linkage: with id 1 the two channels are
        // "slack:1:T1:C1" and "slack:1:T1:C2".
        m_channel = QStringLiteral("slack:%1:T1:C1").arg(m_linkageId);
        m_channel2 = QStringLiteral("slack:%1:T1:C2").arg(m_linkageId);
    }
    void TearDown() override { m_client.reset(); }

    CentrifugeClientConfiguration configuration(const QString &token) const
    {
        CentrifugeClientConfiguration configuration;
        configuration.timeout = 2000ms;
        configuration.headers = {{"Authorization", "Bearer " + token.toUtf8()}, {"User-Agent", "Quillfen 0.1 (test)"}};
        // Short delays let a test go through many reconnects without waiting long.
        configuration.minReconnectDelay = 10ms;
        configuration.maxReconnectDelay = 50ms;
        // How late a server ping may be beyond its announced interval. With pings every second,
        // the client gives a connection up after about 1.3 s of silence.
        configuration.maxServerPingDelay = 300ms;
        configuration.name = QStringLiteral("Quillfen");
        configuration.version = QStringLiteral("0.1");
        // Small enough for the bad-frame test to exceed with a 5000-byte message. A test that
        // sends larger frames must raise it.
        configuration.maxMessageBytes = 4096;
        // A constant in place of chance makes the back-off delays exact, so a test can compare
        // them with fixed numbers.
        configuration.random = [] { return 0.5; };
        return configuration;
    }
    void start(CentrifugeClientConfiguration configuration, QUrl url = {})
    {
        // An empty `url` means the fixture's own server. The assignment also destroys a client
        // left from an earlier call.
        m_client = std::make_unique<CentrifugeClient>(url.isEmpty() ? QUrl(m_server.webSocketUrl()) : url,
                                                      std::move(configuration), &m_recorder);
        m_client->connect();
    }
    void startConnected()
    {
        start(configuration(m_token));
        // Waits for the subscription and not just for "connected", which comes before it, so the
        // caller can count on publications to m_channel being delivered.
        ASSERT_TRUE(m_recorder.waitFor(QStringLiteral("subscribed ") + m_channel));
    }
    void publish(const QByteArray &data) { m_server.fanout().publish(m_channel, data, m_key); }
    // The last line of a raw frame sequence reaches the client after everything before it.
    QByteArray pushFrame(const proto::Reply &reply)
    {
        // The result is one complete message in the stream format, so several results can be
        // joined into a single frame.
        QByteArray frame;
        CentrifugeFrame::append(frame, reply);
        return frame;
    }

    RelayServer m_server;
    QString m_token;
    QString m_key; // what the real-time side finds the session's connections by
    qint64 m_linkageId = 0;
    QString m_channel;
    QString m_channel2;
    Recorder m_recorder;
    std::unique_ptr<CentrifugeClient> m_client;
};

TEST_F(CentrifugeClientTest, ConnectsWithHeadersAndFollowsServerSideSubscriptions)
{
    startConnected();
    // Checks the order as well as the content: the client must report connecting, then connected,
    // then the server-side subscription, with nothing between them.
    EXPECT_EQ(m_recorder.events().mid(0, 3),
              (QStringList{QStringLiteral("connecting 0 connect called"), QStringLiteral("connected"),
                           QStringLiteral("subscribed ") + m_channel}));
    EXPECT_EQ(m_client->state(), CentrifugeClient::State::Connected);
    const QList<RelayRealtime::ConnectionInfo> connections = m_server.realtime().connections();
    ASSERT_EQ(connections.size(), 1);
    EXPECT_EQ(connections[0].sessionToken, m_token);
    EXPECT_EQ(connections[0].name, QStringLiteral("Quillfen"));
    EXPECT_EQ(connections[0].version, QStringLiteral("0.1"));
    EXPECT_EQ(connections[0].userAgent, QByteArray("Quillfen 0.1 (test)"));

    const QJsonObject payload{{QStringLiteral("type"), QStringLiteral("message")},
                              {QStringLiteral("provider"), QStringLiteral("slack")},
                              {QStringLiteral("text"), QStringLiteral("hello")}};
    EXPECT_EQ(m_server.publishSlackMessage(m_token, m_linkageId, QStringLiteral("C1"), payload), 1);
    // The expected text is made from the same JSON object in compact form. QJsonObject keeps its
    // keys sorted, so the text does not depend on the order in which they were written above.
    EXPECT_TRUE(m_recorder.waitFor(
        QStringLiteral("publication %1 %2")
            .arg(m_channel, QString::fromUtf8(QJsonDocument(payload).toJson(QJsonDocument::Compact)))));

    // The server adds and removes subscriptions while connected.
    RelayStore::Session *session = m_server.store().session(m_token);
    // The list is the whole new set of memberships, not an addition. C1 stays in it here, and
    // leaving it out in the later call is what ends that subscription.
    m_server.setMemberships(session->key, m_linkageId, {QStringLiteral("C1"), QStringLiteral("C2")});
    EXPECT_TRUE(m_recorder.waitFor(QStringLiteral("subscribed ") + m_channel2));
    m_server.fanout().publish(m_channel2, "two", m_key);
    EXPECT_TRUE(m_recorder.waitFor(QStringLiteral("publication %1 two").arg(m_channel2)));
    m_server.setMemberships(session->key, m_linkageId, {QStringLiteral("C2")});
    EXPECT_TRUE(m_recorder.waitFor(QStringLiteral("unsubscribed ") + m_channel));

    // Data for the connection itself.
    m_server.realtime().sendMessage(m_key, "{\"type\":\"event\",\"event\":\"session_removed\"}");
    EXPECT_TRUE(m_recorder.waitFor(QStringLiteral("message {\"type\":\"event\",\"event\":\"session_removed\"}")));

    m_client->disconnect();
    EXPECT_TRUE(m_recorder.waitFor(QStringLiteral("disconnected 0 disconnect called")));
    // Only the second channel is left to be dropped at this point, since the first was
    // unsubscribed when its membership ended.
    EXPECT_TRUE(m_recorder.waitFor(QStringLiteral("unsubscribed ") + m_channel2));
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_server.realtime().connections().isEmpty(); }, 5000));

    // A disconnected client connects again on request.
    m_client->connect();
    // The first "connected" line is still in the record, so the new connection is the second one.
    EXPECT_TRUE(m_recorder.waitFor(QStringLiteral("connected"), 2));
}

TEST_F(CentrifugeClientTest, AnswersEveryPingWithAPong)
{
    RelayRealtime::Behaviour behaviour;
    behaviour.pingIntervalSeconds = 1;
    behaviour.pongTimeoutMs = 500;
    m_server.realtime().setBehaviour(behaviour);
    QSignalSpy pongs(&m_server.realtime(), &RelayRealtime::pongReceived);
    QSignalSpy closed(&m_server.realtime(), &RelayRealtime::connectionClosed);
    startConnected();
    // Three pongs at one ping per second take about three seconds. That the connection is neither
    // closed nor made anew in that time shows the pongs were accepted.
    EXPECT_TRUE(QTest::qWaitFor([&] { return pongs.count() >= 3; }, 10000));
    EXPECT_EQ(closed.count(), 0);
    EXPECT_EQ(m_recorder.count(QStringLiteral("connected")), 1);

    // Destroying the client closes its connection with a close frame.
    m_client.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed.count() == 1; }, 5000));
    // The first argument of the signal is the close code; 1000 is the WebSocket code for a normal
    // closure.
    EXPECT_EQ(closed.first().first().toInt(), 1000);
}

TEST_F(CentrifugeClientTest, ReconnectsWhenTheServerFallsSilent)
{
    RelayRealtime::Behaviour behaviour;
    behaviour.pingIntervalSeconds = 1;
    m_server.realtime().setBehaviour(behaviour);
    startConnected();
    // The socket stays open and only the pings stop, so the client has nothing but their absence
    // to go by.
    behaviour.sendPings = false;
    m_server.realtime().setBehaviour(behaviour);
    // Silent past ping (1 s) + allowed delay (0.3 s): the watchdog gives the connection up.
    EXPECT_TRUE(m_recorder.waitFor(QStringLiteral("connecting 2 no ping"), 1, 10000));
    // The channel is reported as subscribing, not unsubscribed: the client keeps the subscription
    // through the reconnect.
    EXPECT_TRUE(m_recorder.waitFor(QStringLiteral("subscribing ") + m_channel));
    // Pings must run again for the next connection to last; otherwise the watchdog would give that
    // one up as well.
    behaviour.sendPings = true;
    m_server.realtime().setBehaviour(behaviour);
    EXPECT_TRUE(m_recorder.waitFor(QStringLiteral("connected"), 2));
    // The subscription comes back, resumed where it stopped.
    EXPECT_TRUE(m_recorder.waitFor(QStringLiteral("subscribed %1 recovered").arg(m_channel)));
}

TEST_F(CentrifugeClientTest, DisconnectCodesDecideBetweenReconnectAndStop)
{
    struct Row
    {
        int code;
        bool reconnects;
        QString expected;
    };
    // The codes sit at the edges of their ranges: 3000 to 3499 and 4000 to 4499 reconnect, 3500 to
    // 3999 and 4500 to 4999 stop. 1001 lies below them and is reported as the client's own code 1
    // with its own text, not with the server's reason. Each expected line is unique, so waiting
    // for its first occurrence is enough.
    const QList<Row> rows = {
        {3000, true, QStringLiteral("connecting 3000 reason text")},
        {3499, true, QStringLiteral("connecting 3499 reason text")},
        {4000, true, QStringLiteral("connecting 4000 reason text")},
        {4499, true, QStringLiteral("connecting 4499 reason text")},
        {1001, true, QStringLiteral("connecting 1 transport closed")},
        {3500, false, QStringLiteral("disconnected 3500 reason text")},
        {3507, false, QStringLiteral("disconnected 3507 reason text")},
        {3999, false, QStringLiteral("disconnected 3999 reason text")},
        {4500, false, QStringLiteral("disconnected 4500 reason text")},
        {4501, false, QStringLiteral("disconnected 4501 reason text")},
        {4999, false, QStringLiteral("disconnected 4999 reason text")},
    };
    startConnected();
    // The number of "connected" lines expected so far; startConnected() made the first. It grows
    // by one per row whether the client came back by itself or was asked to, so it ends at 14
    // after 11 closed and 2 pushed rows.
    int connects = 1;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.code);
        m_server.realtime().closeConnections(m_key, row.code, QStringLiteral("reason text"));
        ASSERT_TRUE(m_recorder.waitFor(row.expected));
        // After a terminal code no reconnect is coming, so the test has to call connect() itself
        // or the wait below would time out.
        if (!row.reconnects) {
            EXPECT_EQ(m_client->state(), CentrifugeClient::State::Disconnected);
            m_client->connect();
        }
        ++connects;
        // The next row closes whatever is connected, so the new connection must be up before the
        // loop goes on.
        ASSERT_TRUE(m_recorder.waitFor(QStringLiteral("connected"), connects));
    }
    // Close frames cannot carry codes from 5000 on; a disconnect push can, and those reconnect too.
    const QList<Row> pushed = {
        {5000, true, QStringLiteral("connecting 5000 pushed")},
        {3503, false, QStringLiteral("disconnected 3503 pushed")},
    };
    for (const Row &row : pushed) {
        SCOPED_TRACE(row.code);
        proto::Reply reply;
        // mutable_push() and mutable_disconnect() create the nested message on first use and
        // return the same one afterwards, so both setters fill a single push.
        reply.mutable_push()->mutable_disconnect()->set_code(static_cast<std::uint32_t>(row.code));
        reply.mutable_push()->mutable_disconnect()->set_reason("pushed");
        m_server.realtime().sendRaw(m_key, pushFrame(reply));
        ASSERT_TRUE(m_recorder.waitFor(row.expected));
        if (!row.reconnects) {
            EXPECT_EQ(m_client->state(), CentrifugeClient::State::Disconnected);
            m_client->connect();
        }
        ++connects;
        ASSERT_TRUE(m_recorder.waitFor(QStringLiteral("connected"), connects));
    }
    // After a terminal code the client stayed away until asked: one connection per row.
    EXPECT_EQ(m_recorder.count(QStringLiteral("connected")), connects);
}

TEST_F(CentrifugeClientTest, UnknownSessionIsRefusedForGood)
{
    QSignalSpy opened(&m_server.realtime(), &RelayRealtime::connectionOpened);
    start(configuration(QStringLiteral("not-a-session")));
    EXPECT_TRUE(m_recorder.waitFor(QStringLiteral("disconnected 3500 invalid token")));
    QTest::qWait(200); // long enough for several back-off delays of this configuration
    // The socket itself does open and the refusal comes over it with code 3500, from the range
    // that stops the client. A second opening would mean that it had tried again.
    EXPECT_EQ(opened.count(), 1);
    EXPECT_EQ(m_client->state(), CentrifugeClient::State::Disconnected);
}

TEST_F(CentrifugeClientTest, ServerThatNeverAnswersConnectIsRetried)
{
    RelayRealtime::Behaviour behaviour;
    behaviour.answerConnect = false;
    m_server.realtime().setBehaviour(behaviour);
    CentrifugeClientConfiguration settings = configuration(m_token);
    // Shorter than the fixture's 2 s, because each unanswered attempt lasts until this timeout and
    // the test waits for at least two of them.
    settings.timeout = 300ms;
    QSignalSpy opened(&m_server.realtime(), &RelayRealtime::connectionOpened);
    start(settings);
    EXPECT_TRUE(m_recorder.waitFor(QStringLiteral("error transport error: timeout")));
    EXPECT_TRUE(m_recorder.waitFor(QStringLiteral("connecting 1 transport closed")));
    // A second opened socket proves that the client really tried again and did not merely announce
    // it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return opened.count() >= 2; }, 5000));
    behaviour.answerConnect = true;
    m_server.realtime().setBehaviour(behaviour);
    EXPECT_TRUE(m_recorder.waitFor(QStringLiteral("connected")));
    // Every attempt carried the same credentials.
    ASSERT_EQ(m_server.realtime().connections().size(), 1);
    EXPECT_EQ(m_server.realtime().connections()[0].sessionToken, m_token);
}

TEST_F(CentrifugeClientTest, BackoffDelaysOfALiveClientFollowTheInjectedRandom)
{
    // Nothing listens on this port: every attempt fails at once.
    QTcpServer closed;
    // Port 0 lets the system choose a free port. Its number is noted and the listener closed, so
    // connecting there is refused.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    CentrifugeClientConfiguration settings = configuration(m_token);
    settings.minReconnectDelay = 10ms;
    settings.maxReconnectDelay = 80ms;
    start(settings, QUrl(QStringLiteral("ws://127.0.0.1:%1/connection/websocket").arg(port)));
    // With the random value fixed at 0.5, the first delays are 10 + 5 = 15, 10 + 10 = 20, 10 + 20
    // = 30 and 10 + 40 = 50 ms. From the fourth on the doubled value is held at 80, so the delay
    // stays at 50.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_recorder.delays().size() >= 6; }, 10000));
    // 10 + 0.5 · min(80, 10 · 2^n), capped at 80.
    EXPECT_EQ(m_recorder.delays().mid(0, 6), (QList<std::chrono::milliseconds>{15ms, 20ms, 30ms, 50ms, 50ms, 50ms}));
    EXPECT_EQ(m_recorder.count(QStringLiteral("connected")), 0);
}

TEST_F(CentrifugeClientTest, BadFramesNeverCrashOrHang)
{
    struct Row
    {
        const char *name;
        QByteArray frame;
        QString expected;
    };
    proto::Reply pub;
    pub.mutable_push()->set_channel(m_channel.toStdString());
    pub.mutable_push()->mutable_pub()->set_data("after");
    const QByteArray good = pushFrame(pub);
    // The first row ends in a length byte whose continuation bit promises another byte that never
    // comes. The second declares 9 bytes and brings 2. The third declares 4 · 16384 = 65536 bytes,
    // above the limit of 4096. The last exceeds that limit as a whole message and is therefore
    // reported with a different code.
    const QList<Row> rows = {
        {"truncated length", good + QByteArray("\x80", 1), QStringLiteral("disconnected 2 bad protocol")},
        {"truncated message", QByteArray("\x09\x22\x01", 3), QStringLiteral("disconnected 2 bad protocol")},
        {"declared length over the limit", QByteArray("\x80\x80\x04", 3) + QByteArray(20, 'x'),
         QStringLiteral("disconnected 2 bad protocol")},
        {"message over the socket limit", good + QByteArray(5000, '\0'),
         QStringLiteral("disconnected 3 message size limit")},
    };
    startConnected();
    int connects = 1;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Three rows expect the same line, so each has to wait for one more than were already
        // there; otherwise the second would be satisfied by the first one's event.
        const int seen = m_recorder.count(row.expected);
        m_server.realtime().sendRaw(m_key, row.frame);
        ASSERT_TRUE(m_recorder.waitFor(row.expected, seen + 1, 5000));
        // These errors leave the client disconnected, so it comes back only when asked.
        m_client->connect();
        ++connects;
        ASSERT_TRUE(m_recorder.waitFor(QStringLiteral("connected"), connects));
    }
}

TEST_F(CentrifugeClientTest, UnknownFieldsRepliesAndPushesAreSkipped)
{
    // The frame below carries a ping the server did not send; with pongs asked for, the answer would
    // be an unexpected pong, which the server refuses.
    RelayRealtime::Behaviour behaviour;
    behaviour.expectPong = false;
    m_server.realtime().setBehaviour(behaviour);
    startConnected();
    // A reply to a command never sent, a push of a kind this schema does not know, a publication
    // with unknown fields, a ping and a publication, all in one frame.
    proto::Reply unknownReply;
    unknownReply.set_id(4242);
    unknownReply.mutable_connect()->set_client("someone else");
    QByteArray frame = pushFrame(unknownReply);
    QByteArray unknownPush;
    unknownPush += QByteArray("\x22\x03\xaa\x01\x00", 5); // Push{field 21: ""}
    // The length prefix is written by hand because these bytes were not made from a message object
    // that append() could take.
    CentrifugeFrame::appendVarint(frame, static_cast<std::uint64_t>(unknownPush.size()));
    frame += unknownPush;
    proto::Reply pub;
    pub.mutable_push()->set_channel(m_channel.toStdString());
    pub.mutable_push()->mutable_pub()->set_data("first");
    // The added bytes are a valid protobuf field: 0x98 0x06 is the key 792 = 99 · 8, so field 99
    // as a varint, and 0x01 is its value.
    QByteArray withExtra = QByteArray::fromStdString(pub.SerializeAsString()) + QByteArray("\x98\x06\x01", 3);
    CentrifugeFrame::appendVarint(frame, static_cast<std::uint64_t>(withExtra.size()));
    frame += withExtra;
    // A length of zero, hence an empty reply, which is how the server's ping looks on the wire.
    frame += QByteArray(1, '\0');
    pub.mutable_push()->mutable_pub()->set_data("second");
    frame += pushFrame(pub);
    // A publication for a channel the server never subscribed us to is not ours.
    pub.mutable_push()->set_channel("elsewhere");
    frame += pushFrame(pub);
    m_server.realtime().sendRaw(m_key, frame);
    EXPECT_TRUE(m_recorder.waitFor(QStringLiteral("publication %1 second").arg(m_channel)));
    const QStringList publications = m_recorder.events().filter(QStringLiteral("publication"));
    EXPECT_EQ(publications, (QStringList{QStringLiteral("publication %1 first").arg(m_channel),
                                         QStringLiteral("publication %1 second").arg(m_channel)}));
    EXPECT_EQ(m_client->state(), CentrifugeClient::State::Connected);
    EXPECT_EQ(m_recorder.count(QStringLiteral("connected")), 1);
}

TEST_F(CentrifugeClientTest, RecoversMissedPublicationsAfterAReconnect)
{
    startConnected();
    publish("one");
    ASSERT_TRUE(m_recorder.waitFor(QStringLiteral("publication %1 one").arg(m_channel)));
    RelayRealtime::Behaviour behaviour;
    // Keeps the client out while "two" is published. Its back-off starts at about 15 ms, so it
    // could otherwise be back in time to receive the publication live, and nothing would have to
    // be recovered.
    behaviour.answerConnect = false;
    m_server.realtime().setBehaviour(behaviour);
    m_server.realtime().closeConnections(m_key, 3001, QStringLiteral("shutdown"));
    ASSERT_TRUE(m_recorder.waitFor(QStringLiteral("connecting 3001 shutdown")));
    publish("two"); // nobody is connected to receive it
    behaviour.answerConnect = true;
    m_server.realtime().setBehaviour(behaviour);
    // The wait is long because an attempt begun while the server was not answering may first have
    // to run into its 2 s timeout.
    EXPECT_TRUE(m_recorder.waitFor(QStringLiteral("subscribed %1 recovered").arg(m_channel), 1, 15000));
    EXPECT_TRUE(m_recorder.waitFor(QStringLiteral("publication %1 two").arg(m_channel)));
}

TEST_F(CentrifugeClientTest, NoEventAfterTheClientIsGone)
{
    startConnected();
    // Leave a reconnect pending and a stream of publications in flight.
    m_server.realtime().closeConnections(m_key, 3000, QStringLiteral("again"));
    ASSERT_TRUE(m_recorder.waitFor(QStringLiteral("connected"), 2));
    for (int i = 0; i < 200; ++i) {
        publish("burst");
    }
    m_server.realtime().closeConnections(m_key, 3000, QStringLiteral("again"));
    m_client.reset();
    // Set only after the destructor has returned: events during the destruction are allowed, later
    // ones are not.
    m_recorder.clientGone = true;
    // Much longer than the first back-off delays, so a reconnect left pending by mistake would
    // have time to show itself.
    QTest::qWait(200);
    EXPECT_EQ(m_recorder.lateEvents.load(), 0);
}

// The real socket, watched: how many pongs the client sends and the most that ever waited in it.
class WatchedTransport final : public CentrifugeTransport
{
public:
    WatchedTransport(QObject *parent, std::atomic<int> &pongs, std::atomic<qint64> &mostWaiting)
        : m_real(createWebSocketTransport(parent)), m_pongs(pongs), m_mostWaiting(mostWaiting)
    {}
    void open(const Request &request) override
    {
        // The handlers are set before the real socket opens, so no event can be missed. Each one
        // looks up this object's own callback when the event arrives.
        m_real->onOpened = [this] { onOpened(); };
        m_real->onBinaryMessage = [this](const QByteArray &message) { onBinaryMessage(message); };
        m_real->onClosed = [this](int code, const QString &reason) { onClosed(code, reason); };
        m_real->open(request);
    }
    void sendBinary(const QByteArray &message) override
    {
        // A pong is an empty command, a single zero byte for its length. Other messages are passed
        // on uncounted.
        if (message == QByteArray(1, '\0')) {
            ++m_pongs;
        }
        m_real->sendBinary(message);
        // Measured right after sending, when the new bytes may still be waiting. Load and store
        // are two separate steps, which is enough while a single thread does the sending.
        m_mostWaiting = std::max(m_mostWaiting.load(), m_real->bytesToWrite());
    }
    qint64 bytesToWrite() const override { return m_real->bytesToWrite(); }
    void close() override { m_real->close(); }

private:
    std::unique_ptr<CentrifugeTransport> m_real;
    std::atomic<int> &m_pongs;
    std::atomic<qint64> &m_mostWaiting;
};

TEST_F(CentrifugeClientTest, AFrameOfPingsIsAnsweredWithOnePong)
{
    // The server counts every pong instead of refusing those it did not ask for.
    RelayRealtime::Behaviour behaviour;
    behaviour.refuseUnexpectedPongs = false;
    m_server.realtime().setBehaviour(behaviour);
    std::atomic<int> pongs = 0;
    std::atomic<qint64> mostWaiting = 0;
    CentrifugeClientConfiguration settings = configuration(m_token);
    // The fixture's limit of 4096 would reject the 256 KiB frames below.
    settings.maxMessageBytes = 1024 * 1024;
    settings.transportFactory = [&](QObject *parent) {
        return std::make_unique<WatchedTransport>(parent, pongs, mostWaiting);
    };
    start(settings);
    ASSERT_TRUE(m_recorder.waitFor(QStringLiteral("subscribed ") + m_channel));

    // 1 MiB of zero bytes, each an empty reply, in four frames; then a publication, read after them.
    const int frames = 4;
    for (int i = 0; i < frames; ++i) {
        m_server.realtime().sendRaw(m_key, QByteArray(256 * 1024, '\0'));
    }
    publish("after");
    // Messages arrive in order, so once this publication is reported the four frames before it
    // have been handled and the pong count can be compared.
    ASSERT_TRUE(m_recorder.waitFor(QStringLiteral("publication %1 after").arg(m_channel)));
    EXPECT_EQ(pongs.load(), frames);
    EXPECT_LT(mostWaiting.load(), 1024);
    // The server heard them too, and nothing more.
    const auto serverPongs = [&] {
        const QList<RelayRealtime::ConnectionInfo> connections = m_server.realtime().connections();
        // -1 stands for no connection, so a lost connection fails the checks below instead of
        // reading a missing entry.
        return connections.isEmpty() ? -1 : connections.first().pongs;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return serverPongs() >= frames; }, 10000));
    // The wait above ends as soon as there are enough pongs; this check makes sure there are not
    // too many.
    EXPECT_EQ(serverPongs(), frames);
    EXPECT_EQ(m_recorder.count(QStringLiteral("connected")), 1);
}

// Stands in for a server that answers connect and then stops reading: all that is sent stays
// waiting in the socket.
class StalledTransport final : public CentrifugeTransport
{
public:
    StalledTransport(QObject *parent, std::atomic<qint64> &mostWaiting)
        : m_context(new QObject(parent)), m_mostWaiting(mostWaiting)
    {}
    // Deleting the context also discards the calls still queued for it. They capture `this` and
    // must not run after the transport is gone.
    ~StalledTransport() override { delete m_context; }

    void open(const Request &) override
    {
        // Queued, so that the client does not get the event while it is still inside its own
        // open() call.
        post([this] { onOpened(); });
    }
    void sendBinary(const QByteArray &message) override
    {
        // Only ever added to, since nothing is read at the other end. The connect command counts
        // as well as the pongs.
        m_waiting += message.size();
        m_mostWaiting = std::max(m_mostWaiting.load(), m_waiting);
        QString error;
        const auto commands = CentrifugeFrame::read<proto::Command>(message, 4096, &error);
        // Only a connect command is answered. A pong has been counted by now and needs nothing
        // more.
        if (commands.empty() || !commands.front().has_connect()) {
            return;
        }
        proto::Reply reply;
        // The reply must carry the command's id, which is how the client matches it to its
        // request.
        reply.set_id(commands.front().id());
        reply.mutable_connect()->set_client("stalled");
        // Announces a ping every 25 s, far longer than this test takes, so the ping watchdog
        // cannot end the connection before the send limit does. Asking for pongs makes the client
        // queue them.
        reply.mutable_connect()->set_ping(25);
        reply.mutable_connect()->set_pong(true);
        QByteArray frame;
        CentrifugeFrame::append(frame, reply);
        post([this, frame] { onBinaryMessage(frame); });
    }
    qint64 bytesToWrite() const override { return m_waiting; }
    void close() override {}

    // `count` pings, one frame each, delivered on the client's thread.
    void receivePings(int count)
    {
        // Each ping is a message of its own, so the client owes a pong for each; pings sharing one
        // frame would be answered with just one.
        post([this, count] {
            for (int i = 0; i < count; ++i) {
                onBinaryMessage(QByteArray(1, '\0'));
            }
        });
    }

private:
    void post(std::function<void()> call)
    {
        // The queued call runs on the thread the context belongs to, so receivePings() can be
        // called from the test's thread while the client's callbacks still run on the client's.
        QMetaObject::invokeMethod(m_context, std::move(call), Qt::QueuedConnection);
    }

    QObject *m_context;
    qint64 m_waiting = 0;
    std::atomic<qint64> &m_mostWaiting;
};

TEST_F(CentrifugeClientTest, AServerThatStopsReadingIsLeft)
{
    std::atomic<qint64> mostWaiting = 0;
    std::atomic<StalledTransport *> first = nullptr;
    CentrifugeClientConfiguration settings = configuration(m_token);
    // Has to leave room for the connect command, which stays in the queue too, and still be passed
    // well before 500 one-byte pongs have been sent.
    settings.maxQueuedSendBytes = 100;
    settings.transportFactory = [&](QObject *parent) {
        auto transport = std::make_unique<StalledTransport>(parent, mostWaiting);
        StalledTransport *none = nullptr;
        // The factory runs again for each new connection, but only the first transport is stored,
        // since the exchange succeeds only while the pointer is null. On failure it writes the
        // stored pointer into `none`, which is why that is a fresh local variable.
        first.compare_exchange_strong(none, transport.get());
        return transport;
    };
    start(settings);
    ASSERT_TRUE(m_recorder.waitFor(QStringLiteral("connected")));
    first.load()->receivePings(500);
    EXPECT_TRUE(
        m_recorder.waitFor(QStringLiteral("error transport error: the server is not reading what is sent"), 1, 5000));
    EXPECT_TRUE(m_recorder.waitFor(QStringLiteral("connecting 1 transport closed")));
    // What waited never passed the limit by more than the one pong that reached it.
    EXPECT_LE(mostWaiting.load(), settings.maxQueuedSendBytes + 1);
    // The new transport starts with nothing waiting, so the client can connect again although the
    // first one never drained.
    EXPECT_TRUE(m_recorder.waitFor(QStringLiteral("connected"), 2));
}

} // namespace
