#include "IRCConnectionController.h"
#include "FakeIrcServer.h"
#include "IrcTestSupport.h"
#include "ManualClock.h"

#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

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
    connectAndRegister();
    const QList<QByteArray> registration = m_server.lines().mid(0, 3);
    EXPECT_EQ(registration, (QList<QByteArray>{"PASS pw-4711-secret", "NICK rainy", "USER rainy 0 * :IRCUser"}));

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
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_EQ(messages.first().prefix, QStringLiteral("PING"));
    EXPECT_EQ(messages.first().command, QStringLiteral(":abc"));
    EXPECT_FALSE(messages.first().params);
}

TEST_F(IRCConnectionControllerTest, JoinsWaitForRegistrationWithoutBlocking)
{
    connectAndRegister();
    EXPECT_EQ(m_cc.join(QStringLiteral("#a")), 0);
    EXPECT_EQ(m_cc.join(QStringLiteral("#b")), 0);
    ASSERT_TRUE(m_server.sync("before"));
    EXPECT_FALSE(m_server.lines().contains("JOIN #a"));
    EXPECT_FALSE(m_cc.finishedRegistering());

    m_server.write(":irc.test 255 rainy :I have 1 users, 0 services and 0 servers\r\n");
    ASSERT_TRUE(m_server.waitForLine("JOIN #b"));
    const QList<QByteArray> lines = m_server.lines();
    EXPECT_EQ(lines.indexOf("JOIN #a") + 1, lines.indexOf("JOIN #b"));
    EXPECT_TRUE(m_cc.finishedRegistering());
    // The delegate saw the batch that finished registration.
    EXPECT_EQ(m_delegate.messages().last().command, QStringLiteral("255"));

    // Once registered, a join goes out at once.
    EXPECT_EQ(m_cc.join(QStringLiteral("#c")), 0);
    EXPECT_TRUE(m_server.waitForLine("JOIN #c"));
}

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
    m_server.write(":irc.test 255 rainy :I have 1 users\r\n");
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
    m_server.write(":irc.test 255 rainy :I have 1 users\r\n");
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
