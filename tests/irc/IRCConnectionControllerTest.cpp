#include "IRCConnectionController.h"
#include "AccountKindRegistry.h"
#include "FakeIrcServer.h"
#include "IrcAccountKind.h"
#include "IrcTestSupport.h"
#include "Keychain.h"
#include "LXIrcAccount.h"
#include "LXIrcClient.h"
#include "ManualClock.h"
#include "UserDefaults.h"

#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The server's side of an exchange: each reply goes out once the client has sent its line.
struct Step
{
    QByteArray when;
    QByteArray reply; // one or more lines, without the last CR LF
};

class IRCConnectionControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_cc.setHost(QStringLiteral("127.0.0.1"));
        m_cc.setPort(m_server.port());
        m_cc.setNick(QStringLiteral("rainy"));
        m_cc.setDelegate(&m_delegate);
    }
    // Connects and waits for the registration lines.
    void connectAndRegister()
    {
        m_cc.connect();
        ASSERT_TRUE(m_server.waitForClient());
        ASSERT_TRUE(m_server.waitForLine("USER rainy 0 * :IRCUser"));
        ASSERT_TRUE(QTest::qWaitFor([this] { return m_cc.authenticated(); }, 5000));
    }
    void play(const std::vector<Step> &steps)
    {
        for (const Step &step : steps) {
            ASSERT_TRUE(m_server.waitForLine(step.when)) << step.when.data();
            m_server.write(step.reply + "\r\n");
        }
    }
    // What the client sent, without its answers to the server's PINGs.
    QList<QByteArray> sentLines() const
    {
        QList<QByteArray> lines = m_server.lines();
        lines.removeIf([](const QByteArray &line) { return line.startsWith("PONG"); });
        return lines;
    }
    // Advances the manual clock on the connection thread, where its timers live.
    void advanceClock(std::chrono::milliseconds step)
    {
        QMetaObject::invokeMethod(
            m_cc.connectionContext(), [this, step] { m_clock.advance(step); }, Qt::BlockingQueuedConnection);
    }

    FakeIrcServer m_server;
    ManualClock m_clock;
    RecordingDelegate m_delegate;
    IRCConnectionController m_cc{m_clock};
};

TEST_F(IRCConnectionControllerTest, RegistersAnswersEveryPingAndKeepsAlive)
{
    m_cc.setPass(QStringLiteral("pw-4711-secret"));
    StandardStreamsCapture capture;
    m_cc.connect();
    // With a password the registration waits to hear whether the server offers SASL.
    ASSERT_TRUE(m_server.waitForLine("CAP LS 302"));
    m_server.write(":irc.test CAP * LS :multi-prefix\r\n");
    ASSERT_TRUE(m_server.waitForLine("CAP END"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return m_cc.authenticated(); }, 5000));
    EXPECT_EQ(m_server.lines(), (QList<QByteArray>{"CAP LS 302", "PASS :pw-4711-secret", "NICK rainy",
                                                   "USER rainy 0 * :IRCUser", "CAP END"}));

    // Every PING gets its PONG, not only the first of the connection.
    m_server.write("PING :abc\r\n");
    EXPECT_TRUE(m_server.waitForLine("PONG :abc"));
    m_server.write("PING :def\r\n");
    EXPECT_TRUE(m_server.waitForLine("PONG :def"));
    m_server.write("PING xyz\r\n");
    EXPECT_TRUE(m_server.waitForLine("PONG :xyz"));
    EXPECT_TRUE(m_cc.didSendPong());

    EXPECT_FALSE(m_server.lines().contains("PING :hey!"));
    advanceClock(109s);
    ASSERT_TRUE(m_server.sync("s1"));
    EXPECT_FALSE(m_server.lines().contains("PING :hey!"));
    advanceClock(1s);
    EXPECT_TRUE(m_server.waitForLine("PING :hey!"));
    m_server.write(":irc.test PONG irc.test :hey!\r\n");
    ASSERT_TRUE(QTest::qWaitFor([this] { return !m_cc.awaitingPong(); }, 5000));
    advanceClock(110s);
    EXPECT_TRUE(QTest::qWaitFor([this] { return m_server.lines().count("PING :hey!") == 2; }, 5000));

    m_cc.endConnection();
    const QByteArray output = capture.stop();
    EXPECT_TRUE(output.contains(QByteArray("[~] Connected to: 127.0.0.1:" + QByteArray::number(m_server.port()))))
        << output.data();
    EXPECT_TRUE(output.contains("[+] Handshake successful!\n"));
    EXPECT_FALSE(output.contains("pw-4711-secret")) << "the password reached a progress line";
    // The PING record keeps the parser's layout.
    const QList<IRCMessage> messages = m_delegate.messages();
    const auto ping = std::find_if(messages.begin(), messages.end(),
                                   [](const IRCMessage &m) { return m.rawString == QStringLiteral("PING :abc"); });
    ASSERT_NE(ping, messages.end());
    EXPECT_EQ(ping->prefix, QStringLiteral("PING"));
    EXPECT_EQ(ping->command, QStringLiteral(":abc"));
    EXPECT_FALSE(ping->params);
}

TEST_F(IRCConnectionControllerTest, JoinsWaitForRegistrationWithoutBlocking)
{
    connectAndRegister();
    EXPECT_EQ(m_cc.join(QStringLiteral("#a")), 0);
    EXPECT_EQ(m_cc.join(QStringLiteral("#b")), 0);
    ASSERT_TRUE(m_server.sync("before"));
    EXPECT_FALSE(m_server.lines().contains("JOIN #a"));
    EXPECT_FALSE(m_cc.finishedRegistering());

    m_server.write(":irc.test 001 rainy :Welcome to the Internet Relay Network rainy\r\n");
    ASSERT_TRUE(m_server.waitForLine("JOIN #b"));
    const QList<QByteArray> lines = m_server.lines();
    EXPECT_EQ(lines.indexOf("JOIN #a") + 1, lines.indexOf("JOIN #b"));
    EXPECT_TRUE(m_cc.finishedRegistering());
    // The delegate saw the batch that finished registration.
    EXPECT_EQ(m_delegate.messages().last().command, QStringLiteral("001"));

    // Once registered, a join goes out at once.
    EXPECT_EQ(m_cc.join(QStringLiteral("#c")), 0);
    EXPECT_TRUE(m_server.waitForLine("JOIN #c"));
}

class RegistrationSignTest : public IRCConnectionControllerTest, public ::testing::WithParamInterface<const char *>
{};

// The welcome finishes registration; the end of the message of the day (or its absence) comes
// later and counts too, for a server whose welcome did not arrive.
TEST_P(RegistrationSignTest, JoinsOnceTheServerHasWelcomedUs)
{
    connectAndRegister();
    EXPECT_EQ(m_cc.join(QStringLiteral("#a")), 0);
    m_server.write(":irc.test NOTICE * :*** Looking up your hostname\r\n:irc.test 020 * :Please wait\r\n");
    ASSERT_TRUE(m_server.sync("before"));
    EXPECT_FALSE(m_cc.finishedRegistering());
    EXPECT_FALSE(m_server.lines().contains("JOIN #a"));
    m_server.write(QByteArray(":irc.test ") + GetParam() + "\r\n");
    ASSERT_TRUE(m_server.waitForLine("JOIN #a"));
    EXPECT_TRUE(
        QTest::qWaitFor([this] { return m_delegate.events() == QStringList{QStringLiteral("connected")}; }, 5000));
}

INSTANTIATE_TEST_SUITE_P(Signs, RegistrationSignTest,
                         ::testing::Values("001 rainy :Welcome to the network", "376 rainy :End of MOTD command",
                                           "422 rainy :MOTD File is missing"));

struct NegotiationCase
{
    const char *name;
    const char *password;
    std::vector<Step> server;
    bool serverFallsSilent; // no answer until the wait for one runs out
    QList<QByteArray> client;
};

void PrintTo(const NegotiationCase &c, std::ostream *os)
{
    *os << c.name;
}

class CapabilityNegotiationTest : public IRCConnectionControllerTest,
                                  public ::testing::WithParamInterface<NegotiationCase>
{};

TEST_P(CapabilityNegotiationTest, SaslWhereOfferedPassElseAndAlwaysAnEnd)
{
    const NegotiationCase &c = GetParam();
    m_cc.setPass(QString::fromUtf8(c.password));
    StandardStreamsCapture capture;
    m_cc.connect();
    play(c.server);
    if (c.serverFallsSilent) {
        ASSERT_TRUE(QTest::qWaitFor([this] { return m_cc.authenticated(); }, 5000));
        advanceClock(IRCConnectionController::CapabilityTimeout - 1ms);
        ASSERT_TRUE(m_server.sync("early"));
        EXPECT_EQ(sentLines(), c.client.mid(0, 1)) << "gave up waiting too soon";
        advanceClock(1ms);
    }
    ASSERT_TRUE(m_server.waitForLine(c.client.last())) << m_server.lines().join('|').data();
    ASSERT_TRUE(m_server.sync("done"));
    EXPECT_EQ(sentLines(), c.client);
    m_cc.endConnection();
    const QByteArray output = capture.stop();
    EXPECT_TRUE(output.contains("[+] Handshake successful!\n")) << output.data();
    if (*c.password != '\0') {
        EXPECT_FALSE(output.contains(c.password)) << "the password reached a progress line";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Exchanges, CapabilityNegotiationTest,
    ::testing::Values(
        NegotiationCase{"WithoutPassword",
                        "",
                        {{"USER rainy 0 * :IRCUser", ":irc.test CAP * LS :sasl=PLAIN multi-prefix"}},
                        false,
                        {"CAP LS 302", "NICK rainy", "USER rainy 0 * :IRCUser", "CAP END"}},
        NegotiationCase{"SaslPlain",
                        "pw with spaces",
                        {{"CAP LS 302", ":irc.test CAP * LS * :multi-prefix away-notify\r\n"
                                        ":irc.test CAP * LS :sasl=EXTERNAL,PLAIN server-time"},
                         {"CAP REQ :sasl", ":irc.test CAP * ACK :sasl"},
                         {"AUTHENTICATE PLAIN", "AUTHENTICATE +"},
                         {"AUTHENTICATE cmFpbnkAcmFpbnkAcHcgd2l0aCBzcGFjZXM=",
                          ":irc.test 900 rainy rainy!rainy@host rainy :You are now logged in as rainy\r\n"
                          ":irc.test 903 rainy :SASL authentication successful"}},
                        false,
                        {"CAP LS 302", "CAP REQ :sasl", "NICK rainy", "USER rainy 0 * :IRCUser", "AUTHENTICATE PLAIN",
                         "AUTHENTICATE cmFpbnkAcmFpbnkAcHcgd2l0aCBzcGFjZXM=", "CAP END"}},
        NegotiationCase{"SaslRefusedFallsBackToPass",
                        "pw with spaces",
                        {{"CAP LS 302", ":irc.test CAP * LS :sasl"}, {"CAP REQ :sasl", ":irc.test CAP * NAK :sasl"}},
                        false,
                        {"CAP LS 302", "CAP REQ :sasl", "PASS :pw with spaces", "NICK rainy", "USER rainy 0 * :IRCUser",
                         "CAP END"}},
        NegotiationCase{"SaslWithoutPlainFallsBackToPass",
                        "pw",
                        {{"CAP LS 302", ":irc.test CAP * LS :sasl=EXTERNAL"}},
                        false,
                        {"CAP LS 302", "PASS :pw", "NICK rainy", "USER rainy 0 * :IRCUser", "CAP END"}},
        NegotiationCase{"ServerWithoutCap",
                        "pw",
                        {{"CAP LS 302", ":irc.test 421 * CAP :Unknown command"}},
                        false,
                        {"CAP LS 302", "PASS :pw", "NICK rainy", "USER rainy 0 * :IRCUser"}},
        NegotiationCase{"SilentServer",
                        "pw",
                        {},
                        true,
                        {"CAP LS 302", "PASS :pw", "NICK rainy", "USER rainy 0 * :IRCUser", "CAP END"}}),
    [](const ::testing::TestParamInfo<NegotiationCase> &info) { return std::string(info.param.name); });

// A refused nick is tried again with underscores (every refusal numeric counts) until the
// alternatives run out; then the connection fails with a sentence for the user.
TEST_F(IRCConnectionControllerTest, RefusedNicksAreTriedWithUnderscoresThenGivenUp)
{
    connectAndRegister();
    m_server.write(":irc.test 433 * rainy :Nickname is already in use\r\n");
    ASSERT_TRUE(m_server.waitForLine("NICK rainy_"));
    m_server.write(":irc.test 432 * rainy_ :Erroneous nickname\r\n");
    ASSERT_TRUE(m_server.waitForLine("NICK rainy__"));
    m_server.write(":irc.test 436 * rainy__ :Nickname collision\r\n");
    ASSERT_TRUE(m_server.waitForLine("NICK rainy___"));
    EXPECT_TRUE(m_delegate.events().isEmpty());
    m_server.write(":irc.test 431 * :No nickname given\r\n");
    ASSERT_TRUE(QTest::qWaitFor([this] { return m_cc.state() == 0; }, 5000));
    EXPECT_EQ(m_delegate.events(), QStringList{QStringLiteral("nick refused")});
    EXPECT_EQ(m_delegate.failureDescription(),
              QStringLiteral("127.0.0.1 refused the nicks rainy, rainy_, rainy__, rainy___: No nickname given"));
    const QList<QByteArray> lines = m_server.lines();
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(), [](const QByteArray &line) { return line.startsWith("NICK "); }), 4);
}

TEST_F(IRCConnectionControllerTest, AnAlternativeNickThatIsTakenRegisters)
{
    connectAndRegister();
    EXPECT_EQ(m_cc.join(QStringLiteral("#a")), 0);
    m_server.write(":irc.test 433 * rainy :Nickname is already in use\r\n");
    ASSERT_TRUE(m_server.waitForLine("NICK rainy_"));
    m_server.write(":irc.test 001 rainy_ :Welcome\r\n");
    ASSERT_TRUE(m_server.waitForLine("JOIN #a"));
    // Once registered, a refusal is about something else: no nick is tried.
    m_server.write(":irc.test 433 rainy_ rainy :Nickname is already in use\r\n");
    ASSERT_TRUE(m_server.sync("after"));
    EXPECT_FALSE(m_server.lines().contains("NICK rainy__"));
    EXPECT_EQ(m_delegate.events(), QStringList{QStringLiteral("connected")});
}

struct RefusalCase
{
    const char *name;
    std::vector<Step> server;
};

void PrintTo(const RefusalCase &c, std::ostream *os)
{
    *os << c.name;
}

class RefusalTest : public IRCConnectionControllerTest, public ::testing::WithParamInterface<RefusalCase>
{};

// A refused password or a ban is an authentication failure, told apart from a connection that fails.
TEST_P(RefusalTest, RefusedCredentialsEndTheConnection)
{
    m_cc.setPass(QStringLiteral("wrong"));
    m_cc.connect();
    play(GetParam().server);
    ASSERT_TRUE(QTest::qWaitFor([this] { return m_cc.state() == 0; }, 5000));
    EXPECT_EQ(m_delegate.events(), QStringList{QStringLiteral("authentication refused")});
    EXPECT_FALSE(m_cc.finishedRegistering());
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusalTest,
    ::testing::Values(RefusalCase{"PasswordMismatch",
                                  {{"CAP LS 302", ":irc.test CAP * LS :multi-prefix"},
                                   {"CAP END", ":irc.test 464 * :Password incorrect"}}},
                      RefusalCase{"Banned",
                                  {{"CAP LS 302", ":irc.test CAP * LS :multi-prefix"},
                                   {"CAP END", ":irc.test 465 * :You are banned from this server"}}},
                      RefusalCase{
                          "SaslFailed",
                          {{"CAP LS 302", ":irc.test CAP * LS :sasl"},
                           {"CAP REQ :sasl", ":irc.test CAP * ACK :sasl"},
                           {"AUTHENTICATE PLAIN", "AUTHENTICATE +"},
                           {"AUTHENTICATE cmFpbnkAcmFpbnkAd3Jvbmc=", ":irc.test 904 * :SASL authentication failed"}}}),
    [](const ::testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.name); });

struct StreamRefusalCase
{
    const char *name;
    std::vector<Step> server;
    QString notice;           // what the user reads about it
    bool needsAuthentication; // else the stream is retried
};

void PrintTo(const StreamRefusalCase &c, std::ostream *os)
{
    *os << c.name;
}

class IrcStreamRefusalTest : public ::testing::TestWithParam<StreamRefusalCase>
{};

// The whole road through the stream controller: a refused password marks the account as needing
// authentication and is not tried again; refused nicks are explained, then retried like an outage.
TEST_P(IrcStreamRefusalTest, RefusalsReachTheUser)
{
    const StreamRefusalCase &c = GetParam();
    FakeIrcServer server;
    IrcAccountKind::registerKind(AccountKindRegistry::shared(), LXIrcClient::shared(), UserDefaults::standard(),
                                 Keychain::system(), 2);
    ManualClock clock;
    StreamController controller(AccountKindRegistry::shared(), clock);
    NoticeRecorder recorder;
    controller.setDelegate(&recorder);
    auto account = std::make_shared<LXIrcAccount>();
    account->setUuid(QStringLiteral("0B7D4C59-5C6E-7F80-9E3A-2D4B6F1C8E2A"));
    account->setHost(QStringLiteral("127.0.0.1"));
    account->setPort(server.port());
    account->setNick(QStringLiteral("rainy"));
    account->setPass(QStringLiteral("wrong"));

    controller.startStreamingWithAccount(account);
    for (const Step &step : c.server) {
        ASSERT_TRUE(server.waitForLine(step.when)) << step.when.data();
        server.write(step.reply + "\r\n");
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.texts.contains(c.notice); }, 10000))
        << recorder.texts.join('|').toStdString();
    const std::shared_ptr<StreamState> state = controller.streams().at(account->identifier());
    EXPECT_EQ(controller.accountNeedsAuthentication(*account), c.needsAuthentication);
    EXPECT_EQ(state->scheduledReconnect, !c.needsAuthentication);
    clock.advance(StreamController::MaxReconnectDelay);
    if (c.needsAuthentication) {
        EXPECT_EQ(server.connectionCount(), 1) << "a refused password was tried again";
    } else {
        EXPECT_TRUE(QTest::qWaitFor([&] { return server.connectionCount() == 2; }, 10000));
    }
    controller.disconnectStreamWithAccount(account);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, IrcStreamRefusalTest,
    ::testing::Values(StreamRefusalCase{"Password",
                                        {{"CAP LS 302", ":irc.test CAP * LS :multi-prefix"},
                                         {"CAP END", ":irc.test 464 * :Password incorrect"}},
                                        QStringLiteral("Sign in to rainy@127.0.0.1 again"),
                                        true},
                      StreamRefusalCase{"Nicks",
                                        {{"CAP LS 302", ":irc.test CAP * LS :multi-prefix"},
                                         {"NICK rainy", ":irc.test 433 * rainy :Nickname is already in use"},
                                         {"NICK rainy_", ":irc.test 433 * rainy_ :Nickname is already in use"},
                                         {"NICK rainy__", ":irc.test 433 * rainy__ :Nickname is already in use"},
                                         {"NICK rainy___", ":irc.test 433 * rainy___ :Nickname is already in use"}},
                                        QStringLiteral("127.0.0.1 refused the nicks rainy, rainy_, rainy__, "
                                                       "rainy___: Nickname is already in use"),
                                        false}),
    [](const ::testing::TestParamInfo<StreamRefusalCase> &info) { return std::string(info.param.name); });

struct ByteCase
{
    const char *name;
    std::vector<QByteArray> chunks; // each chunk is read by the client before the next is written
    QStringList expected;           // PRIVMSG texts, in order
};

class IRCConnectionBytesTest : public IRCConnectionControllerTest, public ::testing::WithParamInterface<ByteCase>
{};

TEST_P(IRCConnectionBytesTest, DeliversEveryWholeLine)
{
    connectAndRegister();
    // A PING can only follow a whole line; chunks that end inside a line go out on their own
    // (the line reader's own test cuts lines deterministically).
    int step = 0;
    for (const QByteArray &chunk : GetParam().chunks) {
        m_server.write(chunk);
        if (chunk.endsWith("\r\n")) {
            ASSERT_TRUE(m_server.sync(QByteArray("step" + QByteArray::number(++step))));
        }
    }
    EXPECT_EQ(m_delegate.trailings(QStringLiteral("PRIVMSG")), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, IRCConnectionBytesTest,
    ::testing::Values(ByteCase{"CutAcrossReads",
                               {":a PRIVMSG #c :hel", "lo wor", "ld\r", "\n:a PRIVMSG #c :next\r\n"},
                               {QStringLiteral("hello world"), QStringLiteral("next")}},
                      // The last parameter is the text with or without its colon.
                      ByteCase{"TextWithoutColon", {":a PRIVMSG #c hello\r\n"}, {QStringLiteral("hello")}},
                      ByteCase{"LongLine",
                               {QByteArray(":a PRIVMSG #c :" + QByteArray(600, 'x') + "\r\n")},
                               {QString(600, QLatin1Char('x'))}},
                      ByteCase{"LineLongerThanOneRead",
                               {QByteArray(":a PRIVMSG #c :" + QByteArray(5000, 'y') + "\r\n")},
                               {QString(5000, QLatin1Char('y'))}},
                      ByteCase{"Utf8AndLatin1",
                               {":a PRIVMSG #c :caf\xC3\xA9\r\n:a PRIVMSG #c :\xE9t\xE9\r\n"},
                               {QStringLiteral("caf\u00E9"), QStringLiteral("\u00E9t\u00E9")}},
                      ByteCase{"RunawayLineIsDropped",
                               {QByteArray(QByteArray(qsizetype{200} * 1024, 'z') + "\r\n:a PRIVMSG #c :after\r\n")},
                               {QStringLiteral("after")}}),
    [](const ::testing::TestParamInfo<ByteCase> &info) { return std::string(info.param.name); });

// A half-open connection never says so; only the unanswered keep-alive PING shows it.
TEST_F(IRCConnectionControllerTest, APongMissingByTheNextKeepAliveTickEndsTheConnection)
{
    connectAndRegister();
    m_server.write(":irc.test 001 rainy :Welcome\r\n");
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return m_delegate.events() == QStringList{QStringLiteral("connected")}; }, 5000));

    // Answered, with and without the server's prefix: the link is alive.
    for (const QByteArray &pong : {QByteArray(":irc.test PONG irc.test :hey!\r\n"), QByteArray("PONG :hey!\r\n")}) {
        advanceClock(110s);
        ASSERT_TRUE(QTest::qWaitFor([this] { return m_cc.awaitingPong(); }, 5000));
        m_server.write(pong);
        ASSERT_TRUE(QTest::qWaitFor([this] { return !m_cc.awaitingPong(); }, 5000));
    }
    EXPECT_TRUE(QTest::qWaitFor([this] { return m_server.lines().count("PING :hey!") == 2; }, 5000));

    // Unanswered by the next tick: the connection is over, and the delegate hears it once.
    advanceClock(110s);
    ASSERT_TRUE(QTest::qWaitFor([this] { return m_server.lines().count("PING :hey!") == 3; }, 5000));
    advanceClock(110s);
    ASSERT_TRUE(QTest::qWaitFor([this] { return m_cc.state() == 0; }, 5000));
    EXPECT_EQ(m_delegate.events(), (QStringList{QStringLiteral("connected"), QStringLiteral("disconnected")}));
    EXPECT_EQ(m_cc.send(QStringLiteral("PRIVMSG #c :hi")), -1);
    m_cc.endConnection();
    EXPECT_EQ(m_delegate.events().size(), 2) << "our own close was reported";
}

TEST_F(IRCConnectionControllerTest, ServerClosingAfterRegistrationIsADisconnect)
{
    connectAndRegister();
    m_server.write(":irc.test 001 rainy :Welcome\r\n");
    ASSERT_TRUE(QTest::qWaitFor([this] { return m_cc.finishedRegistering(); }, 5000));
    m_server.closeClient();
    ASSERT_TRUE(QTest::qWaitFor([this] { return m_cc.state() == 0; }, 10000));
    EXPECT_EQ(m_delegate.events(), (QStringList{QStringLiteral("connected"), QStringLiteral("disconnected")}));
}

TEST_F(IRCConnectionControllerTest, ServerClosingDuringRegistrationEndsTheConnection)
{
    m_cc.connect();
    ASSERT_TRUE(m_server.waitForLine("NICK rainy"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return m_cc.authenticated(); }, 5000));
    EXPECT_EQ(m_cc.join(QStringLiteral("#late")), 0);
    m_server.closeClient();
    ASSERT_TRUE(QTest::qWaitFor([this] { return m_cc.state() == 0; }, 10000));
    EXPECT_FALSE(m_cc.authenticated());
    EXPECT_FALSE(m_cc.finishedRegistering());
    EXPECT_EQ(m_cc.send(QStringLiteral("PRIVMSG #late :hi")), -1);
    EXPECT_FALSE(m_server.lines().contains("JOIN #late"));
    EXPECT_EQ(m_delegate.events(), QStringList{QStringLiteral("failed")});
}

TEST(IRCConnectionControllerRefusedTest, RefusedConnectionReportsAnErrorAndStaysClosed)
{
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    RecordingDelegate delegate;
    IRCConnectionController cc;
    cc.setHost(QStringLiteral("127.0.0.1"));
    cc.setPort(closedPort);
    cc.setDelegate(&delegate);
    EXPECT_EQ(cc.send(QStringLiteral("NICK early")), -1) << "nothing is written before the connection opens";
    cc.connect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cc.connectionErrorCount() > 0; }, 10000));
    EXPECT_EQ(cc.state(), 0);
    EXPECT_FALSE(cc.authenticated());
    EXPECT_TRUE(QTest::qWaitFor([&] { return delegate.events() == QStringList{QStringLiteral("failed")}; }, 5000));
    cc.endConnection();
    EXPECT_EQ(cc.join(QStringLiteral("#x")), -1);
}

} // namespace
