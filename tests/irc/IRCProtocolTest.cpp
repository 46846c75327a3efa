#include "IRCProtocol.h"
#include "IRCLineReader.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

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
                      // A last parameter without its colon is the text all the same.
                      ParseCase{":bob PRIVMSG #chan hello", "bob", "PRIVMSG", "#chan", "hello"},
                      ParseCase{":irc.test 433 * rainy :Nickname already in use", "irc.test", "433", "*",
                                "Nickname already in use"},
                      ParseCase{"QUIT", "QUIT", std::nullopt, std::nullopt, std::nullopt},
                      ParseCase{":a  b", "a", "", "b", std::nullopt}));

struct GrammarCase
{
    const char *line;
    std::optional<std::string> source;
    std::string verb;
    std::vector<std::string> parameters;
};

void PrintTo(const GrammarCase &c, std::ostream *os)
{
    *os << c.line;
}

class IRCProtocolGrammarTest : public ::testing::TestWithParam<GrammarCase>
{};

TEST_P(IRCProtocolGrammarTest, ReadsTheLineAsServersMeanIt)
{
    const GrammarCase &c = GetParam();
    const IRCMessage m = IRCProtocol::sharedInstance().parseLine(QString::fromUtf8(c.line));
    EXPECT_EQ(str(m.source), c.source);
    EXPECT_EQ(m.verb.toStdString(), c.verb);
    std::vector<std::string> parameters;
    for (const QString &parameter : m.parameters) {
        parameters.push_back(parameter.toStdString());
    }
    EXPECT_EQ(parameters, c.parameters);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, IRCProtocolGrammarTest,
    ::testing::Values(
        GrammarCase{"PING :abc", std::nullopt, "PING", {"abc"}},
        GrammarCase{"AUTHENTICATE +", std::nullopt, "AUTHENTICATE", {"+"}},
        GrammarCase{":bob!~b@host PRIVMSG #chan hello", "bob!~b@host", "PRIVMSG", {"#chan", "hello"}},
        GrammarCase{"@time=2024-01-01T00:00:00Z;x=y :s PRIVMSG #c :hi :there", "s", "PRIVMSG", {"#c", "hi :there"}},
        GrammarCase{":irc.test CAP * LS * :multi-prefix sasl=PLAIN",
                    "irc.test",
                    "CAP",
                    {"*", "LS", "*", "multi-prefix sasl=PLAIN"}},
        GrammarCase{":a  b   c :", "a", "b", {"c", ""}}, GrammarCase{"QUIT", std::nullopt, "QUIT", {}}));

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
    // The password is the last parameter, so its spaces survive.
    EXPECT_EQ(protocol.craftHandshakePacket(QStringLiteral("rainy"), QStringLiteral("s3cret with spaces"), 0,
                                            QStringLiteral("IRCUser")),
              QStringLiteral("PASS :s3cret with spaces\r\nNICK rainy\r\nUSER rainy 0 * :IRCUser"));
    EXPECT_EQ(protocol.craftHandshakePacket(QStringLiteral("rainy"), QString(), 8, QStringLiteral("Real Name")),
              QStringLiteral("NICK rainy\r\nUSER rainy 8 * :Real Name"));
    EXPECT_EQ(protocol.craftJoinPacket(QStringLiteral("#rain")), QStringLiteral("JOIN #rain"));
    EXPECT_EQ(protocol.craftNickPacket(QStringLiteral("rainy_")), QStringLiteral("NICK rainy_"));
}

TEST(IRCProtocolTest, NoPartOfALineCanStartAnotherLine)
{
    const IRCProtocol &protocol = IRCProtocol::sharedInstance();
    EXPECT_EQ(protocol.craftHandshakePacket(QStringLiteral("rai ny\r\n"), QStringLiteral("pw\r\nQUIT :x\0"), 0,
                                            QStringLiteral("Real\nName")),
              QStringLiteral("PASS :pwQUIT :x\r\nNICK rainy\r\nUSER rainy 0 * :RealName"));
    EXPECT_EQ(protocol.craftJoinPacket(QStringLiteral("#rain key\r\nPART #other")),
              QStringLiteral("JOIN #rain keyPART #other"));
    EXPECT_EQ(protocol.craftNickPacket(QStringLiteral("a b\nQUIT")), QStringLiteral("NICK abQUIT"));
}

TEST(IRCProtocolTest, SaslPlainAnswerComesInPiecesOf400)
{
    const IRCProtocol &protocol = IRCProtocol::sharedInstance();
    // The PLAIN answer for "jilles" with password "sesame", as IRCv3 publishes it.
    EXPECT_EQ(protocol.craftSaslPlainPackets(QStringLiteral("jilles"), QStringLiteral("sesame")),
              QStringList{QStringLiteral("AUTHENTICATE amlsbGVzAGppbGxlcwBzZXNhbWU=")});
    // "a NUL a NUL" and 296 bytes: 300 bytes, exactly 400 in base64, so an empty piece ends it.
    const QStringList exact = protocol.craftSaslPlainPackets(QStringLiteral("a"), QString(296, QLatin1Char('p')));
    ASSERT_EQ(exact.size(), 2);
    EXPECT_EQ(exact[0].size(), QStringLiteral("AUTHENTICATE ").size() + 400);
    EXPECT_EQ(exact[1], QStringLiteral("AUTHENTICATE +"));
    const QStringList longer = protocol.craftSaslPlainPackets(QStringLiteral("a"), QString(297, QLatin1Char('p')));
    ASSERT_EQ(longer.size(), 2);
    EXPECT_EQ(longer[1], QStringLiteral("AUTHENTICATE cA=="));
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
