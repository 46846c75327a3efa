// The relay's real-time client against the relay contract server (started here on port 0) and the
// fake Slack Web API: when the one connection opens and closes, what each close code does, what
// the server's own events change and tell the user, and which messages reach the stream controller.
#include "CentrifugeTransport.h"
#include "Dispatch.h"
#include "NotificationCenter.h"
#include "OverlayWindowController.h"
#include "QuillfenUserAgent.h"
#include "SlackLiveTestSupport.h"
#include "SlackUser.h"

#include <QSignalSpy>

#include <atomic>

namespace {

// Serves both as the channels the bot is in and as the account's stored set, so the first sync has
// nothing to change.
const QMap<QString, QString> acmeChannels{{QStringLiteral("C1"), QStringLiteral("general")},
                                          {QStringLiteral("C2"), QStringLiteral("random")}};

// Drives the real client through a live connection to the relay. Tests act on the server through
// control() and publish(), or feed the client directly with handlePayload(), then wait for the
// effect on the session, the stored account, the alerts or the sink. The effects arrive through
// the event loop, so nearly every check follows a qWaitFor(). connectAcme() comes first wherever a
// live connection is needed.
class EnterpriseClientTest : public SlackLiveFixture
{
protected:
    // T1 "Acme", listened to, forwarding C1 and C2, connected.
    void connectAcme()
    {
        acme = linkedAccount(QStringLiteral("T1"), QStringLiteral("Acme"), acmeChannels,
                             {QStringLiteral("C1"), QStringLiteral("C2")}, acmeChannels);
        listen(acme);
        // A failed ASSERT only leaves this method, not the test, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(waitForConnection());
        // Listening also starts a subscription sync. Tests must not begin while it runs, because a
        // channel loss during a sync is not announced.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !subscriptions->isStating(); }, 10000));
    }
    // The session token picks the connection to close. The client learns of it later, so callers
    // have to wait for the outcome.
    void closeWith(int code)
    {
        control(QStringLiteral("/control/close"), {{QStringLiteral("token"), sessionToken},
                                                   {QStringLiteral("code"), code},
                                                   {QStringLiteral("reason"), QStringLiteral("test close")}});
    }

    // Null until connectAcme() or the test itself links the account.
    std::shared_ptr<QuillfenSlackAccount> acme;
};

TEST_F(EnterpriseClientTest, ConnectsOnceWithTheSessionAndTheProgramsName)
{
    ASSERT_NO_FATAL_FAILURE(connectAcme());
    const auto connection = relay.realtime().connections().first();
    EXPECT_EQ(connection.sessionToken, sessionToken);
    EXPECT_EQ(connection.name, QStringLiteral("Quillfen"));
    EXPECT_EQ(connection.version, QuillfenUserAgent::appVersion());
    EXPECT_EQ(connection.userAgent, QuillfenUserAgent::string().toUtf8());

    // Three starts make one update, which keeps the live connection for the same token.
    QSignalSpy updates(client.get(), &QuillfenEnterpriseClient::connectionUpdated);
    // Both spies start after the first connection, so an opened count of zero means that the
    // server saw no second one.
    QSignalSpy opened(&relay.realtime(), &RelayRealtime::connectionOpened);
    for (int i = 0; i < 3; ++i) {
        client->startStreamingWithAccount(acme);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return updates.count() == 1; }, 5000));
    // The wait ends at the first update; this pass lets a second one that is still queued show
    // itself.
    QCoreApplication::processEvents();
    EXPECT_EQ(updates.count(), 1);
    EXPECT_EQ(opened.count(), 0);
    EXPECT_TRUE(client->isConnected());
}

TEST_F(EnterpriseClientTest, NoListenedAccountClosesTheConnectionAndSwitchingOnOpensIt)
{
    ASSERT_NO_FATAL_FAILURE(connectAcme());
    listen(acme, false);
    ASSERT_TRUE(waitForConnection(false));
    EXPECT_FALSE(client->hasConnection());

    listen(acme, true);
    ASSERT_TRUE(waitForConnection(true));

    // An account that needs authentication is not listened to either.
    acme->setNeedsAuthentication(true);
    acme->save();
    // The test asks for the update itself and does not leave it to the save.
    client->updateConnection();
    ASSERT_TRUE(waitForConnection(false));
}

// One close code and what the client must make of it. With both flags false the close is
// temporary; no case sets both.
struct CloseCase
{
    // Becomes part of the test's name, so it has to be unique and made of letters, digits or
    // underscores.
    const char *name;
    int code;
    // The session has ended: the token is forgotten and the account needs authorising again.
    bool sessionRefusal;
    // The token is kept but remembered as refused, so updates alone do not connect with it again.
    bool finalRefusal;
};

// GoogleTest finds this by the argument's namespace. Without it, a failing case would be printed
// as raw bytes.
void PrintTo(const CloseCase &c, std::ostream *os)
{
    *os << c.name;
}

class CloseCodeTest : public EnterpriseClientTest, public ::testing::WithParamInterface<CloseCase>
{};

// Runs one of three paths: a temporary close reconnects, a final refusal stays closed until an
// account is started, and a session refusal forgets the session and alerts the user.
TEST_P(CloseCodeTest, ActsOnTheServersCloseCode)
{
    const CloseCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(connectAcme());
    // Made after the first connection, so a count of one is the reconnection.
    QSignalSpy connected(&relay.realtime(), &RelayRealtime::connectionConnected);
    closeWith(c.code);

    if (!c.sessionRefusal && !c.finalRefusal) {
        // Temporary: the connection comes back by itself; nothing else happens.
        ASSERT_TRUE(QTest::qWaitFor([&] { return connected.count() == 1; }, 15000));
        EXPECT_TRUE(client->hasConnection());
        EXPECT_TRUE(session.hasToken());
        EXPECT_TRUE(alerts.isEmpty());
        EXPECT_FALSE(stored(QStringLiteral("T1"))->needsAuthentication());
        return;
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !client->hasConnection(); }, 10000));
    // The text stops right after the code, as in "(3501", which leaves the rest of the log line
    // free.
    EXPECT_TRUE(logged(QStringLiteral("Quillfen: the server will not take this connection back (%1").arg(c.code)));
    if (c.finalRefusal) {
        EXPECT_EQ(client->refusedToken(), sessionToken);
        // An ordinary update has to stop at the remembered token. Without that memory it would
        // open a connection the server has already refused for good.
        client->updateConnection();
        EXPECT_TRUE(logged(QStringLiteral("Quillfen: not connecting, the server turned this session away for good")));
        EXPECT_FALSE(client->hasConnection());
        EXPECT_TRUE(alerts.isEmpty());
        EXPECT_TRUE(session.hasToken());
        // Starting a Slack account tries again.
        client->startStreamingWithAccount(acme);
        ASSERT_TRUE(waitForConnection(true));
        return;
    }
    // The session is gone: forgotten, every workspace needs authorising, the user told once.
    EXPECT_FALSE(session.hasToken());
    // The refused token is a mark of final refusals only; here the token itself is gone.
    EXPECT_FALSE(client->refusedToken().has_value());
    EXPECT_TRUE(stored(QStringLiteral("T1"))->needsAuthentication());
    EXPECT_FALSE(stored(QStringLiteral("T1"))->linkageId().has_value());
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].message, QStringLiteral("Quillfen stopped listening to Slack."));
    // A second report of the same ending, handed straight to the client, must not bring a second
    // alert.
    client->handlePayload(R"({"type":"event","event":"session_removed"})", QStringLiteral("test"));
    // This and the next line run what the payload queued, so that a late alert would be counted.
    QTest::qWait(0);
    QCoreApplication::processEvents();
    EXPECT_EQ(alerts.size(), 1);
}

// Each outcome is tried with one code from the 3000s and one from the 4000s. The neighbours 3500
// and 3501 part ways: the first ends the session, the second is a final refusal that keeps the
// token.
INSTANTIATE_TEST_SUITE_P(
    Codes, CloseCodeTest,
    ::testing::Values(CloseCase{"Temporary3000", 3000, false, false}, CloseCase{"Temporary4000", 4000, false, false},
                      CloseCase{"Final3501", 3501, false, true}, CloseCase{"Final4999", 4999, false, true},
                      CloseCase{"Session3500", 3500, true, false}, CloseCase{"Session4501", 4501, true, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(EnterpriseClientTest, AConnectionTheClientGaveUpOnIsTriedAgainAfterAWhile)
{
    // Short enough for the revival to fall well inside the waits below; the log line checked at
    // the end repeats this figure.
    client->setRevivalDelay(std::chrono::milliseconds(300));
    ASSERT_NO_FATAL_FAILURE(connectAcme());
    QSignalSpy connected(&relay.realtime(), &RelayRealtime::connectionConnected);
    // A frame that does not decode: the real-time client stops for good ("bad protocol").
    control(QStringLiteral("/control/raw"),
            {{QStringLiteral("token"), sessionToken}, {QStringLiteral("base64"), QStringLiteral("/////w==")}});
    // The space after the 2 keeps longer codes that begin with 2 from matching.
    ASSERT_TRUE(QTest::qWaitFor([&] { return logged(QStringLiteral("Quillfen: disconnected (2 ")); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return connected.count() == 1; }, 15000));
    ASSERT_TRUE(waitForConnection());
    EXPECT_TRUE(logged(QStringLiteral("trying again in 300 ms")));
    // Unlike a refusal by the server, a client that gave up by itself costs neither the session
    // nor the token, and the user is not told.
    EXPECT_TRUE(session.hasToken());
    EXPECT_FALSE(client->refusedToken().has_value());
    EXPECT_TRUE(alerts.isEmpty());
}

// The real WebSocket, except that the first close the server sends first asks the test to replace
// the client (on the main thread, queued before the close's own events).
class ReplacingTransport final : public CentrifugeTransport
{
public:
    // The factory builds a transport for each connection, and the flag comes from outside so that
    // they share it.
    ReplacingTransport(QObject *parent, std::function<void()> beforeFirstClose, std::atomic<bool> &used)
        : m_real(createWebSocketTransport(parent)), m_beforeFirstClose(std::move(beforeFirstClose)), m_used(used)
    {}
    void open(const Request &request) override
    {
        // The callbacks are set before the real transport opens, so no early event is lost. Each
        // looks up this object's own callback when the event arrives.
        m_real->onOpened = [this] { onOpened(); };
        m_real->onBinaryMessage = [this](const QByteArray &message) { onBinaryMessage(message); };
        m_real->onClosed = [this](int code, const QString &reason) {
            // exchange() returns the old value: the first close gets false and runs the hook,
            // later ones get true and are only passed on. Doing both in one atomic step keeps two
            // closes from each taking themselves for the first.
            if (!m_used.exchange(true)) {
                m_beforeFirstClose();
            }
            // Passed on after the hook, so whatever the client queues for this close lands behind
            // the replacement. The other way round, the refusal would be handled while its
            // connection was still the current one.
            onClosed(code, reason);
        };
        m_real->open(request);
    }
    void sendBinary(const QByteArray &message) override { m_real->sendBinary(message); }
    qint64 bytesToWrite() const override { return m_real->bytesToWrite(); }
    void close() override { m_real->close(); }

private:
    std::unique_ptr<CentrifugeTransport> m_real;
    std::function<void()> m_beforeFirstClose;
    // Shared by the transports of the old and the new connection, so the replacement happens only
    // once.
    std::atomic<bool> &m_used;
};

TEST_F(EnterpriseClientTest, ARefusalFromAReplacedConnectionChangesNothing)
{
    std::atomic<bool> used = false;
    QuillfenEnterpriseClient *subject = client.get();
    // Set before connectAcme(), so that the very first connection is already wrapped.
    client->setTransportFactory([subject, &used](QObject *parent) -> std::unique_ptr<CentrifugeTransport> {
        return std::make_unique<ReplacingTransport>(
            parent,
            [subject] {
                // The hook only posts the work, as it may be called away from the main thread.
                // Disconnecting first makes the update open a new connection instead of keeping
                // the live one for the same token.
                MainThread::postTo(subject, [subject] {
                    subject->disconnect();
                    subject->updateConnection();
                });
            },
            used);
    });
    ASSERT_NO_FATAL_FAILURE(connectAcme());
    QSignalSpy connected(&relay.realtime(), &RelayRealtime::connectionConnected);
    // With this code a current connection would lose its session, as the close code test shows.
    closeWith(3500);
    ASSERT_TRUE(QTest::qWaitFor([&] { return connected.count() == 1; }, 15000));
    // Gives the old connection's refusal its chance to be handled before the checks that it did
    // nothing.
    QCoreApplication::processEvents();
    EXPECT_TRUE(client->hasConnection());
    EXPECT_TRUE(session.hasToken());
    EXPECT_FALSE(client->refusedToken().has_value());
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_FALSE(stored(QStringLiteral("T1"))->needsAuthentication());
}

TEST_F(EnterpriseClientTest, MessagesReachTheStreamControllerOnlyForListenedWorkspaces)
{
    ASSERT_NO_FATAL_FAILURE(connectAcme());
    // A second workspace on the same session, not listened to, whose channel the relay still forwards.
    const auto other =
        linkedAccount(QStringLiteral("T2"), QStringLiteral("Other"), {{QStringLiteral("C9"), QStringLiteral("secret")}},
                      {}, QMap<QString, QString>{{QStringLiteral("C9"), QStringLiteral("secret")}});
    relay.setMemberships(relaySession().key, *other->linkageId(), {QStringLiteral("C9")});
    // C1 and C2 of Acme plus C9 of the other workspace: the relay really forwards C9, so only the
    // client can hold its message back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return relay.realtime().connections().first().channels.size() == 3; }, 10000));

    const qint64 acmeLinkage = *acme->linkageId();
    api.addUser(QJsonObject{{QStringLiteral("id"), QStringLiteral("U7")},
                            {QStringLiteral("name"), QStringLiteral("grace")},
                            {QStringLiteral("real_name"), QStringLiteral("Grace Hopper")}});
    // Five payloads go out and only the last may be shown. This one belongs to a workspace that is
    // known but not listened to.
    EXPECT_EQ(publish(*other->linkageId(), QStringLiteral("C9"),
                      slackMessage(QStringLiteral("leak"), QStringLiteral("T2"), QStringLiteral("C9"),
                                   QStringLiteral("1.1"))),
              1);
    // Sent over Acme's own linkage and channel, yet it names T404: the team inside the payload
    // decides, not the route it came by.
    EXPECT_EQ(publish(acmeLinkage, QStringLiteral("C1"),
                      slackMessage(QStringLiteral("stranger"), QStringLiteral("T404"), QStringLiteral("C1"),
                                   QStringLiteral("1.2"))),
              1);
    // Sent through the control call, because slackMessage() can only build proper messages.
    control(QStringLiteral("/control/publish"), {{QStringLiteral("token"), sessionToken},
                                                 {QStringLiteral("linkage_id"), acmeLinkage},
                                                 {QStringLiteral("channel_id"), QStringLiteral("C1")},
                                                 {QStringLiteral("payload"), QStringLiteral("not json at all")}});
    // A proper message with empty text: it makes no status.
    EXPECT_EQ(publish(acmeLinkage, QStringLiteral("C1"),
                      slackMessage(QString(), QStringLiteral("T1"), QStringLiteral("C1"), QStringLiteral("1.3"))),
              1);
    // The author is not named by the relay: the fake Web API names it.
    EXPECT_EQ(publish(acmeLinkage, QStringLiteral("C1"),
                      slackMessage(QStringLiteral("hello"), QStringLiteral("T1"), QStringLiteral("C1"),
                                   QStringLiteral("1.4"), {{QStringLiteral("user"), QStringLiteral("U7")}})),
              1);

    // Payloads are handled in order on the connection's thread: by the time the last one is shown,
    // the others have been dealt with.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sink.slackStatuses().isEmpty(); }, 15000));
    const auto statuses = sink.slackStatuses();
    ASSERT_EQ(statuses.size(), 1);
    EXPECT_EQ(statuses[0]->text(), QStringLiteral("hello"));
    // The id is built from team, channel and time stamp, here T1, C1 and 1.4.
    EXPECT_EQ(statuses[0]->statusID(), QStringLiteral("quillfen-slack:T1:C1:1.4"));
    EXPECT_EQ(statuses[0]->accountIdentifier(), QStringLiteral("quillfen-slack:T1"));
    EXPECT_EQ(api.requestCount(QStringLiteral("users.info"), QStringLiteral("U7")), 1);
    EXPECT_TRUE(
        logged(QStringLiteral("Quillfen: ignoring a message from T404, which is not a workspace this app has")));
    EXPECT_TRUE(logged(QStringLiteral("Quillfen: could not read what arrived on")));
    // The unreadable payload does not cost the connection.
    EXPECT_TRUE(client->isConnected());
}

// The relay's edit of a message shown changes its drop where it is; its deletion fades the drop
// out. A deletion in another channel with the same time stamp is another message.
TEST_F(EnterpriseClientTest, AnEditedOrDeletedMessageChangesOrRemovesItsDrop)
{
    ASSERT_NO_FATAL_FAILURE(connectAcme());
    // Created before anything is published, so that it is there for the first message.
    OverlayWindowController overlay(*settings, streams, NotificationCenter::defaultCenter(), Clock::system());
    overlay.showWindow();
    const qint64 linkage = *acme->linkageId();
    const QString id = QStringLiteral("quillfen-slack:T1:C1:2.1");
    // Looks the drop up afresh on each call, since the overlay's list changes, and gives null when
    // no drop has the id.
    const auto drop = [&]() -> RainDropViewController * {
        for (RainDropViewController *d : overlay.rainDrops()) {
            if (d->status()->statusID() == id) {
                return d;
            }
        }
        return nullptr;
    };
    // The time stamp is fixed at 2.1, so two deletions differ only in their channel.
    const auto deletion = [](const QString &channel) {
        return QJsonObject{{QStringLiteral("type"), QStringLiteral("event")},
                           {QStringLiteral("event"), QStringLiteral("slack:message_deleted")},
                           {QStringLiteral("slack"), QJsonObject{{QStringLiteral("team_id"), QStringLiteral("T1")},
                                                                 {QStringLiteral("channel_id"), channel},
                                                                 {QStringLiteral("ts"), QStringLiteral("2.1")}}}};
    };
    // Sent along with the messages, so the author's name comes from the relay.
    const QJsonObject names{{QStringLiteral("U7"), QStringLiteral("grace")}};
    EXPECT_EQ(
        publish(linkage, QStringLiteral("C1"),
                slackMessage(QStringLiteral("first words"), QStringLiteral("T1"), QStringLiteral("C1"),
                             QStringLiteral("2.1"),
                             {{QStringLiteral("user"), QStringLiteral("U7")}, {QStringLiteral("user_names"), names}})),
        1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return drop() != nullptr; }, 15000));
    // Kept to check later that the edit changed this very object.
    RainDropViewController *shown = drop();

    // The same channel and time stamp give the same status id, which is how the edit finds its
    // drop.
    EXPECT_EQ(publish(linkage, QStringLiteral("C1"),
                      slackMessage(QStringLiteral("second words"), QStringLiteral("T1"), QStringLiteral("C1"),
                                   QStringLiteral("2.1"),
                                   {{QStringLiteral("user"), QStringLiteral("U7")},
                                    {QStringLiteral("user_names"), names},
                                    {QStringLiteral("edited"), true}})),
              1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown->status()->text() == QLatin1String("second words"); }, 15000));
    EXPECT_EQ(overlay.rainDrops().size(), 1);
    // Equal pointers mean that the drop was updated in place, not taken away and replaced by a new
    // one.
    EXPECT_EQ(drop(), shown);

    // Payloads are handled in order: once the next message rains, the deletion before it was seen.
    EXPECT_EQ(publish(linkage, QStringLiteral("C2"), deletion(QStringLiteral("C2"))), 1);
    EXPECT_EQ(
        publish(linkage, QStringLiteral("C1"),
                slackMessage(QStringLiteral("next"), QStringLiteral("T1"), QStringLiteral("C1"), QStringLiteral("2.2"),
                             {{QStringLiteral("user"), QStringLiteral("U7")}, {QStringLiteral("user_names"), names}})),
        1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay.rainDrops().size() == 2; }, 15000));
    // The count of two would not reveal a drop that has begun to fade, so the drop itself is
    // asked.
    EXPECT_FALSE(shown->isFadingOut());

    EXPECT_EQ(publish(linkage, QStringLiteral("C1"), deletion(QStringLiteral("C1"))), 1);
    // Once the drop has left the overlay, the pointer kept in shown may no longer be valid, so the
    // checks from here on go through the overlay.
    ASSERT_TRUE(QTest::qWaitFor([&] { return drop() == nullptr; }, 15000));
    ASSERT_EQ(overlay.rainDrops().size(), 1);
    EXPECT_EQ(overlay.rainDrops().first()->status()->text(), QStringLiteral("next"));
}

// A payload the client cannot read may still hold someone's private words: its log line tells its
// size and what is wrong with it, never what it says.
TEST_F(EnterpriseClientTest, AnUnreadablePayloadIsLoggedWithoutItsText)
{
    ASSERT_NO_FATAL_FAILURE(connectAcme());
    // The same marker goes into every payload, so one search in each log line covers all the
    // cases.
    const QString secret = QStringLiteral("PRIVATE-WORDS");
    struct Case
    {
        QString payload;
        // The words by which the log line must say what is wrong.
        QString kind;
    };
    // Each case gets one step further in the reading: no JSON, JSON but no object, an object of
    // unknown type, then a message and an event that lack what they need. The order counts, since
    // log line i is compared with case i.
    const QList<Case> cases = {
        {QStringLiteral("not json %1 <b>").arg(secret), QStringLiteral("not JSON")},
        {QStringLiteral("[\"%1\"]").arg(secret), QStringLiteral("not a JSON object")},
        {QStringLiteral("{\"type\":\"%1\"}").arg(secret), QStringLiteral("of no known type")},
        {QStringLiteral("{\"type\":\"message\",\"text\":\"%1\"}").arg(secret), QStringLiteral("a message")},
        {QStringLiteral("{\"type\":\"event\",\"event\":\"%1\"}").arg(secret), QStringLiteral("an event")},
    };
    for (const Case &c : cases) {
        control(QStringLiteral("/control/publish"), {{QStringLiteral("token"), sessionToken},
                                                     {QStringLiteral("linkage_id"), *acme->linkageId()},
                                                     {QStringLiteral("channel_id"), QStringLiteral("C1")},
                                                     {QStringLiteral("payload"), c.payload}});
    }
    // Payloads are handled in order: once this one is shown, the others have been logged.
    EXPECT_EQ(publish(*acme->linkageId(), QStringLiteral("C1"),
                      slackMessage(QStringLiteral("after"), QStringLiteral("T1"), QStringLiteral("C1"),
                                   QStringLiteral("1.9"))),
              1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sink.slackStatuses().isEmpty(); }, 15000));
    const QStringList lines = loggedLines(QStringLiteral("could not read what arrived on"));
    // Has to be an ASSERT, because the loop below indexes the lines by case.
    ASSERT_EQ(lines.size(), cases.size()) << lines.join(QLatin1Char('\n')).toStdString();
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const QString &line = lines[i];
        EXPECT_FALSE(line.contains(secret)) << line.toStdString();
        // Base64 turns three bytes into four characters, so the first eight stand for the
        // payload's first six bytes. This catches a line that carries the payload in encoded form,
        // where the marker itself would not be found.
        EXPECT_FALSE(line.contains(QString::fromLatin1(cases[i].payload.toUtf8().toBase64().left(8))))
            << line.toStdString();
        // The size counts UTF-8 bytes. The first payload, for example, has 9 for "not json ", 13
        // for the marker and 4 for " <b>", so its line must say "26 bytes".
        EXPECT_TRUE(line.contains(QStringLiteral("%1 bytes").arg(cases[i].payload.toUtf8().size())))
            << line.toStdString();
        EXPECT_TRUE(line.contains(cases[i].kind)) << line.toStdString();
    }
}

TEST_F(EnterpriseClientTest, TwoChannelLossesInAMomentMakeOneAlertNamingBoth)
{
    ASSERT_NO_FATAL_FAILURE(connectAcme());
    // Losses are gathered for this long before the user is told; it has to outlast the two control
    // calls below, or each loss would get an alert of its own.
    client->setLossAlertDelay(std::chrono::milliseconds(1500));
    for (const char *channel : {"C1", "C2"}) {
        control(QStringLiteral("/control/remove_membership"),
                {{QStringLiteral("token"), sessionToken},
                 {QStringLiteral("linkage_id"), *acme->linkageId()},
                 {QStringLiteral("channel_id"), QString::fromLatin1(channel)}});
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, 10000));
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].message, QStringLiteral("Quillfen stopped showing comments from 2 channels of Acme."));
    // Both channels are named from the stored set, although by the time of the alert they have
    // been removed from it.
    EXPECT_TRUE(alerts[0].informativeText.startsWith(QStringLiteral("#general, #random — ")))
        << alerts[0].informativeText.toStdString();
    EXPECT_EQ(alerts[0].presentation, RelayAlert::Presentation::sheetOnKeyWindow);
    EXPECT_EQ(stored(QStringLiteral("T1"))->channels(), (QMap<QString, QString>()));
}

TEST_F(EnterpriseClientTest, AChannelLossWhileChannelsAreBeingSetIsNotAnnounced)
{
    ASSERT_NO_FATAL_FAILURE(connectAcme());
    // No gathering time, so a wrong announcement would come well within the wait at the end.
    client->setLossAlertDelay(std::chrono::milliseconds(0));
    bool synced = false;
    subscriptions->sync(std::nullopt, std::nullopt, [&](auto, auto) { synced = true; });
    // The sync must count as running as soon as sync() returns, otherwise the loss below would be
    // treated as an ordinary one.
    ASSERT_TRUE(subscriptions->isStating());
    // Handed to the client directly, without a trip through the relay, so that it arrives while
    // the sync is still under way.
    client->handlePayload(
        R"({"type":"event","event":"slack:membership_removed","slack":{"team_id":"T1","channel_id":"C2"}})",
        QStringLiteral("this connection"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return synced; }, 10000));
    // The loss is still noticed and logged; only the alert is held back.
    EXPECT_TRUE(logged(QStringLiteral("Quillfen: C2 of T1 is no longer being listened to")));
    // An announcement would have been due at once.
    QTest::qWait(300);
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(EnterpriseClientTest, LosingTheLastLinkageShowsOnlyTheLinkageAlert)
{
    ASSERT_NO_FATAL_FAILURE(connectAcme());
    // Removes the linkage but leaves the session, so the first alert is about the workspace alone.
    control(QStringLiteral("/control/remove_linkage"),
            {{QStringLiteral("token"), sessionToken}, {QStringLiteral("linkage_id"), *acme->linkageId()}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, 10000));
    EXPECT_TRUE(stored(QStringLiteral("T1"))->needsAuthentication());
    // The server then ends the session; the user has already been told.
    closeWith(3500);
    // The vanished token proves that the close was handled; only then does a count of one alert
    // mean that it stayed silent.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session.hasToken(); }, 10000));
    QCoreApplication::processEvents();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].message, QStringLiteral("Quillfen stopped showing comments from Acme."));
    EXPECT_EQ(
        alerts[0].informativeText,
        QStringLiteral("The Quillfen server no longer has this Slack workspace. Please log in with Slack again."));
}

TEST_F(EnterpriseClientTest, SessionRemovedForgetsTheSessionAndTellsTheUserOnlyWithAccounts)
{
    // No Slack account: nothing to tell.
    client->handlePayload(R"({"type":"event","event":"session_removed"})", QStringLiteral("this connection"));
    // The token is forgotten even though there is nobody to tell.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session.hasToken(); }, 5000));
    EXPECT_TRUE(alerts.isEmpty());

    // The first half made the client forget the token. The event never touched the relay, so the
    // session still exists there and the same token connects again.
    session.setToken(sessionToken);
    ASSERT_NO_FATAL_FAILURE(connectAcme());
    // This time the server itself drops the session, and the news comes over the live connection.
    control(QStringLiteral("/control/remove_session"), {{QStringLiteral("token"), sessionToken}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, 10000));
    EXPECT_FALSE(session.hasToken());
    EXPECT_FALSE(client->hasConnection());
    EXPECT_TRUE(stored(QStringLiteral("T1"))->needsAuthentication());
    EXPECT_EQ(alerts.size(), 1);
    // Losing the whole session is shown as a modal alert, while lost channels get a sheet on the
    // key window.
    EXPECT_EQ(alerts[0].presentation, RelayAlert::Presentation::modal);
}

TEST_F(EnterpriseClientTest, AnUnauthorizedSessionCheckEndsTheSession)
{
    // The account is linked but not listened to, so the session check, not a live connection, has
    // to bring the news.
    acme =
        linkedAccount(QStringLiteral("T1"), QStringLiteral("Acme"), acmeChannels, {QStringLiteral("C1")}, acmeChannels);
    // Taken straight out of the store, so the client first learns of it when its check is turned
    // down.
    relay.store().removeSession(sessionToken);
    client->refreshSessionInBackground();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, 10000));
    EXPECT_FALSE(session.hasToken());
    EXPECT_TRUE(stored(QStringLiteral("T1"))->needsAuthentication());
    // The same words as after a session-ending close code: both ways end in the same outcome for
    // the user.
    EXPECT_EQ(alerts[0].message, QStringLiteral("Quillfen stopped listening to Slack."));
}

} // namespace
