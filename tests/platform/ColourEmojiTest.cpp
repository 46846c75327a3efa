#include "ColourEmoji.h"

#include <QFont>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using Ranges = std::vector<std::pair<int, int>>;

struct SequenceCase
{
    const char *name;
    QString text;
    Ranges expected;
};

void PrintTo(const SequenceCase &c, std::ostream *os)
{
    *os << c.name;
}

class EmojiSequencesTest : public ::testing::TestWithParam<SequenceCase>
{};

TEST_P(EmojiSequencesTest, FindsWhatShowsAsAnEmoji)
{
    EXPECT_EQ(ColourEmoji::sequences(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EmojiSequencesTest,
    ::testing::Values(
        SequenceCase{"PlainText", QStringLiteral("rain #1 (c) 2024"), {}},
        SequenceCase{"EmojiPresentation", QStringLiteral("a\U0001F600b"), {{1, 2}}},
        SequenceCase{"LockOfAPrivateChannel", QStringLiteral("\U0001F512 general"), {{0, 2}}},
        SequenceCase{"TextStyleByDefault", QStringLiteral("\u263A \u2764 \U0001F327"), {}},
        SequenceCase{"MadeAnEmojiBySelector", QStringLiteral("\u2764\uFE0F!"), {{0, 2}}},
        SequenceCase{"MadeTextBySelector", QStringLiteral("\U0001F600\uFE0E"), {}},
        SequenceCase{"Keycap", QStringLiteral("1\uFE0F\u20E3 2"), {{0, 3}}},
        SequenceCase{"KeycapWithoutSelector", QStringLiteral("#\u20E3"), {{0, 2}}},
        SequenceCase{"SkinTone", QStringLiteral("\U0001F44D\U0001F3FD"), {{0, 4}}},
        SequenceCase{"Flag", QStringLiteral("\U0001F1EF\U0001F1F5."), {{0, 4}}},
        SequenceCase{"TwoFlagsInARow", QStringLiteral("\U0001F1EF\U0001F1F5\U0001F1EB\U0001F1F7"), {{0, 8}}},
        SequenceCase{"JoinedFamily", QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467 x"), {{0, 8}}},
        SequenceCase{"RainbowFlag", QStringLiteral("\U0001F3F3\uFE0F\u200D\U0001F308"), {{0, 6}}},
        SequenceCase{"SubdivisionFlagTags",
                     QStringLiteral("\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F"),
                     {{0, 14}}},
        SequenceCase{"AdjacentEmojiAreOneRange", QStringLiteral("\U0001F4A7\U0001F4A7 \U0001F512"), {{0, 4}, {5, 2}}},
        SequenceCase{"JoinerBeforeText", QStringLiteral("\U0001F600\u200Da"), {{0, 2}}},
        SequenceCase{"LoneSurrogate", QStringLiteral("a") + QChar(0xD83D) + QStringLiteral("b"), {}}));

TEST(ColourEmojiTest, EmojiTakeTheColourFontAndTheTextKeepsItsOwn)
{
    // The test session's fonts come from the scripts' packages, the colour emoji font among them.
    const QString family = ColourEmoji::family();
    ASSERT_FALSE(family.isEmpty()) << "no colour emoji font (fonts-noto-color-emoji)";

    QFont bold(QStringLiteral("DejaVu Sans"));
    bold.setBold(true);
    RichTextAttributes boldLook;
    boldLook.font = bold;
    RichText text(QStringLiteral("\U0001F512 rain "));
    text.append(QStringLiteral("\U0001F600 drop"), boldLook);
    const QFont base(QStringLiteral("DejaVu Serif"));
    ColourEmoji::applyTo(text, base);

    // The lock had no font of its own: the base one, the colour family in front.
    const QFont lock = text.attributesAt(0).font.value_or(QFont());
    EXPECT_EQ(lock.families(), (QStringList{family, QStringLiteral("DejaVu Serif")}));
    // Its run's font otherwise, bold kept; and one font for all of a sequence's glyphs.
    const QFont face = text.attributesAt(8).font.value_or(QFont());
    EXPECT_EQ(face.families(), (QStringList{family, QStringLiteral("DejaVu Sans")}));
    EXPECT_TRUE(face.bold());
    EXPECT_TRUE(face.styleStrategy() & QFont::NoFontMerging);
    EXPECT_EQ(text.attributesAt(9).font, face);
    // The words are as they were.
    EXPECT_FALSE(text.attributesAt(3).font.has_value());
    EXPECT_EQ(text.attributesAt(11).font, bold);
    EXPECT_EQ(text.string(), QStringLiteral("\U0001F512 rain \U0001F600 drop"));
}

} // namespace
