#include "SlackMessageText.h"
#include "SlackRenderTestSupport.h"

#include <gtest/gtest.h>

namespace {

// The tag is compared character for character, so an added attribute or a different quote in the
// renderer's output fails every picture case. "bar" gives an address ending in /bar.png.
const QString emojiImage(const QString &name)
{
    return QStringLiteral("<img src=\"https://emoji.example/") + name + QStringLiteral(".png\">");
}

class SlackMessageTextTest : public ::testing::Test
{
protected:
    // The cache object already exists when this runs; the names come from this call, not from its
    // construction.
    void SetUp() override { writeCacheFile(cache, acmeSnapshot()); }

    QString html(const QString &text)
    {
        return SlackMessageText::renderHTML(text, team, userNames, channelNames, userGroupNames, &cache);
    }
    RichText rich(const QString &text)
    {
        return SlackMessageText::renderAttributed(text, team, userNames, channelNames, userGroupNames, &cache);
    }

    // Cached names are found only under the workspace they were stored for: the last check of the
    // missing-name test asks the same cache under "T2" and gets nothing for U2.
    const QString team = QStringLiteral("T1");
    const SlackMessageText::NameMap userNames{{QStringLiteral("U1"), QStringLiteral("alice")}};
    const SlackMessageText::NameMap channelNames{{QStringLiteral("C1"), QStringLiteral("general")}};
    const SlackMessageText::NameMap userGroupNames{{QStringLiteral("S3"), QStringLiteral("oncall")}};
    // Must stay above the cache. Members are built in order of declaration, and the cache takes
    // its path from this folder; they are destroyed in reverse, so the folder outlives the cache.
    QTemporaryDir dir;
    SlackInfoCache cache{dir.filePath(QStringLiteral("SlackCache"))};
};

} // namespace

// The markup of Slack's message formatting reference, each with the HTML it must become.
TEST_F(SlackMessageTextTest, RendersSlackMarkupToHtml)
{
    const struct
    {
        // UTF-8 bytes, decoded in the loop below and printed as they stand when a case fails.
        const char *text;
        QString html;
    } cases[] = {
        // Users: label, then the message's map, then the cache's preferred name, then the ID.
        {"<@U1>", QStringLiteral("@alice")},
        {"<@U1|bob>", QStringLiteral("@bob")},
        {"<@U1|@bob>", QStringLiteral("@bob")},
        {"<@U2>", QStringLiteral("@Caz")},
        {"<@U3>", QStringLiteral("@Dave Real")},
        {"<@U4>", QStringLiteral("@erin")},
        {"<@U9>", QStringLiteral("@U9")},
        {"hi <@U1>, <@U9>!", QStringLiteral("hi @alice, @U9!")},
        // Channels: the prefix is never doubled.
        {"<#C1>", QStringLiteral("#general")},
        {"<#C1|#general>", QStringLiteral("#general")},
        {"<#C1|lobby>", QStringLiteral("#lobby")},
        {"<#C2>", QStringLiteral("#random")},
        {"<#C9>", QStringLiteral("#C9")},
        // User groups show like users: map, cached handle, cached name, ID.
        {"<!subteam^S3>", QStringLiteral("@oncall")},
        {"<!subteam^S1>", QStringLiteral("@platform")},
        {"<!subteam^S2>", QStringLiteral("@Design")},
        {"<!subteam^S9|@ops>", QStringLiteral("@ops")},
        {"<!subteam^S9>", QStringLiteral("@S9")},
        // Special mentions and dates.
        {"<!here>", QStringLiteral("@here")},
        {"<!channel>", QStringLiteral("@channel")},
        {"<!everyone|@everyone>", QStringLiteral("@everyone")},
        {"<!date^1392734382^Posted {date_num} {time_secs}|Posted 2014-02-18 6:39:42 AM>",
         QStringLiteral("Posted 2014-02-18 6:39:42 AM")},
        {"<!date^1392734382^{date_short}^https://example.com/|Feb 18, 2014>", QStringLiteral("Feb 18, 2014")},
        {"due <!date^1392734382^{date}>.", QStringLiteral("due .")},
        // Links.
        {"<https://example.com>", QStringLiteral("<a href=\"https://example.com\">https://example.com</a>")},
        {"<https://example.com|the site>", QStringLiteral("<a href=\"https://example.com\">the site</a>")},
        {"<https://example.com/?a=1&amp;b=2|Q &amp; A>",
         QStringLiteral("<a href=\"https://example.com/?a=1&amp;b=2\">Q &amp; A</a>")},
        {"<mailto:bob@example.com>", QStringLiteral("<a href=\"mailto:bob@example.com\">bob@example.com</a>")},
        {"<mailto:bob@example.com|Email Bob>", QStringLiteral("<a href=\"mailto:bob@example.com\">Email Bob</a>")},
        {"<tel:+15551234567>", QStringLiteral("<a href=\"tel:+15551234567\">+15551234567</a>")},
        {"<https://example.com/über|über>", QStringLiteral("<a href=\"https://example.com/%C3%BCber\">über</a>")},
        {"<www.example.com>", QStringLiteral("www.example.com")},
        {"<https://exa mple.com|broken>", QStringLiteral("broken")},
        // A lone "<" is text and the rest still renders.
        {"a < b", QStringLiteral("a &lt; b")},
        {"1 <<@U1>", QStringLiteral("1 &lt;@alice")},
        {"end <", QStringLiteral("end &lt;")},
        {"<>", QStringLiteral("&lt;&gt;")},
        // Entities are decoded once and escaped again; markup people type never becomes markup.
        {"&lt;b&gt;x&lt;/b&gt;", QStringLiteral("&lt;b&gt;x&lt;/b&gt;")},
        {"fish &amp; chips", QStringLiteral("fish &amp; chips")},
        {"&amp;lt;", QStringLiteral("&amp;lt;")},
        {"<@U1|&lt;i&gt;x&lt;/i&gt;>", QStringLiteral("@&lt;i&gt;x&lt;/i&gt;")},
        {"one\ntwo", QStringLiteral("one<br>two")},
        // Emoji: only cached names become pictures; a failed colon may open the next name.
        {":bar:", emojiImage(QStringLiteral("bar"))},
        {":foo:bar:", QStringLiteral(":foo") + emojiImage(QStringLiteral("bar"))},
        {":foo: :bar", QStringLiteral(":foo: :bar")},
        {":+1: ok", emojiImage(QStringLiteral("+1")) + QStringLiteral(" ok")},
        {":thumbsup::skin-tone-2:", emojiImage(QStringLiteral("thumbsup"))},
        {":thumbsup::skin-tone-22:",
         emojiImage(QStringLiteral("thumbsup")) + emojiImage(QStringLiteral("skin-tone-22"))},
        {"::", QStringLiteral("::")},
        {"12:30:45", QStringLiteral("12:30:45")},
        {":local:", QStringLiteral(":local:")},
        {"<@U1> :bar: <https://example.com|x>", QStringLiteral("@alice ") + emojiImage(QStringLiteral("bar")) +
                                                    QStringLiteral(" <a href=\"https://example.com\">x</a>")},
    };
    // EXPECT lets the remaining rows run after a failure, and the printed markup tells which row
    // it was. Decoding as UTF-8 matters for the "über" row, where the address must be
    // percent-encoded while the label keeps its letter.
    for (const auto &c : cases) {
        EXPECT_EQ(html(QString::fromUtf8(c.text)), c.html) << c.text;
    }
}

// Slack's formatting marks count only at the edges of words and within one line; code shows its
// characters as they are; quotes and list items become a bar and a bullet.
TEST_F(SlackMessageTextTest, RendersSlackFormattingAtTheEdgesOfWords)
{
    const QString bar = QStringLiteral("\u258E ");
    const QString bullet = QStringLiteral("\u2022 ");
    const struct
    {
        const char *text;
        QString html;
    } cases[] = {
        {"*bold*", QStringLiteral("<b>bold</b>")},
        {"_italic_", QStringLiteral("<i>italic</i>")},
        {"~strike~", QStringLiteral("<s>strike</s>")},
        {"a *b c*, (_d_) ~e~!", QStringLiteral("a <b>b c</b>, (<i>d</i>) <s>e</s>!")},
        {"*bold _both_*", QStringLiteral("<b>bold <i>both</i></b>")},
        // Marks inside words, a lone mark, marks against white space and empty pairs stay text.
        {"2*3*4", QStringLiteral("2*3*4")},
        {"a * b", QStringLiteral("a * b")},
        {"*", QStringLiteral("*")},
        {"**", QStringLiteral("**")},
        {"a * not bold *", QStringLiteral("a * not bold *")},
        {"*not*bold", QStringLiteral("*not*bold")},
        {"snake_case_name", QStringLiteral("snake_case_name")},
        {"*one\ntwo*", QStringLiteral("*one<br>two*")},
        // Marks that cross stay text where they would not nest.
        {"*a _b* c_", QStringLiteral("<b>a _b</b> c_")},
        // Tokens and emoji inside formatting; marks inside a token are its text.
        {"*<@U1>* _:bar:_",
         QStringLiteral("<b>@alice</b> <i>") + emojiImage(QStringLiteral("bar")) + QStringLiteral("</i>")},
        {"*see <https://example.com|the_docs_>*",
         QStringLiteral("<b>see <a href=\"https://example.com\">the_docs_</a></b>")},
        // Code: no formatting and no emoji inside, but names and links; fences set the block apart.
        {"`*x* :bar: &amp; <@U1>`", QStringLiteral("<code>*x* :bar: &amp; @alice</code>")},
        {"```\nif (a < b) {\n  *p = 1;\n}\n```", QStringLiteral("<code>if (a &lt; b) {<br>  *p = 1;<br>}</code>")},
        {"```x```y", QStringLiteral("<code>x</code>y")},
        {"``` open", QStringLiteral("``` open")},
        {"` open\nb`", QStringLiteral("` open<br>b`")},
        {"``", QStringLiteral("``")},
        // Quotes: Slack sends a typed ">" as "&gt;"; only at the start of a line with text after it.
        {"&gt; quoted *line*", bar + QStringLiteral("quoted <b>line</b>")},
        {"one\n&gt;two", QStringLiteral("one<br>") + bar + QStringLiteral("two")},
        {"&gt;&gt;&gt; all\nof it", bar + QStringLiteral("all<br>") + bar + QStringLiteral("of it")},
        {"&gt;&gt;&gt;\nnext", bar + QStringLiteral("next")},
        {"a &gt; b", QStringLiteral("a &gt; b")},
        {"&gt;", QStringLiteral("&gt;")},
        // Lists.
        {"- one\n* two\n  - three",
         bullet + QStringLiteral("one<br>") + bullet + QStringLiteral("two<br>  ") + bullet + QStringLiteral("three")},
        {"&gt; - quoted item", bar + bullet + QStringLiteral("quoted item")},
        {"-5 degrees", QStringLiteral("-5 degrees")},
        // Markup people typed stays text around the elements we write.
        {"&lt;b&gt;*x*&lt;/b&gt;", QStringLiteral("&lt;b&gt;<b>x</b>&lt;/b&gt;")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(html(QString::fromUtf8(c.text)), c.html) << c.text;
    }
}

// What the drop renderer reads: fonts on the formatted runs, plain runs elsewhere, and the text
// without the marks.
TEST_F(SlackMessageTextTest, FormattingBecomesFontRunsAndTheMarksGo)
{
    const RichText text = rich(QStringLiteral("a *b* _i_ ~s~ `c` &lt;u&gt;"));
    EXPECT_EQ(text.string(), QStringLiteral("a b i s c <u>"));
    const auto fontAt = [&](const char *part) {
        return text.attributesAt(static_cast<int>(text.string().indexOf(QLatin1String(part)))).font;
    };
    ASSERT_TRUE(fontAt("b"));
    EXPECT_GE(fontAt("b")->weight(), QFont::Bold);
    ASSERT_TRUE(fontAt("i"));
    EXPECT_TRUE(fontAt("i")->italic());
    EXPECT_LT(fontAt("i")->weight(), QFont::Bold);
    ASSERT_TRUE(fontAt("s"));
    EXPECT_TRUE(fontAt("s")->strikeOut());
    ASSERT_TRUE(fontAt("c"));
    EXPECT_EQ(fontAt("c")->families(), QStringList{QStringLiteral("monospace")});
    for (const char *plain : {"a ", "<u>"}) {
        EXPECT_TRUE(text.attributesAt(static_cast<int>(text.string().indexOf(QLatin1String(plain)))).isEmpty())
            << plain;
    }
}

// Both sides of the limit: a name of 100 characters becomes a picture, one of 101 stays text with
// both its colons.
TEST_F(SlackMessageTextTest, EmojiNamesEndAtAHundredCharacters)
{
    const QString hundred(100, QLatin1Char('a'));
    const QString hundredAndOne(101, QLatin1Char('b'));
    EXPECT_EQ(html(QLatin1Char(':') + hundred + QLatin1Char(':')), emojiImage(hundred));
    EXPECT_EQ(html(QLatin1Char(':') + hundredAndOne + QLatin1Char(':')),
              QLatin1Char(':') + hundredAndOne + QLatin1Char(':'));
}

TEST_F(SlackMessageTextTest, RichTextShowsTypedMarkupLiterallyWithLinksPicturesAndLineBreaks)
{
    // Typed entities end as plain characters here, since rich text has no markup to escape for.
    // The mention carries no attributes either, so it joins its neighbours in one run.
    const RichText typed = rich(QStringLiteral("&lt;b&gt;x&lt;/b&gt; &amp; <!here>"));
    EXPECT_EQ(typed.string(), QStringLiteral("<b>x</b> & @here"));
    // Has to be fatal, because front() on an empty list of runs is undefined.
    ASSERT_EQ(typed.runs().size(), 1U);
    EXPECT_TRUE(typed.runs().front().attributes.isEmpty());

    const RichText text = rich(QStringLiteral("hi <@U1>\nsee <https://example.com/a|docs> :bar:"));
    // A newline becomes U+2028, a line break inside the same paragraph, and a picture takes up
    // exactly one character.
    const QString expected = QStringLiteral("hi @alice\u2028see docs ") + QChar(RichText::AttachmentCharacter);
    EXPECT_EQ(text.string(), expected);
    // "hi @alice" fills 0 to 8, the separator is 9 and "see " is 10 to 13, so "docs" covers 14 to
    // 17. The checks below take its first and last letter and the space before it, which must not
    // carry the link. The picture is the last character, at 19.
    const int docs = static_cast<int>(expected.indexOf(QStringLiteral("docs")));
    EXPECT_EQ(text.attributesAt(docs).link, QUrl(QStringLiteral("https://example.com/a")));
    EXPECT_EQ(text.attributesAt(docs + 3).link, QUrl(QStringLiteral("https://example.com/a")));
    EXPECT_TRUE(text.attributesAt(docs - 1).link.isEmpty());
    const auto attachment = text.attributesAt(text.length() - 1).attachment;
    ASSERT_TRUE(attachment);
    EXPECT_EQ(attachment->url, QUrl(QStringLiteral("https://emoji.example/bar.png")));
}

TEST_F(SlackMessageTextTest, ReferencedIdsAreUnlabelledDistinctAndInOrder)
{
    // U1 has a label and needs no lookup, the second U2 is a duplicate and "<@>" holds no ID.
    // "<@U4|>" has an empty label and counts as unlabelled. The unclosed "<x " must not swallow
    // the mention of U5 after it.
    const QString text = QStringLiteral("<@U2> <@U1|bob> <@U3> <@U2> <@> <@U4|> <#C1> <!subteam^S1> <!here> <x <@U5>");
    EXPECT_EQ(SlackMessageText::referencedIds(text, QStringLiteral("@")),
              (QStringList{QStringLiteral("U2"), QStringLiteral("U3"), QStringLiteral("U4"), QStringLiteral("U5")}));
    EXPECT_EQ(SlackMessageText::referencedIds(text, QStringLiteral("#")), QStringList{QStringLiteral("C1")});
    // The prefix includes the caret, so "<!here>" is not taken for a group.
    EXPECT_EQ(SlackMessageText::referencedIds(text, QStringLiteral("!subteam^")), QStringList{QStringLiteral("S1")});
}

TEST_F(SlackMessageTextTest, MissingNamesAreThoseNeitherTheMapNorTheCacheKnows)
{
    // The author comes first when the text does not mention them; a mentioned author keeps their place.
    EXPECT_EQ(SlackMessageText::missingUserIds(QStringLiteral("<@U1> <@U9> <@U2> <@U8|eight>"), QStringLiteral("U7"),
                                               team, userNames, &cache),
              (QStringList{QStringLiteral("U7"), QStringLiteral("U9")}));
    // U7 is mentioned after U9 and stays there, listed once, instead of moving to the front.
    EXPECT_EQ(
        SlackMessageText::missingUserIds(QStringLiteral("<@U9> <@U7>"), QStringLiteral("U7"), team, userNames, &cache),
        (QStringList{QStringLiteral("U9"), QStringLiteral("U7")}));
    // The author is held to the same test as a mention: the cache knows U2, so nothing is missing.
    EXPECT_EQ(SlackMessageText::missingUserIds(QStringLiteral("hello"), QStringLiteral("U2"), team, userNames, &cache),
              QStringList());
    // Without an author the list stays empty and gains no blank ID.
    EXPECT_EQ(SlackMessageText::missingUserIds(QStringLiteral("hello"), QString(), team, userNames, &cache),
              QStringList());
    // C1 is in the map, C2 in the cache and C8 brings its own label, which leaves C9.
    EXPECT_EQ(SlackMessageText::missingChannelIds(QStringLiteral("<#C1> <#C2> <#C9> <#C8|eight>"), team, channelNames,
                                                  &cache),
              QStringList{QStringLiteral("C9")});
    EXPECT_EQ(SlackMessageText::missingUserGroupIds(QStringLiteral("<!subteam^S1> <!subteam^S3> <!subteam^S9>"), team,
                                                    userGroupNames, &cache),
              QStringList{QStringLiteral("S9")});
    // Another workspace's cache knows nothing of these.
    EXPECT_EQ(SlackMessageText::missingUserIds(QStringLiteral("<@U2>"), QString(), QStringLiteral("T2"), {}, &cache),
              QStringList{QStringLiteral("U2")});
}

TEST(SlackMessageTextEscaping, EscapesAndDecodesAsSlackAndHtmlNeed)
{
    // Three entities are decoded; "&quot;" is not one of them and passes through unchanged.
    EXPECT_EQ(SlackMessageText::decodeEntities(QStringLiteral("&lt;&gt;&amp;&quot;")), QStringLiteral("<>&&quot;"));
    // One pass only: "&amp;gt;" yields "&gt;". Decoding that result again would turn text a person
    // typed as "&gt;" into ">".
    EXPECT_EQ(SlackMessageText::decodeEntities(QStringLiteral("&amp;gt;")), QStringLiteral("&gt;"));
    EXPECT_EQ(SlackMessageText::escapeHTML(QStringLiteral("a&b<c>\"d\n")), QStringLiteral("a&amp;b&lt;c&gt;\"d<br>"));
    // Unlike in body text, the double quote is escaped here, because it would otherwise end the
    // attribute's value.
    EXPECT_EQ(SlackMessageText::escapeAttribute(QStringLiteral("x?a=1&b=\"<>\"")),
              QStringLiteral("x?a=1&amp;b=&quot;&lt;&gt;&quot;"));
}
