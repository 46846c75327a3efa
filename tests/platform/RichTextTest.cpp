#include "RichText.h"

#include <gtest/gtest.h>

namespace {

RichTextAttributes colored(Qt::GlobalColor color)
{
    RichTextAttributes attributes;
    attributes.foregroundColor = QColor(color);
    return attributes;
}

TEST(RichTextTest, PlainTextConstructionAndAccess)
{
    const RichText empty;
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_TRUE(empty.runs().empty());

    const RichText text(QStringLiteral("héllo 🌧"));
    EXPECT_EQ(text.string(), QStringLiteral("héllo 🌧"));
    EXPECT_EQ(text.length(), 8); // the emoji is two UTF-16 units
    ASSERT_EQ(text.runs().size(), 1u);
    EXPECT_TRUE(text.runs().front().attributes.isEmpty());
}

TEST(RichTextTest, RunsSplitAndMergeAsAttributesChange)
{
    RichText text(QStringLiteral("abcdef"));
    text.setAttributes(2, 2, colored(Qt::red));
    auto runs = text.runs();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1].start, 2);
    EXPECT_EQ(runs[1].length, 2);
    EXPECT_EQ(text.attributesAt(3).foregroundColor, QColor(Qt::red));
    EXPECT_FALSE(text.attributesAt(4).foregroundColor.has_value());

    text.setAttributes(0, 6, {});
    EXPECT_EQ(text.runs().size(), 1u);

    RichTextAttributes link;
    link.link = QUrl(QStringLiteral("https://example.org"));
    text.setAttributes(0, 3, colored(Qt::red));
    text.addAttributes(2, 4, link);
    runs = text.runs();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1].attributes.foregroundColor, QColor(Qt::red));
    EXPECT_EQ(runs[1].attributes.link, link.link);
    EXPECT_FALSE(runs[2].attributes.foregroundColor.has_value());
}

TEST(RichTextTest, AppendReplaceAndMidKeepAttributesInPlace)
{
    RichText text(QStringLiteral("Hi "), colored(Qt::blue));
    auto emoji = std::make_shared<TextAttachment>();
    emoji->url = QUrl(QStringLiteral("https://example.org/e.png"));
    text.append(RichText::fromAttachment(emoji));
    text.append(QStringLiteral(" there"), colored(Qt::blue));
    EXPECT_EQ(text.string(), QStringLiteral("Hi \uFFFC there"));
    EXPECT_EQ(text.attributesAt(3).attachment, emoji);

    text.replace(3, 1, RichText(QStringLiteral(":e:"), colored(Qt::blue)));
    EXPECT_EQ(text.string(), QStringLiteral("Hi :e: there"));
    EXPECT_EQ(text.runs().size(), 1u);

    const RichText middle = text.mid(3, 3);
    EXPECT_EQ(middle, RichText(QStringLiteral(":e:"), colored(Qt::blue)));
    EXPECT_EQ(text.mid(10, 50).string(), QStringLiteral("re")); // clamped
}

} // namespace
