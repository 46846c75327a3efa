#include "DropRenderer.h"
#include "DummyStatus.h"
#include "Status.h"

#include <QFontInfo>

#include <gtest/gtest.h>

namespace {

DropAppearance appearance()
{
    DropAppearance a;
    a.font = QFont(QStringLiteral("DejaVu Sans"));
    a.font.setPixelSize(36);
    a.font.setWeight(QFont::Bold);
    return a;
}

struct TextCase
{
    const char *name;
    std::function<std::shared_ptr<Status>()> make;
    std::function<void(DropAppearance &)> configure;
    QString expected;
};

void PrintTo(const TextCase &c, std::ostream *os)
{
    *os << c.name;
}

std::shared_ptr<Status> post(const QString &text, const QString &warning = {})
{
    auto status = std::make_shared<Status>();
    status->setText(text);
    status->setSpoilerText(warning);
    if (!warning.isEmpty()) {
        status->setAttributedSpoilerText(RichText(warning));
    }
    return status;
}

const QString Long120 = QString(120, QLatin1Char('x'));
const QString Long60 = QString(60, QLatin1Char('n'));

class DropTextTest : public ::testing::TestWithParam<TextCase>
{};

TEST_P(DropTextTest, BuildsTheOneLineText)
{
    const TextCase &c = GetParam();
    DropAppearance a = appearance();
    c.configure(a);
    const RichText text = DropRenderer::textForStatus(*c.make(), a);
    EXPECT_EQ(text.string(), c.expected);
    // The drop's font and colour over the whole text.
    for (const RichText::Run &run : text.runs()) {
        EXPECT_EQ(run.attributes.font, a.font);
        EXPECT_EQ(run.attributes.foregroundColor, a.textColor);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DropTextTest,
    ::testing::Values(
        TextCase{"TruncatesPostsToTheLimit", [] { return post(Long120); }, [](DropAppearance &) {}, Long120.left(50)},
        TextCase{"NoticesAreNeverTruncated", [] { return std::make_shared<DummyStatus>(Long60); },
                 [](DropAppearance &) {}, Long60},
        TextCase{"TruncationOff", [] { return post(Long120); }, [](DropAppearance &a) { a.truncateStatus = false; },
                 Long120},
        TextCase{"CountsUtf16UnitsWithoutSplittingAPair", [] { return post(QStringLiteral("ab🌧cd")); },
                 [](DropAppearance &a) { a.truncateStatusLength = 3; }, QStringLiteral("ab")},
        TextCase{"KeepsAWholePairAtTheLimit", [] { return post(QStringLiteral("ab🌧cd")); },
                 [](DropAppearance &a) { a.truncateStatusLength = 4; }, QStringLiteral("ab🌧")},
        TextCase{"WarningStandsInForTheText", [] { return post(QStringLiteral("secret"), QStringLiteral("cw")); },
                 [](DropAppearance &) {}, QStringLiteral("cw")},
        TextCase{"IgnoredWarningShowsTheText", [] { return post(QStringLiteral("secret"), QStringLiteral("cw")); },
                 [](DropAppearance &a) { a.ignoreContentWarnings = true; }, QStringLiteral("secret")},
        TextCase{"LineBreaksBecomeSpaces", [] { return post(QStringLiteral("a\r\nb\nc")); }, [](DropAppearance &) {},
                 QStringLiteral("a  b c")},
        TextCase{"LinksAreRemovedWhenAsked",
                 [] {
                     auto status = post({});
                     RichText text(QStringLiteral("see "));
                     RichTextAttributes link;
                     link.link = QUrl(QStringLiteral("https://example.org"));
                     text.append(QStringLiteral("example.org"), link);
                     status->setAttributedText(text);
                     return status;
                 },
                 [](DropAppearance &a) { a.removeLinks = true; }, QStringLiteral("see ")}),
    [](const auto &info) { return std::string(info.param.name); });

// How far a line's ink leans to the right: the mean x of its top quarter minus that of its bottom
// quarter, in pixels. About 0 for upright strokes.
double lean(const QImage &image)
{
    QRect ink;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 128) {
                ink |= QRect(x, y, 1, 1);
            }
        }
    }
    const auto meanX = [&image](int top, int bottom) {
        double sum = 0;
        double count = 0;
        for (int y = top; y <= bottom; ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (qAlpha(image.pixel(x, y)) > 128) {
                    sum += x;
                    ++count;
                }
            }
        }
        return count > 0 ? sum / count : 0.0;
    };
    const int quarter = ink.height() / 4;
    return meanX(ink.top(), ink.top() + quarter) - meanX(ink.bottom() - quarter, ink.bottom());
}

struct ItalicCase
{
    const char *name;
    std::function<RichText()> make;
};

void PrintTo(const ItalicCase &c, std::ostream *os)
{
    *os << c.name;
}

class DropItalicTest : public ::testing::TestWithParam<ItalicCase>
{};

TEST_P(DropItalicTest, ItalicRunsAreDrawnSlanted)
{
    DropAppearance a = appearance();
    a.showShadow = false;
    const auto shown = [&a](const RichText &text) {
        Status status;
        status.setAttributedText(text);
        return DropRenderer::textForStatus(status, a);
    };
    const RichText italic = shown(GetParam().make());
    ASSERT_EQ(italic.string(), QStringLiteral("lll"));
    // The run keeps the drop's family, weight and size, slanted, and that resolves to a slanted face.
    const std::optional<QFont> font = italic.attributesAt(0).font;
    ASSERT_TRUE(font);
    EXPECT_TRUE(font->italic());
    EXPECT_EQ(font->weight(), QFont::Bold);
    EXPECT_EQ(font->pixelSize(), 36);
    EXPECT_EQ(font->family(), a.font.family());
    EXPECT_TRUE(QFontInfo(*font).italic());

    // And the strokes really lean, where the same letters upright stand straight.
    const double upright = lean(DropRenderer::render(shown(RichText(QStringLiteral("lll"))), a, false, {}, 1.0).image);
    const double slanted = lean(DropRenderer::render(italic, a, false, {}, 1.0).image);
    EXPECT_LT(std::abs(upright), 1.0);
    EXPECT_GT(slanted, 3.0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DropItalicTest,
    ::testing::Values(
        ItalicCase{"I", [] { return RichText::fromHtml(QStringLiteral("<p><i>lll</i></p>")); }},
        ItalicCase{"Em", [] { return RichText::fromHtml(QStringLiteral("<p><em>lll</em></p>")); }},
        ItalicCase{"FontStyle",
                   [] { return RichText::fromHtml(QStringLiteral("<span style=\"font-style: italic\">lll</span>")); }},
        // What a service that builds its runs itself hands over.
        ItalicCase{"ItalicRun",
                   [] {
                       RichTextAttributes attributes;
                       QFont font;
                       font.setItalic(true);
                       attributes.font = font;
                       return RichText(QStringLiteral("lll"), attributes);
                   }}),
    [](const auto &info) { return std::string(info.param.name); });

// The drop's own font goes over the whole line, but struck, underlined and code runs stay so, and
// plain runs stay plain.
TEST(DropEmphasisTest, StrikeUnderlineAndCodeSurviveTheDropsFont)
{
    const DropAppearance a = appearance();
    Status status;
    status.setAttributedText(RichText::fromHtml(QStringLiteral("<p>a<s>b</s><u>c</u><code>d</code>e</p>")));
    const RichText shown = DropRenderer::textForStatus(status, a);
    ASSERT_EQ(shown.string(), QStringLiteral("abcde"));
    const auto fontAt = [&shown](int index) { return shown.attributesAt(index).font.value_or(QFont()); };
    const struct
    {
        int index;
        bool strikeOut, underline, monospace;
    } cases[] = {{0, false, false, false},
                 {1, true, false, false},
                 {2, false, true, false},
                 {3, false, false, true},
                 {4, false, false, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.index);
        const QFont font = fontAt(c.index);
        EXPECT_EQ(font.strikeOut(), c.strikeOut);
        EXPECT_EQ(font.underline(), c.underline);
        EXPECT_EQ(font.families().contains(QStringLiteral("monospace")), c.monospace);
        EXPECT_EQ(font.weight(), QFont::Bold);
        EXPECT_EQ(font.pixelSize(), 36);
    }
    EXPECT_TRUE(QFontInfo(fontAt(3)).fixedPitch());
}

TEST(DropLayoutTest, AvatarSpaceOnlyWithAnAvatar)
{
    const DropAppearance a = appearance();
    const RichText text(QStringLiteral("Hello rain"), {});
    const DropRenderer::Layout plain = DropRenderer::layout(text, a, false);
    const DropRenderer::Layout withAvatar = DropRenderer::layout(text, a, true);
    EXPECT_GT(plain.size.width(), 100);
    EXPECT_GE(plain.size.height(), 36);
    EXPECT_TRUE(plain.avatarRect.isEmpty());
    EXPECT_EQ(withAvatar.size.width(), plain.size.width() + 36);
    EXPECT_EQ(withAvatar.avatarRect, QRectF(0, 0, 36, 36));
    EXPECT_EQ(withAvatar.textRect.x(), 36);
    // The text field's bottom is the drop's bottom.
    EXPECT_EQ(withAvatar.textRect.bottom(), withAvatar.size.height());
}

TEST(DropLayoutTest, AnimatedInlineImagesBecomeSpotsOnlyWhenAnimating)
{
    DropAppearance a = appearance();
    QImage red(72, 36, QImage::Format_ARGB32_Premultiplied);
    red.fill(Qt::red);
    QImage blue = red;
    blue.fill(Qt::blue);
    auto emoji = std::make_shared<TextAttachment>();
    emoji->image = red;
    emoji->animation = std::make_shared<AnimatedImage>(QList<QImage>{red, blue}, QList<int>{100, 100});
    RichText text(QStringLiteral("go "));
    text.append(RichText::fromAttachment(emoji));
    text.append(QStringLiteral(" now"));

    const DropRenderer::Layout animating = DropRenderer::layout(text, a, false);
    ASSERT_EQ(animating.animated.size(), 1u);
    EXPECT_EQ(animating.animated[0].rect.size(), QSizeF(72, 36));
    EXPECT_GT(animating.animated[0].rect.x(), 0);

    a.animateGif = false;
    EXPECT_TRUE(DropRenderer::layout(text, a, false).animated.empty());
}

TEST(DropLayoutTest, InlineImagesSmallerThanTheLineKeepTheirSize)
{
    // A 20 x 20 emoji in a 36-pixel line: drawn at 20 x 20, still or animated, never stretched.
    DropAppearance a = appearance();
    a.textColor = Qt::white;
    a.showShadow = false;
    QImage red(20, 20, QImage::Format_ARGB32_Premultiplied);
    red.fill(Qt::red);
    QImage blue = red;
    blue.fill(Qt::blue);
    auto still = std::make_shared<TextAttachment>();
    still->image = red;
    RichText text(QStringLiteral("a "));
    text.append(RichText::fromAttachment(still));
    RichText shown = text;
    shown.replaceImagesWithPlaceholdersWithHeight(36);

    const DropRenderer::Picture picture = DropRenderer::render(shown, a, false, {}, 1.0);
    QRect redPixels;
    for (int y = 0; y < picture.image.height(); ++y) {
        for (int x = 0; x < picture.image.width(); ++x) {
            const QColor c = picture.image.pixelColor(x, y);
            if (c.alpha() == 255 && c.red() > 200 && c.green() < 60 && c.blue() < 60) {
                redPixels |= QRect(x, y, 1, 1);
            }
        }
    }
    EXPECT_EQ(redPixels.size(), QSize(20, 20));

    auto animated = std::make_shared<TextAttachment>();
    animated->image = red;
    animated->animation = std::make_shared<AnimatedImage>(QList<QImage>{red, blue}, QList<int>{100, 100});
    RichText moving(QStringLiteral("a "));
    moving.append(RichText::fromAttachment(animated));
    moving.replaceImagesWithPlaceholdersWithHeight(36);
    const DropRenderer::Layout layout = DropRenderer::layout(moving, a, false);
    ASSERT_EQ(layout.animated.size(), 1u);
    EXPECT_EQ(layout.animated[0].rect.size(), QSizeF(20, 20));
}

TEST(DropPictureTest, AnImageAskingForAGiantSizeStaysSmall)
{
    // Until its picture arrives an image keeps the place its markup asked for.
    const DropAppearance a = appearance();
    Status status;
    status.setAttributedText(RichText::fromHtml(
        QStringLiteral("big <img src=\"https://example.org/e.png\" width=\"40000\" height=\"40000\">")));
    const RichText shown = DropRenderer::textForStatus(status, a);
    const DropRenderer::Picture picture = DropRenderer::render(shown, a, false, {}, 1.0);
    EXPECT_FALSE(picture.image.isNull());
    EXPECT_LE(picture.layout.size.height(), RichText::MaxImageExtent + a.font.pixelSize()); // and a line of text
    EXPECT_LT(picture.image.sizeInBytes(), 4 * 1024 * 1024);
}

TEST(DropLayoutTest, NoDropIsLowerThanTheMinimumHeight)
{
    // The overlay skips building a drop when even this height finds no room.
    const DropAppearance a = appearance();
    QImage small(8, 8, QImage::Format_ARGB32_Premultiplied);
    small.fill(Qt::red);
    auto emoji = std::make_shared<TextAttachment>();
    emoji->image = small;
    RichText withImage(QStringLiteral("x"));
    withImage.append(RichText::fromAttachment(emoji));
    const QList<RichText> texts = {RichText(QString()),
                                   RichText(QStringLiteral("plain words")),
                                   RichText(QStringLiteral("雨が降る")),
                                   RichText(QStringLiteral("🌧🌧")),
                                   RichText(QStringLiteral("مطر")),
                                   withImage};
    for (const bool withAvatar : {false, true}) {
        const qreal minimum = DropRenderer::minimumHeight(a, withAvatar);
        EXPECT_GT(minimum, 30);
        for (const RichText &text : texts) {
            Status status;
            status.setAttributedText(text);
            const RichText shown = DropRenderer::textForStatus(status, a);
            EXPECT_LE(minimum, DropRenderer::layout(shown, a, withAvatar).size.height())
                << text.string().toStdString() << " avatar " << withAvatar;
        }
    }
}

TEST(DropPictureTest, DrawsTextWithShadowAndTheAvatar)
{
    DropAppearance a = appearance();
    a.textColor = Qt::white;
    a.shadowColor = Qt::black;
    QImage avatar(36, 36, QImage::Format_ARGB32_Premultiplied);
    avatar.fill(Qt::green);
    const DropRenderer::Picture picture = DropRenderer::render(RichText(QStringLiteral("Rain")), a, true, avatar, 1.0);
    ASSERT_FALSE(picture.image.isNull());
    // The avatar sits in the top-left corner of the frame.
    EXPECT_EQ(picture.image.pixelColor((picture.origin + QPointF(18, 18)).toPoint()), QColor(Qt::green));
    int white = 0;
    int shadow = 0;
    for (int y = 0; y < picture.image.height(); ++y) {
        for (int x = 0; x < picture.image.width(); ++x) {
            const QColor c = picture.image.pixelColor(x, y);
            white += c.alpha() == 255 && c.red() > 240 && c.green() > 240;
            shadow += c.alpha() > 0 && c.alpha() < 255 && c.red() < 40;
        }
    }
    EXPECT_GT(white, 100);
    EXPECT_GT(shadow, 100);

    a.showShadow = false;
    const DropRenderer::Picture flat = DropRenderer::render(RichText(QStringLiteral("Rain")), a, false, {}, 1.0);
    int dark = 0;
    for (int y = 0; y < flat.image.height(); ++y) {
        for (int x = 0; x < flat.image.width(); ++x) {
            const QColor c = flat.image.pixelColor(x, y);
            dark += c.alpha() > 0 && c.red() < 40;
        }
    }
    EXPECT_EQ(dark, 0);
}

// The text font has a black-and-white grinning face; the drop shows the colour one, at each density.
TEST(DropPictureTest, EmojiAreDrawnInColour)
{
    DropAppearance a = appearance();
    a.textColor = Qt::white;
    a.shadowColor = Qt::black;
    for (const qreal dpr : {1.0, 2.0}) {
        const DropRenderer::Picture picture =
            DropRenderer::render(RichText(QStringLiteral("\U0001F600 rain")), a, false, {}, dpr);
        int coloured = 0;
        for (int y = 0; y < picture.image.height(); ++y) {
            for (int x = 0; x < picture.image.width(); ++x) {
                const QColor c = picture.image.pixelColor(x, y);
                coloured += c.alpha() > 200 && c.hsvSaturation() > 120 && c.value() > 120 ? 1 : 0;
            }
        }
        // A 36-pixel face is mostly yellow.
        EXPECT_GT(coloured, 300 * dpr * dpr) << "device pixel ratio " << dpr;
    }
}

TEST(DropPictureTest, KeepsOnlyTheVisiblePixels)
{
    DropAppearance a = appearance();
    const auto hasInk = [](const QImage &image, QRect line) {
        for (int y = line.top(); y <= line.bottom(); ++y) {
            for (int x = line.left(); x <= line.right(); ++x) {
                if (qAlpha(image.pixel(x, y)) > 0) {
                    return true;
                }
            }
        }
        return false;
    };
    for (const bool shadow : {true, false}) {
        a.showShadow = shadow;
        const DropRenderer::Picture picture = DropRenderer::render(RichText(QStringLiteral("Rain")), a, false, {}, 1.0);
        const QImage &image = picture.image;
        ASSERT_GT(image.width(), 1);
        // Every edge row and column shows something: nothing transparent is drawn or sent in vain.
        EXPECT_TRUE(hasInk(image, QRect(0, 0, image.width(), 1))) << "shadow " << shadow;
        EXPECT_TRUE(hasInk(image, QRect(0, image.height() - 1, image.width(), 1))) << "shadow " << shadow;
        EXPECT_TRUE(hasInk(image, QRect(0, 0, 1, image.height()))) << "shadow " << shadow;
        EXPECT_TRUE(hasInk(image, QRect(image.width() - 1, 0, 1, image.height()))) << "shadow " << shadow;
        // Never more than the frame and the shadow's margin, and the origin follows the crop: the
        // frame still covers the middle of what is drawn.
        EXPECT_LE(image.width(), qCeil(picture.layout.size.width()) + 16);
        EXPECT_LE(image.height(), qCeil(picture.layout.size.height()) + 16);
        const QRectF frame(-picture.origin, picture.layout.size);
        EXPECT_TRUE(frame.contains(QPointF(image.width() / 2.0, image.height() / 2.0))) << "shadow " << shadow;
    }
    // A drop of nothing keeps a picture to draw.
    a.showShadow = true;
    const DropRenderer::Picture empty = DropRenderer::render(RichText(), a, false, {}, 1.0);
    EXPECT_FALSE(empty.image.isNull());
}

} // namespace

namespace {

// Share of the picture's pixels that are opaque and dark: the shadow's core, never a box.
double darkOpaqueShare(const QImage &image)
{
    qint64 dark = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            dark += c.alpha() > 240 && c.lightness() < 40 ? 1 : 0;
        }
    }
    return double(dark) / (double(image.width()) * image.height());
}

} // namespace

TEST(DropPictureTest, AHighDensityPictureLooksLikeTheOrdinaryOneAtTwiceTheSize)
{
    DropAppearance a = appearance();
    a.textColor = Qt::white;
    a.shadowColor = Qt::black;
    const DropRenderer::Picture single = DropRenderer::render(RichText(QStringLiteral("Rain")), a, false, {}, 1.0);
    const DropRenderer::Picture doubled = DropRenderer::render(RichText(QStringLiteral("Rain")), a, false, {}, 2.0);
    // The same logical size, but for the shadow's edge, whose blur rounds differently per density.
    EXPECT_NEAR(doubled.image.deviceIndependentSize().width(), single.image.deviceIndependentSize().width(), 4.0);
    EXPECT_NEAR(doubled.image.deviceIndependentSize().height(), single.image.deviceIndependentSize().height(), 4.0);
    EXPECT_NEAR(doubled.origin.x(), single.origin.x(), 2.0);
    // The shadow is blurred at the picture's own density, not drawn at half size over an opaque box.
    EXPECT_NEAR(darkOpaqueShare(doubled.image), darkOpaqueShare(single.image), 0.05);
}
