/*
 * Converts HTML snippets with RichText::fromHtml and checks the resulting string, its runs and the
 * attributes at chosen positions. The cases cover structure, styles, links, images, malformed
 * input, files named in the markup and use on a second thread. Positions are offsets into the
 * converted string, not the markup, so editing a sample shifts the numbers after it.
 */
#include "FileOpenWatch.h"
#include "ResourceMarkup.h"
#include "RichText.h"

#include <gtest/gtest.h>

#include <future>

namespace {

// The font is unset where the markup asks for none, so it is tested before use. Weights above bold
// count too.
bool isBold(const RichTextAttributes &attributes)
{
    return attributes.font && attributes.font->weight() >= QFont::Bold;
}

// Equals the text's length when runs neither leave gaps nor overlap: 5 + 6 = 11 for "hello world".
// Empty text gives 0.
int coveredLength(const RichText &text)
{
    int covered = 0;
    for (const RichText::Run &run : text.runs()) {
        covered += run.length;
    }
    return covered;
}

TEST(HtmlImportTest, BoldMarkupBecomesAFontOnlyWhereAsked)
{
    const RichText text = RichText::fromHtml(QStringLiteral("<b>hello</b> world"));
    EXPECT_EQ(text.string(), QStringLiteral("hello world"));
    const auto runs = text.runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].length, 5);
    EXPECT_TRUE(isBold(runs[0].attributes));
    // The rest, with its leading space, carries no attributes at all, not even a default font.
    EXPECT_TRUE(runs[1].attributes.isEmpty());
}

TEST(HtmlImportTest, StructureAndEntitiesBecomeText)
{
    struct Case
    {
        QString html;
        QString text;
    };
    // Blocks are joined by one newline with none at either end, and empty paragraphs vanish. A br
    // becomes U+2028, which keeps both lines in one paragraph. Runs of white space shrink to one
    // space and are trimmed at the ends.
    const std::vector<Case> cases{
        {QStringLiteral("<p>one</p><p>two</p>"), QStringLiteral("one\ntwo")},
        {QStringLiteral("<div>one</div><div>two</div>"), QStringLiteral("one\ntwo")},
        {QStringLiteral("<ul><li>one</li><li>two</li></ul>"), QStringLiteral("one\ntwo")},
        {QStringLiteral("<p>line<br>break</p>"), QStringLiteral("line\u2028break")},
        {QStringLiteral("Tom &amp; Jerry &lt;3 &quot;x&quot; &#x1F327;"), QStringLiteral("Tom & Jerry <3 \"x\" 🌧")},
        {QStringLiteral("<p></p><p>middle</p><p></p>"), QStringLiteral("middle")},
        {QStringLiteral("  plain \n\n  text"), QStringLiteral("plain text")},
        {QString(), QString()},
    };
    for (const Case &c : cases) {
        const RichText text = RichText::fromHtml(c.html);
        EXPECT_EQ(text.string(), c.text) << c.html.toStdString();
        // The cloud emoji takes two QChars, so runs and text must count it alike.
        EXPECT_EQ(coveredLength(text), text.length());
    }
}

TEST(HtmlImportTest, ItalicColoursAndLinksBecomeAttributes)
{
    const RichText text = RichText::fromHtml(
        QStringLiteral("<i>it</i> <span style=\"color:#00ff00\">green</span> <font color=\"red\">red</font> "
                       "<a href=\"https://example.org/@alice?x=1&amp;y=2\">@alice</a> "
                       "<a href=\"/tags/rain\"><b>#rain</b></a>"));
    // Offsets used below: "it" starts at 0, "green" at 3, "red" at 9, "@alice" at 13 and "#rain"
    // at 20.
    ASSERT_EQ(text.string(), QStringLiteral("it green red @alice #rain"));

    const RichTextAttributes italic = text.attributesAt(0);
    ASSERT_TRUE(italic.font);
    EXPECT_TRUE(italic.font->italic());
    EXPECT_FALSE(isBold(italic));
    EXPECT_FALSE(italic.foregroundColor);

    EXPECT_EQ(text.attributesAt(3).foregroundColor, QColor(0, 255, 0));
    EXPECT_FALSE(text.attributesAt(3).font);
    EXPECT_EQ(text.attributesAt(9).foregroundColor, QColor(Qt::red));
    EXPECT_TRUE(text.attributesAt(2).isEmpty()); // the space between

    // A link is a link, not a colour or an underline the parser chose.
    const RichTextAttributes mention = text.attributesAt(13);
    // The &amp; in the href is decoded to a plain &.
    EXPECT_EQ(mention.link, QUrl(QStringLiteral("https://example.org/@alice?x=1&y=2")));
    EXPECT_FALSE(mention.foregroundColor);
    EXPECT_FALSE(mention.font);

    const RichTextAttributes tag = text.attributesAt(20);
    EXPECT_EQ(tag.link, QUrl(QStringLiteral("/tags/rain"))); // relative, as given
    EXPECT_TRUE(isBold(tag));
}

TEST(HtmlImportTest, ImagesBecomeAttachmentsWithTheirUrlAndSize)
{
    const RichText text = RichText::fromHtml(
        QStringLiteral("hi <img src=\"https://example.org/e/blob.png\" width=\"20\" height=\"18\" alt=\":blob:\">"
                       "<img src=\"emoji/cat.gif\"><a href=\"https://example.org/\"><img src=\"a.png\"></a>!"));
    // Each image takes one U+FFFC character, so the three sit at 3, 4 and 5 and the exclamation
    // mark at 6.
    ASSERT_EQ(text.string(), QStringLiteral("hi \uFFFC\uFFFC\uFFFC!"));

    const auto sized = text.attributesAt(3).attachment;
    ASSERT_TRUE(sized);
    EXPECT_EQ(sized->url, QUrl(QStringLiteral("https://example.org/e/blob.png")));
    EXPECT_EQ(sized->bounds, QSizeF(20, 18));
    EXPECT_TRUE(sized->image.isNull()); // arrives later

    const auto relative = text.attributesAt(4).attachment;
    ASSERT_TRUE(relative);
    // Neighbouring images must not share an attachment.
    EXPECT_NE(relative, sized);
    EXPECT_EQ(relative->url, QUrl(QStringLiteral("emoji/cat.gif")));
    EXPECT_TRUE(relative->bounds.isEmpty());

    // An image inside a link carries both attributes on its single character.
    const RichTextAttributes linked = text.attributesAt(5);
    ASSERT_TRUE(linked.attachment);
    EXPECT_EQ(linked.attachment->url, QUrl(QStringLiteral("a.png")));
    EXPECT_EQ(linked.link, QUrl(QStringLiteral("https://example.org/")));
    EXPECT_FALSE(text.attributesAt(6).attachment);
}

TEST(HtmlImportTest, ImageSizesFromTheMarkupAreBounded)
{
    struct Case
    {
        QString attributes;
        QSizeF bounds;
    };
    // Kept as qreal so that most / 100 below is not cut to a whole number.
    const qreal most = RichText::MaxImageExtent;
    // Both sides shrink by the same factor: 40000 by 400 keeps its 100 to 1 ratio. With one side
    // given, the other is 0. Values such as inf, nan or a negative count as not given, and with
    // neither side usable the result is QSizeF(), which is -1 by -1 and not 0 by 0.
    const std::vector<Case> cases{
        {QStringLiteral("width=\"40000\" height=\"40000\""), QSizeF(most, most)},
        {QStringLiteral("width=\"40000\" height=\"400\""), QSizeF(most, most / 100)},
        {QStringLiteral("height=\"2147483647\""), QSizeF(0, most)},
        {QStringLiteral("width=\"300\" height=\"200\""), QSizeF(300, 200)},
        {QStringLiteral("width=\"inf\" height=\"40000\""), QSizeF(0, most)},
        {QStringLiteral("width=\"nan\" height=\"-3\""), QSizeF()},
    };
    for (const Case &c : cases) {
        const RichText text =
            RichText::fromHtml(QStringLiteral("<img src=\"https://example.org/e.png\" %1>").arg(c.attributes));
        const auto attachment = text.attributesAt(0).attachment;
        ASSERT_TRUE(attachment) << c.attributes.toStdString();
        EXPECT_EQ(attachment->bounds, c.bounds) << c.attributes.toStdString();
    }
}

TEST(HtmlImportTest, ResourcesNamedInTheMarkupAreNeverRead)
{
    ResourceFixture fixture;
    FileOpenWatch watch(fixture.folder());
    // A watch that is not running would report no opened file and let the test pass for nothing.
    ASSERT_TRUE(watch.isWatching());
    for (const ResourceMarkup &markup : fixture.markup()) {
        const RichText text = RichText::fromHtml(markup.html);
        // Shows that the markup really was converted, since an empty result would open no file
        // either.
        EXPECT_TRUE(text.string().contains(u'x')) << markup.name;
        EXPECT_FALSE(watch.takeOpened()) << markup.name;
    }
}

TEST(HtmlImportTest, TextThatIsNotHtmlStillGivesText)
{
    // The exact text of broken markup is left open; the loop checks only run coverage and the
    // absence of outer newlines. Empty text would meet both, hence the two content checks after
    // it.
    const std::vector<QString> inputs{
        QStringLiteral("a < b"),
        QStringLiteral("x <b>unclosed <i>tags"),
        QStringLiteral("</p></div></a>>>< <<img src=>"),
        QStringLiteral("<a href=\"https://example.org/"),
        QStringLiteral("&bogus; &#xZZ; &"),
    };
    for (const QString &input : inputs) {
        const RichText text = RichText::fromHtml(input);
        EXPECT_EQ(coveredLength(text), text.length()) << input.toStdString();
        EXPECT_FALSE(text.string().startsWith(u'\n'));
        EXPECT_FALSE(text.string().endsWith(u'\n'));
    }
    EXPECT_TRUE(RichText::fromHtml(QStringLiteral("a < b")).string().startsWith(QStringLiteral("a")));
    EXPECT_TRUE(RichText::fromHtml(QStringLiteral("x <b>unclosed <i>tags")).string().contains(QStringLiteral("tags")));
}

TEST(HtmlImportTest, WorksOffTheMainThread)
{
    const QString html = QStringLiteral("<p><b>bold</b> <a href=\"https://example.org/\">link</a></p><p>"
                                        "<img src=\"https://example.org/e.png\" height=\"16\"></p>");
    const RichText onMain = RichText::fromHtml(html);
    // The async policy forces a new thread; the default one may run the work inside get() on the
    // calling thread. The captured html outlives the worker because get() waits for it.
    auto worker = std::async(std::launch::async, [&html] { return RichText::fromHtml(html); });
    const RichText offMain = worker.get();
    EXPECT_EQ(offMain.string(), onMain.string());
    ASSERT_EQ(offMain.runs().size(), onMain.runs().size());
    EXPECT_TRUE(isBold(offMain.attributesAt(0)));
    // In the converted text "link" starts at 5, the paragraph break is at 9 and the image at 10.
    EXPECT_EQ(offMain.attributesAt(5).link, QUrl(QStringLiteral("https://example.org/")));
    ASSERT_TRUE(offMain.attributesAt(10).attachment);
    EXPECT_EQ(offMain.attributesAt(10).attachment->bounds, QSizeF(0, 16));
}

} // namespace
