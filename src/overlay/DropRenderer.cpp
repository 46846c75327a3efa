#include "DropRenderer.h"

#include "ColourEmoji.h"
#include "DummyStatus.h"
#include "SelfContainedTextDocument.h"
#include "Status.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace DropRenderer {

namespace {

constexpr qreal ShadowBlurRadius = 5.0;
constexpr qreal ShadowMargin = 8.0;
// The text field is a little wider than measured so the last glyph is never cut.
constexpr qreal TextFieldMargin = 5.0;

struct Document
{
    std::unique_ptr<QTextDocument> document;
    // Attachments with a full image to draw over their placeholder: position in the text and image.
    struct Overlay
    {
        int position;
        std::shared_ptr<TextAttachment> original;
        QSizeF size;
    };
    std::vector<Overlay> overlays;
};

Document buildDocument(const RichText &displayed, const DropAppearance &appearance)
{
    Document result;
    result.document = std::make_unique<SelfContainedTextDocument>();
    QTextDocument &document = *result.document;
    document.setDocumentMargin(0);
    document.setDefaultFont(appearance.font);
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::NoWrap);
    document.setDefaultTextOption(option);

    QTextCursor cursor(&document);
    int imageNumber = 0;
    for (const RichText::Run &run : displayed.runs()) {
        const RichTextAttributes &attributes = run.attributes;
        QTextCharFormat format;
        format.setFont(attributes.font.value_or(appearance.font));
        format.setForeground(attributes.foregroundColor.value_or(appearance.textColor));
        if (attributes.attachment) {
            const TextAttachment &attachment = *attributes.attachment;
            const QImage image = attachment.tryGetImage();
            QSizeF size = attachment.bounds;
            if (size.isEmpty()) {
                size = image.isNull() ? QSizeF(appearance.fontSize, appearance.fontSize) : QSizeF(image.size());
            }
            for (int i = 0; i < run.length; ++i) {
                const QString name = QStringLiteral("quillfen-image:%1").arg(imageNumber++);
                // An image that has not arrived takes its place transparently, never a broken-image icon.
                QImage shown = image;
                if (shown.isNull()) {
                    shown = QImage(qMax(1, qRound(size.width())), qMax(1, qRound(size.height())),
                                   QImage::Format_ARGB32_Premultiplied);
                    shown.fill(Qt::transparent);
                }
                document.addResource(QTextDocument::ImageResource, QUrl(name), shown);
                QTextImageFormat imageFormat;
                imageFormat.setName(name);
                imageFormat.setWidth(size.width());
                imageFormat.setHeight(size.height());
                imageFormat.setVerticalAlignment(QTextCharFormat::AlignBaseline);
                if (attributes.placeholderOriginalImage) {
                    result.overlays.push_back({cursor.position(), attributes.placeholderOriginalImage, size});
                }
                cursor.insertImage(imageFormat);
            }
            continue;
        }
        cursor.insertText(displayed.string().mid(run.start, run.length), format);
    }
    return result;
}

QRectF glyphRect(const QTextDocument &document, int position, const QSizeF &size)
{
    const QTextBlock block = document.findBlock(position);
    const QTextLayout *layout = block.layout();
    if (layout == nullptr || layout->lineCount() == 0) {
        return {};
    }
    const QTextLine line = layout->lineForTextPosition(position - block.position());
    if (!line.isValid()) {
        return {};
    }
    const qreal x = line.cursorToX(position - block.position());
    const QPointF blockOrigin = document.documentLayout()->blockBoundingRect(block).topLeft();
    // Aligned to the top of the line, as the image views over placeholders are.
    return {blockOrigin.x() + x, blockOrigin.y() + line.y(), size.width(), size.height()};
}

// Three box blurs approximate the Gaussian of a text shadow; runs on the alpha channel only.
void blurAlpha(QImage &alpha, int radius)
{
    if (radius < 1) {
        return;
    }
    const int width = alpha.width();
    const int height = alpha.height();
    const qsizetype stride = alpha.bytesPerLine();
    uchar *const bits = alpha.bits();
    std::vector<int> line(static_cast<std::size_t>(std::max(width, height)));
    const int window = 2 * radius + 1;
    // One pass along `length` samples `step` bytes apart, starting at `first`.
    const auto blurLine = [&](uchar *first, int length, qsizetype step) {
        for (int j = 0; j < length; ++j) {
            line[static_cast<std::size_t>(j)] = first[j * step];
        }
        int sum = 0;
        for (int j = 0; j <= radius && j < length; ++j) {
            sum += line[static_cast<std::size_t>(j)];
        }
        for (int j = 0; j < length; ++j) {
            first[j * step] = static_cast<uchar>(sum / window);
            const int out = j - radius;
            const int in = j + radius + 1;
            if (out >= 0) {
                sum -= line[static_cast<std::size_t>(out)];
            }
            if (in < length) {
                sum += line[static_cast<std::size_t>(in)];
            }
        }
    };
    for (int iteration = 0; iteration < 3; ++iteration) {
        for (int y = 0; y < height; ++y) {
            blurLine(bits + y * stride, width, 1);
        }
        for (int x = 0; x < width; ++x) {
            blurLine(bits + x, height, stride);
        }
    }
}

void drawContent(QPainter &painter, const Document &document, const QRectF &textRect, const DropAppearance &appearance)
{
    painter.save();
    painter.translate(textRect.topLeft());
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, appearance.textColor);
    document.document->documentLayout()->draw(&painter, context);
    for (const Document::Overlay &overlay : document.overlays) {
        const TextAttachment &original = *overlay.original;
        if (appearance.animateGif && original.animation && original.animation->isAnimated()) {
            continue; // drawn frame by frame by the overlay
        }
        const QImage image = original.tryGetImage();
        const QRectF rect = glyphRect(*document.document, overlay.position, overlay.size);
        if (image.isNull() || rect.isEmpty()) {
            continue;
        }
        // The full image over its placeholder, top-aligned; only a taller image is scaled (down) to
        // the placeholder's height, a smaller one keeps its size instead of being stretched.
        const qreal scale = std::min(1.0, rect.height() / image.height());
        const QRectF target(rect.x(), rect.y(), std::min(rect.width(), image.width() * scale),
                            std::min(rect.height(), image.height() * scale));
        painter.drawImage(target, image);
    }
    painter.restore();
}

// The smallest rectangle holding every pixel that is not fully transparent.
QRect opaqueBounds(const QImage &image)
{
    Q_ASSERT(image.format() == QImage::Format_ARGB32_Premultiplied);
    const int width = image.width();
    int top = image.height();
    int bottom = -1;
    int left = width;
    int right = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        int first = 0;
        while (first < width && qAlpha(line[first]) == 0) {
            ++first;
        }
        if (first == width) {
            continue;
        }
        int last = width - 1;
        while (qAlpha(line[last]) == 0) {
            --last;
        }
        top = std::min(top, y);
        bottom = y;
        left = std::min(left, first);
        right = std::max(right, last);
    }
    return bottom < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

} // namespace

RichText textForStatus(const Status &status, const DropAppearance &appearance)
{
    RichText text = appearance.ignoreContentWarnings ? status.attributedText() : status.attributedSpoilerOrText();
    text.removeNewLines();
    text.removeColors();
    if (appearance.removeLinks) {
        text.removeLinks();
    } else {
        text.removeLinkAttributes();
    }
    if (appearance.truncateStatus && dynamic_cast<const DummyStatus *>(&status) == nullptr) {
        const qint64 limit = std::max<qint64>(0, appearance.truncateStatusLength);
        if (text.length() > limit) {
            int cut = static_cast<int>(limit);
            // Never leave half of a surrogate pair: it would show as a broken glyph.
            if (cut > 0 && QChar::isHighSurrogate(text.string().at(cut - 1).unicode())) {
                --cut;
            }
            text = text.mid(0, cut);
        }
    }
    // One font over the whole line, but the emphasis the post set (italics, strike-through,
    // underline, code) stays on its run: replacing the run's font outright would draw it plain.
    RichTextAttributes look;
    look.font = appearance.font;
    look.foregroundColor = appearance.textColor;
    for (const RichText::Run &run : text.runs()) {
        RichTextAttributes shown = look;
        if (const std::optional<QFont> &own = run.attributes.font) {
            shown.font->setItalic(own->italic() || appearance.font.italic());
            shown.font->setStrikeOut(own->strikeOut() || appearance.font.strikeOut());
            shown.font->setUnderline(own->underline() || appearance.font.underline());
            if (own->fixedPitch() || own->families().contains(QStringLiteral("monospace")) ||
                own->styleHint() == QFont::Monospace || own->styleHint() == QFont::TypeWriter) {
                shown.font->setFamilies({QStringLiteral("monospace")});
                shown.font->setStyleHint(QFont::Monospace);
            }
        }
        text.addAttributes(run.start, run.length, shown);
    }
    return text;
}

RichText displayedText(const RichText &text, const DropAppearance &appearance, qreal devicePixelRatio)
{
    RichText displayed = text;
    if (appearance.animateGif) {
        displayed.replaceImagesWithPlaceholdersWithHeight(appearance.fontSize);
    } else {
        displayed.resizeImagesWithHeight(appearance.fontSize, devicePixelRatio);
    }
    ColourEmoji::applyTo(displayed, appearance.font);
    return displayed;
}

namespace {

bool playsAvatar(const DropAppearance &appearance, bool withAvatar,
                 const std::shared_ptr<const AnimatedImage> &avatarAnimation)
{
    return withAvatar && appearance.animateGif && avatarAnimation && avatarAnimation->isAnimated();
}

Layout layoutOf(const Document &document, const DropAppearance &appearance, bool withAvatar,
                const std::shared_ptr<const AnimatedImage> &avatarAnimation)
{
    const QSizeF textSize(std::ceil(document.document->idealWidth()),
                          std::ceil(document.document->documentLayout()->documentSize().height()));
    const qreal s = appearance.fontSize;
    qreal width = textSize.width();
    qreal height = textSize.height();
    Layout layout;
    qreal textX = 0;
    if (withAvatar) {
        width += s;
        height = std::max(height, s);
        textX = s;
        layout.avatarRect = QRectF(0, 0, s, s); // top-left corner
    }
    layout.size = QSizeF(width, height);
    // The text field sits on the drop's bottom edge.
    layout.textRect = QRectF(textX, height - textSize.height(), textSize.width() + TextFieldMargin, textSize.height());
    for (const Document::Overlay &overlay : document.overlays) {
        const TextAttachment &original = *overlay.original;
        if (!appearance.animateGif || !original.animation || !original.animation->isAnimated()) {
            continue;
        }
        const QRectF rect = glyphRect(*document.document, overlay.position, overlay.size);
        const QSize frameSize = original.animation->size();
        if (rect.isEmpty() || frameSize.isEmpty()) {
            continue;
        }
        // Top-aligned and never enlarged, as the still images are drawn.
        const qreal scale = std::min(1.0, rect.height() / frameSize.height());
        layout.animated.push_back(
            {QRectF(rect.topLeft() + layout.textRect.topLeft(), QSizeF(frameSize) * scale), original.animation});
    }
    if (playsAvatar(appearance, withAvatar, avatarAnimation)) {
        layout.animated.push_back({layout.avatarRect, avatarAnimation}); // filling its square, as a still one
    }
    return layout;
}

} // namespace

Layout layout(const RichText &text, const DropAppearance &appearance, bool withAvatar,
              const std::shared_ptr<const AnimatedImage> &avatarAnimation)
{
    const Document document = buildDocument(displayedText(text, appearance), appearance);
    return layoutOf(document, appearance, withAvatar, avatarAnimation);
}

qreal minimumHeight(const DropAppearance &appearance, bool withAvatar)
{
    // A line is at least as tall as its primary font, even when every glyph comes from a fallback
    // font; rounded down so the estimate never exceeds the measured (rounded-up) height.
    const QFontMetricsF metrics(appearance.font);
    const qreal line = std::floor(metrics.ascent() + metrics.descent());
    return withAvatar ? std::max(line, appearance.fontSize) : line;
}

Picture render(const RichText &text, const DropAppearance &appearance, bool withAvatar, const QImage &avatar,
               qreal devicePixelRatio, const std::shared_ptr<const AnimatedImage> &avatarAnimation)
{
    const Document document = buildDocument(displayedText(text, appearance, devicePixelRatio), appearance);
    Picture picture;
    picture.layout = layoutOf(document, appearance, withAvatar, avatarAnimation);
    const Layout &layout = picture.layout;
    picture.origin = QPointF(ShadowMargin, ShadowMargin);

    const QSize pixels(qCeil((layout.size.width() + 2 * ShadowMargin) * devicePixelRatio),
                       qCeil((layout.size.height() + 2 * ShadowMargin) * devicePixelRatio));
    QImage content(pixels, QImage::Format_ARGB32_Premultiplied);
    content.setDevicePixelRatio(devicePixelRatio);
    content.fill(Qt::transparent);
    {
        QPainter painter(&content);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
        painter.translate(picture.origin);
        drawContent(painter, document, layout.textRect, appearance);
    }

    QImage result(pixels, QImage::Format_ARGB32_Premultiplied);
    result.setDevicePixelRatio(devicePixelRatio);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    if (appearance.showShadow) {
        QImage shadow = content.convertToFormat(QImage::Format_Alpha8);
        blurAlpha(shadow, qMax(1, qRound(ShadowBlurRadius * devicePixelRatio / 2.0)));
        // Pixel for pixel onto the tint: a ratio kept from `content` would draw the mask at a
        // fraction of its size and leave the rest of the tint opaque.
        shadow.setDevicePixelRatio(1.0);
        QImage tinted(pixels, QImage::Format_ARGB32_Premultiplied);
        tinted.fill(appearance.shadowColor);
        {
            QPainter mask(&tinted);
            mask.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            mask.drawImage(0, 0, shadow);
        }
        tinted.setDevicePixelRatio(devicePixelRatio);
        painter.drawImage(QPointF(0, 0), tinted);
    }
    painter.drawImage(QPointF(0, 0), content);
    if (!layout.avatarRect.isEmpty() && !avatar.isNull() && !playsAvatar(appearance, withAvatar, avatarAnimation)) {
        painter.drawImage(layout.avatarRect.translated(picture.origin), avatar);
    }
    painter.end();
    // Only the pixels that show are kept: every frame of a moving drop draws and sends all of them.
    QRect visible = opaqueBounds(result);
    if (visible.isEmpty()) {
        visible = QRect(0, 0, 1, 1); // a drop of nothing still has a (transparent) picture
    }
    if (visible != result.rect()) {
        result = result.copy(visible);
        result.setDevicePixelRatio(devicePixelRatio);
        picture.origin -= QPointF(visible.topLeft()) / devicePixelRatio;
    }
    picture.image = std::move(result);
    return picture;
}

} // namespace DropRenderer
