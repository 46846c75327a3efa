#include "IRCProtocol.h"
#include "IRCLineReader.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

std::optional<std::string> str(const std::optional<QString> &value)
{
    return value ? std::optional<std::string>(value->toStdString()) : std::nullopt;
}

struct ParseCase
{
    const char *line;
    std::optional<std::string> prefix, command, params, trailing;
};

class IRCProtocolParseTest : public ::testing::TestWithParam<ParseCase>
{};

TEST_P(IRCProtocolParseTest, CutsTheLineIntoItsParts)
{
    const ParseCase &c = GetParam();
    const QList<IRCMessage> messages = IRCProtocol::sharedInstance().parse(QString::fromUtf8(c.line) + "\r\n");
    ASSERT_EQ(messages.size(), 1);
    const IRCMessage &m = messages.first();
    EXPECT_EQ(str(m.prefix), c.prefix);
    EXPECT_EQ(str(m.command), c.command);
    EXPECT_EQ(str(m.params), c.params);
    EXPECT_EQ(str(m.trailing), c.trailing);
    EXPECT_EQ(str(m.rawString), std::optional<std::string>(c.line));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, IRCProtocolParseTest,
    ::testing::Values(ParseCase{":alice PRIVMSG #chan :hello world", "alice", "PRIVMSG", "#chan", "hello world"},
                      // Without a prefix the first token still counts as one.
                      ParseCase{"PING :abc", "PING", ":abc", std::nullopt, std::nullopt},
                      ParseCase{":irc.test NOTICE * :*** Looking up your hostname", "irc.test", "NOTICE", "*",
                                "*** Looking up your hostname"},
                      ParseCase{":bob PRIVMSG #chan :see #chan :now", "bob", "PRIVMSG", "#chan", "see #chan :now"},
                      ParseCase{":irc.test 255 nick :I have 1 users", "irc.test", "255", "nick", "I have 1 users"},
                      ParseCase{":bob!~b@host JOIN #chan", "bob!~b@host", "JOIN", "#chan", std::nullopt},
                      ParseCase{":bob PRIVMSG #chan", "bob", "PRIVMSG", "#chan", std::nullopt},
                      ParseCase{"QUIT", "QUIT", std::nullopt, std::nullopt, std::nullopt},
                      ParseCase{":a  b", "a", "", "b", std::nullopt}));

TEST(IRCProtocolTest, ParseKeepsLineOrderAndSkipsEmptyLines)
{
    const QList<IRCMessage> messages =
        IRCProtocol::sharedInstance().parse(QStringLiteral(":a X 1\r\n\r\n:b Y 2\r\n:c Z 3"));
    ASSERT_EQ(messages.size(), 3);
    EXPECT_EQ(messages[0].prefix, QStringLiteral("a"));
    EXPECT_EQ(messages[1].prefix, QStringLiteral("b"));
    EXPECT_EQ(messages[2].prefix, QStringLiteral("c"));
}

TEST(IRCProtocolTest, HandshakeLeavesPassOutWithoutPassword)
{
    const IRCProtocol &protocol = IRCProtocol::sharedInstance();
    EXPECT_EQ(
        protocol.craftHandshakePacket(QStringLiteral("rainy"), QStringLiteral("s3cret"), 0, QStringLiteral("IRCUser")),
        QStringLiteral("PASS s3cret\r\nNICK rainy\r\nUSER rainy 0 * :IRCUser"));
    EXPECT_EQ(protocol.craftHandshakePacket(QStringLiteral("rainy"), QString(), 8, QStringLiteral("Real Name")),
              QStringLiteral("NICK rainy\r\nUSER rainy 8 * :Real Name"));
    EXPECT_EQ(protocol.craftJoinPacket(QStringLiteral("#rain")), QStringLiteral("JOIN #rain"));
}

TEST(IRCLineReaderTest, KeepsPartialLinesAcrossReads)
{
    IRCLineReader reader;
    EXPECT_TRUE(reader.append("PING :a\r").isEmpty());
    EXPECT_EQ(reader.append("\n:x PRIVMSG #c :he"), QList<QByteArray>{"PING :a"});
    EXPECT_EQ(reader.append("llo\r\n\r\n:y"), (QList<QByteArray>{":x PRIVMSG #c :hello", ""}));
    EXPECT_EQ(reader.bufferedBytes(), 2);
}

TEST(IRCLineReaderTest, DropsALineThatOutgrowsTheCapAndKeepsTheNext)
{
    IRCLineReader reader(1024);
    const QByteArray runaway(700, 'x');
    EXPECT_TRUE(reader.append(runaway).isEmpty());
    EXPECT_TRUE(reader.append(runaway).isEmpty());
    EXPECT_LE(reader.bufferedBytes(), 1024);
    EXPECT_TRUE(reader.append(QByteArray(runaway + '\r')).isEmpty());
    EXPECT_EQ(reader.append("\nnext\r\n"), QList<QByteArray>{"next"});
    EXPECT_EQ(reader.droppedLines(), 1);
}

TEST(IRCLineReaderTest, DecodesUtf8AndFallsBackToLatin1)
{
    EXPECT_EQ(IRCLineReader::decodeLine("caf\xC3\xA9"), QStringLiteral("caf\u00E9"));
    EXPECT_EQ(IRCLineReader::decodeLine("\xE9t\xE9"), QStringLiteral("\u00E9t\u00E9"));
}

} // namespace
