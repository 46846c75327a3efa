#include "RichText.h"

#include <QBuffer>
#include <QImageWriter>

#include <utility>

#include <gtest/gtest.h>

namespace {

RichTextAttributes linkTo(const QString &url)
{
    RichTextAttributes attributes;
    attributes.link = QUrl(url);
    return attributes;
}

RichTextAttributes colored(Qt::GlobalColor color)
{
    RichTextAttributes attributes;
    attributes.foregroundColor = QColor(color);
    return attributes;
}

QImage filledImage(QSize size, Qt::GlobalColor color = Qt::red)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

QByteArray pngBytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return bytes;
}

bool isFullyTransparent(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) != 0) {
                return false;
            }
        }
    }
    return true;
}

// "Hi " + one image + " you", the image given as decoded pixels or as encoded bytes.
RichText textWithImage(const std::shared_ptr<TextAttachment> &attachment)
{
    RichText text(QStringLiteral("Hi "));
    text.append(RichText::fromAttachment(attachment));
    text.append(QStringLiteral(" you"));
    return text;
}

std::shared_ptr<TextAttachment> attachmentWith(QSize size, bool asData)
{
    auto attachment = std::make_shared<TextAttachment>();
    attachment->url = QUrl(QStringLiteral("https://example.org/emoji/blob.png"));
    if (asData) {
        attachment->data = pngBytes(filledImage(size));
    } else {
        attachment->image = filledImage(size);
    }
    QImage frame = filledImage(size, Qt::blue);
    attachment->animation = std::make_shared<const AnimatedImage>(QList<QImage>{frame, frame}, QList<int>{40, 40});
    return attachment;
}

TEST(RichTextShapingTest, EveryNewLineCharacterBecomesOneSpaceWithItsAttributes)
{
    const QString newLines = QStringLiteral("\n\v\f\r\u0085\u2028\u2029");
    for (const QChar newLine : newLines) {
        RichText text(QStringLiteral("a"));
        text.append(QString(newLine), colored(Qt::red));
        text.append(QStringLiteral("b"));
        text.removeNewLines();
        EXPECT_EQ(text.string(), QStringLiteral("a b")) << "U+" << QString::number(newLine.unicode(), 16).toStdString();
        EXPECT_EQ(text.attributesAt(1).foregroundColor, QColor(Qt::red));
        EXPECT_FALSE(text.attributesAt(2).foregroundColor.has_value());
    }

    RichText windows(QStringLiteral("one\r\ntwo\n\nthree \u2028"));
    windows.removeNewLines();
    EXPECT_EQ(windows.string(), QStringLiteral("one  two  three  "));

    RichText empty;
    empty.removeNewLines();
    EXPECT_TRUE(empty.isEmpty());
}

TEST(RichTextShapingTest, RemoveColorsDropsColoursAndKeepsTheRest)
{
    RichTextAttributes styled;
    styled.foregroundColor = QColor(Qt::red);
    styled.strokeColor = QColor(Qt::black);
    styled.strokeWidth = 2.0;
    QFont bold;
    bold.setBold(true);
    styled.font = bold;
    RichText text(QStringLiteral("red "), styled);
    text.append(QStringLiteral("blue"), colored(Qt::blue));

    text.removeColors();

    EXPECT_EQ(text.string(), QStringLiteral("red blue"));
    for (const RichText::Run &run : text.runs()) {
        EXPECT_FALSE(run.attributes.foregroundColor.has_value());
        EXPECT_FALSE(run.attributes.strokeColor.has_value());
    }
    EXPECT_EQ(text.attributesAt(0).strokeWidth, 2.0);
    EXPECT_EQ(text.attributesAt(0).font, bold);
    EXPECT_TRUE(text.attributesAt(5).isEmpty());

    RichText empty;
    empty.removeColors();
    EXPECT_TRUE(empty.isEmpty());
}

TEST(RichTextShapingTest, RemoveLinksDeletesEveryLinkedRun)
{
    struct Piece
    {
        QString text;
        QString link; // empty: not a link
    };
    struct Case
    {
        std::vector<Piece> pieces;
        QString expected;
    };
    const QString a = QStringLiteral("https://a.example/");
    const QString b = QStringLiteral("https://b.example/");
    const std::vector<Case> cases{
        {{{QStringLiteral("see "), {}}, {QStringLiteral("a.example"), a}, {QStringLiteral(" now"), {}}},
         QStringLiteral("see  now")},
        {{{QStringLiteral("x "), {}},
          {QStringLiteral("one"), a},
          {QStringLiteral("two"), b},
          {QStringLiteral(" y"), {}}},
         QStringLiteral("x  y")},
        {{{QStringLiteral("first"), a}, {QStringLiteral(" text "), {}}, {QStringLiteral("last"), b}},
         QStringLiteral(" text ")},
        {{{QStringLiteral("only a link"), a}}, QString()},
        {{{QStringLiteral("no links"), {}}}, QStringLiteral("no links")},
    };
    for (const Case &c : cases) {
        RichText text;
        for (const Piece &piece : c.pieces) {
            text.append(piece.text, piece.link.isEmpty() ? RichTextAttributes{} : linkTo(piece.link));
        }
        text.removeLinks();
        EXPECT_EQ(text.string(), c.expected);
        int covered = 0;
        for (const RichText::Run &run : text.runs()) {
            EXPECT_TRUE(run.attributes.link.isEmpty());
            covered += run.length;
        }
        EXPECT_EQ(covered, text.length());
    }
}

TEST(RichTextShapingTest, RemoveLinkAttributesKeepsTheText)
{
    RichText text(QStringLiteral("go "));
    RichTextAttributes redLink = linkTo(QStringLiteral("https://a.example/"));
    redLink.foregroundColor = QColor(Qt::red);
    text.append(QStringLiteral("there"), redLink);

    text.removeLinkAttributes();

    EXPECT_EQ(text.string(), QStringLiteral("go there"));
    ASSERT_EQ(text.runs().size(), 2u);
    EXPECT_TRUE(text.attributesAt(4).link.isEmpty());
    EXPECT_EQ(text.attributesAt(4).foregroundColor, QColor(Qt::red));
}

TEST(RichTextShapingTest, TryGetImagePrefersDataThenImage)
{
    TextAttachment both;
    both.data = pngBytes(filledImage({4, 3}));
    both.image = filledImage({9, 9});
    EXPECT_EQ(both.tryGetImage().size(), QSize(4, 3));

    TextAttachment brokenData;
    brokenData.data = QByteArrayLiteral("not an image");
    brokenData.image = filledImage({9, 9});
    EXPECT_EQ(brokenData.tryGetImage().size(), QSize(9, 9));

    TextAttachment nothing;
    nothing.url = QUrl(QStringLiteral("https://example.org/later.png"));
    EXPECT_TRUE(nothing.tryGetImage().isNull());
    nothing.data = QByteArrayLiteral("still not an image");
    EXPECT_TRUE(nothing.tryGetImage().isNull());
}

TEST(RichTextShapingTest, ResizedImageCoversTheWholeSizeSmoothlyAndOpaque)
{
    QImage halves(10, 4, QImage::Format_RGB32);
    halves.fill(Qt::red);
    for (int y = 0; y < 4; ++y) {
        for (int x = 5; x < 10; ++x) {
            halves.setPixel(x, y, qRgb(0, 0, 255));
        }
    }
    const QImage resized = resizedImage(halves, QSize(40, 7)); // aspect not kept
    ASSERT_EQ(resized.size(), QSize(40, 7));
    EXPECT_EQ(resized.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(resized.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(resized.pixel(39, 6), qRgb(0, 0, 255));
    // Smooth scaling blends across the seam instead of a hard edge.
    const QRgb seam = resized.pixel(20, 3);
    EXPECT_GT(qRed(seam), 0);
    EXPECT_GT(qBlue(seam), 0);
    EXPECT_EQ(qAlpha(seam), 255);

    EXPECT_TRUE(resizedImage(QImage(), QSize(4, 4)).isNull());
    EXPECT_TRUE(resizedImage(halves, QSize(0, 4)).isNull());
    EXPECT_TRUE(resizedImage(halves, QSize(4, -1)).isNull());
}

struct ImageCase
{
    QSize image;
    QSize resized;     // after resizeImagesWithHeight(36)
    QSize placeholder; // after replaceImagesWithPlaceholdersWithHeight(36)
};

const std::vector<ImageCase> &imageCases()
{
    static const std::vector<ImageCase> cases{
        {{128, 64}, {72, 36}, {72, 36}},
        {{20, 20}, {20, 20}, {20, 36}},
        {{100, 30}, {100, 30}, {100, 36}},
        {{379, 360}, {37, 36}, {37, 36}}, // 37.9 is truncated
    };
    return cases;
}

TEST(RichTextShapingTest, ResizeImagesWithHeightScalesOnlyTallerImagesIntoNewAttachments)
{
    for (const ImageCase &c : imageCases()) {
        for (const auto &[asData, density] : {std::pair{false, 1.0}, std::pair{true, 1.0}, std::pair{false, 2.0}}) {
            SCOPED_TRACE(testing::Message()
                         << c.image.width() << "x" << c.image.height() << (asData ? " data" : "") << " at " << density);
            const auto original = attachmentWith(c.image, asData);
            const RichText before = textWithImage(original);
            RichText text = before;

            text.resizeImagesWithHeight(36, density);

            EXPECT_EQ(text.string(), before.string());
            const auto attachment = text.attributesAt(3).attachment;
            ASSERT_TRUE(attachment);
            if (c.resized == c.image) {
                EXPECT_EQ(attachment, original);
                continue;
            }
            EXPECT_NE(attachment, original);
            // The same size on screen; on a high-density one with a pixel for every device pixel.
            EXPECT_EQ(attachment->image.size(), c.resized * density);
            EXPECT_EQ(attachment->image.devicePixelRatio(), density);
            EXPECT_EQ(attachment->bounds, QSizeF(c.resized));
            EXPECT_EQ(attachment->url, original->url);
            EXPECT_EQ(attachment->animation, original->animation);
            EXPECT_EQ(qRed(attachment->image.pixel(0, 0)), 255);
            // The shared original and every other copy of the text stay as they were.
            EXPECT_EQ(original->tryGetImage().size(), c.image);
            EXPECT_TRUE(original->bounds.isEmpty());
            EXPECT_EQ(before.attributesAt(3).attachment, original);
        }
    }
}

TEST(RichTextShapingTest, PlaceholdersAreEmptyImagesExactlyTheHeightHigh)
{
    for (const ImageCase &c : imageCases()) {
        for (const bool asData : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.image.width() << "x" << c.image.height() << (asData ? " data" : ""));
            const auto original = attachmentWith(c.image, asData);
            RichText text = textWithImage(original);

            text.replaceImagesWithPlaceholdersWithHeight(36);

            const RichTextAttributes attributes = text.attributesAt(3);
            EXPECT_EQ(attributes.placeholderOriginalImage, original);
            ASSERT_TRUE(attributes.attachment);
            EXPECT_NE(attributes.attachment, original);
            EXPECT_EQ(attributes.attachment->image.size(), c.placeholder);
            EXPECT_EQ(attributes.attachment->bounds, QSizeF(c.placeholder));
            EXPECT_TRUE(isFullyTransparent(attributes.attachment->image));
            EXPECT_EQ(original->tryGetImage().size(), c.image);
            EXPECT_TRUE(text.attributesAt(0).isEmpty());
        }
    }
}

TEST(RichTextShapingTest, ImageOperationsLeaveUnreadableAttachmentsAlone)
{
    auto pending = std::make_shared<TextAttachment>();
    pending->url = QUrl(QStringLiteral("https://example.org/not-yet.png"));
    auto broken = std::make_shared<TextAttachment>();
    broken->data = QByteArrayLiteral("GIF89a but not really");

    for (const auto &attachment : {pending, broken}) {
        const RichText before = textWithImage(attachment);
        RichText resized = before;
        resized.resizeImagesWithHeight(36);
        EXPECT_EQ(resized, before);

        RichText replaced = before;
        replaced.replaceImagesWithPlaceholdersWithHeight(36);
        EXPECT_EQ(replaced, before);
        EXPECT_FALSE(replaced.attributesAt(3).placeholderOriginalImage);
    }
}

} // namespace
