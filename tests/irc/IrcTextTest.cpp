#include "DummyStatus.h"
#include "IrcFormatting.h"
#include "IrcStreamHandle.h"
#include "LXIrcStreamHandle.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

// What an IRC line's text becomes on its way to the rain: the text a message rains as, and its
// formatting codes read into rich text.
namespace {

// One run as "[bold,italic,underline,strike,mono,#rrggbb]text", the brackets left out for plain text.
std::vector<std::string> describe(const RichText &text)
{
    std::vector<std::string> runs;
    for (const RichText::Run &run : text.runs()) {
        QStringList look;
        if (const std::optional<QFont> &font = run.attributes.font) {
            if (font->bold()) {
                look << QStringLiteral("bold");
            }
            if (font->italic()) {
                look << QStringLiteral("italic");
            }
            if (font->underline()) {
                look << QStringLiteral("underline");
            }
            if (font->strikeOut()) {
                look << QStringLiteral("strike");
            }
            if (font->fixedPitch()) {
                look << QStringLiteral("mono");
            }
        }
        if (run.attributes.foregroundColor) {
            look << run.attributes.foregroundColor->name();
        }
        const QString words = text.string().mid(run.start, run.length);
        runs.push_back(
            (look.isEmpty() ? words : QLatin1Char('[') + look.join(QLatin1Char(',')) + QLatin1Char(']') + words)
                .toStdString());
    }
    return runs;
}

struct FormattingCase
{
    const char *name;
    const char *text;
    std::vector<std::string> runs;
};

void PrintTo(const FormattingCase &c, std::ostream *os)
{
    *os << c.name;
}

class IrcFormattingTest : public ::testing::TestWithParam<FormattingCase>
{};

TEST_P(IrcFormattingTest, CodesBecomeRunsAndLeaveNoTrace)
{
    const RichText text = IrcFormatting::richText(QString::fromUtf8(GetParam().text));
    EXPECT_EQ(describe(text), GetParam().runs);
    for (const QChar c : text.string()) {
        EXPECT_GE(c.unicode(), 0x20) << "a control character reached the text";
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, IrcFormattingTest,
                         ::testing::Values(FormattingCase{"Plain", "hello rain", {"hello rain"}},
                                           FormattingCase{"Bold",
                                                          "\x02"
                                                          "bold\x02 plain",
                                                          {"[bold]bold", " plain"}},
                                           FormattingCase{"Styles",
                                                          "\x1Di\x1D\x1Fu\x1F\x1Es\x1E\x11m\x11",
                                                          {"[italic]i", "[underline]u", "[strike]s", "[mono]m"}},
                                           FormattingCase{"StylesAdd",
                                                          "\x02"
                                                          "b\x1D"
                                                          "bi\x02i",
                                                          {"[bold]b", "[bold,italic]bi", "[italic]i"}},
                                           FormattingCase{"Colour",
                                                          "\x03"
                                                          "04red\x03 none",
                                                          {"[#ff0000]red", " none"}},
                                           FormattingCase{"OneDigitWithBackground",
                                                          "\x03"
                                                          "4,12text",
                                                          {"[#ff0000]text"}},
                                           FormattingCase{"TwoDigitsAtMost",
                                                          "\x03"
                                                          "1234",
                                                          {"[#0000fc]34"}},
                                           FormattingCase{"ExtendedColours",
                                                          "\x03"
                                                          "40a\x03"
                                                          "70b\x03"
                                                          "98c",
                                                          {"[#b50000]a", "[#6dffff]b", "[#ffffff]c"}},
                                           FormattingCase{"DefaultColour",
                                                          "\x03"
                                                          "04a\x03"
                                                          "99b",
                                                          {"[#ff0000]a", "b"}},
                                           FormattingCase{"CommaWithoutColourIsText",
                                                          "\x03"
                                                          "05,x",
                                                          {"[#7f0000],x"}},
                                           FormattingCase{"CodeAloneEndsColours",
                                                          "\x03"
                                                          "03,04a\x03,05b",
                                                          {"[#009300]a", ",05b"}},
                                           FormattingCase{"HexColour",
                                                          "\x04"
                                                          "FF8800orange\x04 plain",
                                                          {"[#ff8800]orange", " plain"}},
                                           FormattingCase{"HexWithBackground",
                                                          "\x04"
                                                          "00ff00,112233x",
                                                          {"[#00ff00]x"}},
                                           FormattingCase{"ShortHexIsText",
                                                          "\x04"
                                                          "FF88x",
                                                          {"FF88x"}},
                                           FormattingCase{"ReverseTakesTheBackground",
                                                          "\x03"
                                                          "03,08a\x16"
                                                          "b\x16"
                                                          "c",
                                                          {"[#009300]a", "[#ffff00]b", "[#009300]c"}},
                                           FormattingCase{"ResetEndsEverything",
                                                          "\x02\x1F\x03"
                                                          "04both\x0F plain",
                                                          {"[bold,underline,#ff0000]both", " plain"}},
                                           FormattingCase{"OtherControlsLeftOut",
                                                          "a\x07"
                                                          "b\tc\x01\x7F"
                                                          "d",
                                                          {"ab cd"}},
                                           FormattingCase{"MarkupIsText",
                                                          "<b>x</b> &amp; <img src=\"file:///etc/passwd\">",
                                                          {"<b>x</b> &amp; <img src=\"file:///etc/passwd\">"}},
                                           FormattingCase{"OnlyCodes",
                                                          "\x02\x02\x03"
                                                          "04\x0F",
                                                          {}}),
                         [](const ::testing::TestParamInfo<FormattingCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(IrcFormattingTest, PaletteHasTheClassicAndExtendedColours)
{
    EXPECT_EQ(IrcFormatting::paletteColor(0), QColor(QRgb{0xffffff}));
    EXPECT_EQ(IrcFormatting::paletteColor(15), QColor(QRgb{0xd2d2d2}));
    EXPECT_EQ(IrcFormatting::paletteColor(16), QColor(QRgb{0x470000}));
    EXPECT_EQ(IrcFormatting::paletteColor(88), QColor(QRgb{0x000000}));
    EXPECT_EQ(IrcFormatting::paletteColor(99), std::nullopt);
    EXPECT_EQ(IrcFormatting::paletteColor(-1), std::nullopt);
}

TEST(IrcFormattingTest, ALineRainsAsANoticeWithItsFormatting)
{
    const std::shared_ptr<Status> status = IrcStreamHandle::statusWithText(QStringLiteral("\x02"
                                                                                          "bold\x02 \x03"
                                                                                          "04red"));
    ASSERT_NE(status, nullptr);
    EXPECT_NE(dynamic_cast<DummyStatus *>(status.get()), nullptr);
    EXPECT_TRUE(status->statusID().startsWith(QStringLiteral("Dummy-")));
    EXPECT_EQ(status->text(), QStringLiteral("bold red"));
    EXPECT_EQ(describe(status->attributedText()), (std::vector<std::string>{"[bold]bold", " ", "[#ff0000]red"}));
    EXPECT_EQ(IrcStreamHandle::statusWithText(QStringLiteral("\x02\x02")), nullptr);
}

struct MessageCase
{
    const char *name;
    const char *source;
    const char *text;
    std::optional<std::string> rains;
};

void PrintTo(const MessageCase &c, std::ostream *os)
{
    *os << c.name;
}

class IrcMessageTextTest : public ::testing::TestWithParam<MessageCase>
{};

TEST_P(IrcMessageTextTest, PicksWhatRains)
{
    const MessageCase &c = GetParam();
    const std::optional<QString> text =
        LXIrcStreamHandle::textOfMessage(QString::fromUtf8(c.source), QString::fromUtf8(c.text));
    EXPECT_EQ(text ? std::optional<std::string>(text->toStdString()) : std::nullopt, c.rains);
}

INSTANTIATE_TEST_SUITE_P(Messages, IrcMessageTextTest,
                         ::testing::Values(MessageCase{"Text", "bob!~b@host", "hello", "hello"},
                                           MessageCase{"Empty", "bob!~b@host", "", std::nullopt},
                                           MessageCase{"Action", "bob!~b@host",
                                                       "\x01"
                                                       "ACTION waves\x01",
                                                       "* bob waves"},
                                           MessageCase{"ActionUnclosed", "bob!~b@host",
                                                       "\x01"
                                                       "ACTION waves",
                                                       "* bob waves"},
                                           MessageCase{"ActionWithoutWords", "bob",
                                                       "\x01"
                                                       "ACTION\x01",
                                                       "* bob"},
                                           MessageCase{"ActionKeepsItsCodes", "bob!~b@host",
                                                       "\x01"
                                                       "ACTION \x02"
                                                       "waves\x02\x01",
                                                       "* bob \x02"
                                                       "waves\x02"},
                                           MessageCase{"Version", "bob!~b@host",
                                                       "\x01"
                                                       "VERSION\x01",
                                                       std::nullopt},
                                           MessageCase{"Ping", "bob!~b@host",
                                                       "\x01"
                                                       "PING 1700000000\x01",
                                                       std::nullopt},
                                           MessageCase{"Reply", "bob!~b@host",
                                                       "\x01"
                                                       "VERSION SomeClient 1.0\x01",
                                                       std::nullopt}),
                         [](const ::testing::TestParamInfo<MessageCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
