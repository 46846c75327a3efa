#include "SelfContainedTextDocument.h"
#include "FileOpenWatch.h"
#include "ResourceMarkup.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace {

QImage drawn(QTextDocument &document)
{
    document.setTextWidth(200);
    QImage canvas(200, 100, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    document.drawContents(&painter);
    return canvas;
}

bool hasColour(const QImage &image, QColor colour)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) == colour) {
                return true;
            }
        }
    }
    return false;
}

TEST(SelfContainedTextDocumentTest, LaysOutAndDrawsMarkupWithoutReadingAFile)
{
    ResourceFixture fixture;
    FileOpenWatch watch(fixture.folder());
    ASSERT_TRUE(watch.isWatching());
    for (const ResourceMarkup &markup : fixture.markup()) {
        SelfContainedTextDocument document;
        document.setHtml(markup.html);
        const QImage canvas = drawn(document);
        EXPECT_FALSE(watch.takeOpened()) << markup.name;
        EXPECT_FALSE(hasColour(canvas, Qt::red)) << markup.name; // the fixture's picture and style
        EXPECT_GT(document.refusedRequests(), 0) << markup.name; // the markup did ask
    }
}

TEST(SelfContainedTextDocumentTest, ShowsThePicturesPutIntoIt)
{
    SelfContainedTextDocument document;
    QImage picture(12, 12, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::blue);
    document.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("quillfen-image:0")), picture);
    document.setDocumentMargin(0);
    document.setHtml(QStringLiteral("<img src=\"quillfen-image:0\">"));
    const QImage canvas = drawn(document);
    EXPECT_EQ(canvas.pixelColor(6, 6), QColor(Qt::blue));
    EXPECT_EQ(document.refusedRequests(), 0);
}

} // namespace
