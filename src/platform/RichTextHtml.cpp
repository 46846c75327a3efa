// HTML import: Qt's own HTML parser builds a QTextDocument, whose fragments map onto runs.
#include "RichText.h"
#include "SelfContainedTextDocument.h"

#include <QGuiApplication>
#include <QPalette>
#include <QTextBlock>
#include <QTextFragment>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// The properties that mean the markup asked for a font of its own (<b>, <i>, <code>, style="font-…").
constexpr std::array FontProperties{
    QTextFormat::FontFamilies,       QTextFormat::FontPointSize, QTextFormat::FontPixelSize,
    QTextFormat::FontWeight,         QTextFormat::FontItalic,    QTextFormat::FontUnderline,
    QTextFormat::FontOverline,       QTextFormat::FontStrikeOut, QTextFormat::FontFixedPitch,
    QTextFormat::TextUnderlineStyle,
};

RichTextAttributes attributesOf(QTextCharFormat format)
{
    RichTextAttributes attributes;
    if (format.isAnchor() && !format.anchorHref().isEmpty()) {
        attributes.link = QUrl(format.anchorHref());
        // The parser underlines every link and paints it in the palette's link colour; only what
        // the markup itself set is formatting of the post.
        format.clearProperty(QTextFormat::FontUnderline);
        format.clearProperty(QTextFormat::TextUnderlineStyle);
        if (format.foreground() == QGuiApplication::palette().link()) {
            format.clearForeground();
        }
    }
    const bool hasFont =
        std::any_of(FontProperties.begin(), FontProperties.end(),
                    [&format](QTextFormat::Property property) { return format.hasProperty(property); });
    if (hasFont) {
        attributes.font = format.font();
    }
    if (format.hasProperty(QTextFormat::ForegroundBrush) && format.foreground().style() != Qt::NoBrush) {
        attributes.foregroundColor = format.foreground().color();
    }
    return attributes;
}

// A width or height the markup gave, or 0 when it gave none that makes sense (negative, infinite).
qreal extentOf(const QTextImageFormat &format, QTextFormat::Property property)
{
    const qreal value = format.hasProperty(property) ? format.doubleProperty(property) : 0;
    return std::isfinite(value) && value > 0 ? value : 0;
}

std::shared_ptr<TextAttachment> attachmentOf(const QTextImageFormat &format)
{
    auto attachment = std::make_shared<TextAttachment>();
    attachment->url = QUrl(format.name());
    const qreal width = extentOf(format, QTextFormat::ImageWidth);
    const qreal height = extentOf(format, QTextFormat::ImageHeight);
    if (width > 0 || height > 0) {
        // Until the picture arrives its place is drawn at this size: a huge one would cost gigabytes.
        const qreal scale = std::min<qreal>(1, RichText::MaxImageExtent / std::max(width, height));
        attachment->bounds = QSizeF(width * scale, height * scale);
    }
    return attachment;
}

RichText blockText(const QTextBlock &block)
{
    RichText text;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.isValid()) {
            continue;
        }
        const QTextCharFormat format = fragment.charFormat();
        const RichTextAttributes attributes = attributesOf(format);
        if (format.isImageFormat()) {
            // Identical neighbouring images share one fragment; each one gets its own attachment.
            for (qsizetype i = 0; i < fragment.text().size(); ++i) {
                text.append(RichText::fromAttachment(attachmentOf(format.toImageFormat()), attributes));
            }
        } else {
            text.append(fragment.text(), attributes);
        }
    }
    return text;
}

} // namespace

RichText RichText::fromHtml(const QString &html)
{
    // A document of our own per call: QTextDocument is reentrant, not thread-safe. It loads nothing
    // the markup names, so the import never touches a file or the network.
    SelfContainedTextDocument document;
    document.setHtml(html);

    std::vector<RichText> blocks;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        blocks.push_back(blockText(block));
    }
    // Empty blocks at either end are the document's structure, not the post's text.
    auto first = std::find_if(blocks.begin(), blocks.end(), [](const RichText &text) { return !text.isEmpty(); });
    auto last = std::find_if(blocks.rbegin(), std::make_reverse_iterator(first), [](const RichText &text) {
                    return !text.isEmpty();
                }).base();
    RichText result;
    for (auto it = first; it != last; ++it) {
        if (it != first) {
            result.append(QStringLiteral("\n"));
        }
        result.append(*it);
    }
    return result;
}
