// The shaping operations that turn a post's rich text into something that fits one line of rain.
#include "RichText.h"

#include <QPainter>

#include <algorithm>

namespace {

bool isNewLine(QChar character)
{
    switch (character.unicode()) {
    case u'\n':
    case u'\v':
    case u'\f':
    case u'\r':
    case u'\u0085':
    case u'\u2028':
    case u'\u2029':
        return true;
    default:
        return false;
    }
}

// A scaled dimension truncated as the layout expects, but never 0: a sliver of an image still
// draws, an empty one is a null image.
int truncatedExtent(qreal value)
{
    return std::max(1, static_cast<int>(value));
}

} // namespace

QImage TextAttachment::tryGetImage() const
{
    if (!data.isEmpty()) {
        QImage decoded;
        if (decoded.loadFromData(data)) {
            return decoded;
        }
    }
    return image;
}

QImage resizedImage(const QImage &image, const QSize &size)
{
    if (image.isNull() || size.isEmpty()) {
        return {};
    }
    QImage result(size, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setOpacity(1.0);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(QPoint(0, 0), size), image);
    return result;
}

void RichText::removeNewLines()
{
    // Same length and positions, so every space keeps the attributes of the character it replaces.
    for (QChar &character : m_text) {
        if (isNewLine(character)) {
            character = u' ';
        }
    }
}

void RichText::removeColors()
{
    for (Span &span : m_spans) {
        span.attributes.foregroundColor.reset();
        span.attributes.strokeColor.reset();
    }
    coalesce();
}

void RichText::removeLinks()
{
    QString text;
    text.reserve(m_text.size());
    std::vector<Span> kept;
    int position = 0;
    for (Span &span : m_spans) {
        const int start = position;
        position += span.length;
        if (span.attributes.link.isEmpty()) {
            text.append(QStringView(m_text).mid(start, span.length));
            kept.push_back(std::move(span));
        }
    }
    m_text = std::move(text);
    m_spans = std::move(kept);
    coalesce();
}

void RichText::removeLinkAttributes()
{
    for (Span &span : m_spans) {
        span.attributes.link.clear();
    }
    coalesce();
}

void RichText::resizeImagesWithHeight(qreal height, qreal devicePixelRatio)
{
    if (height < 1) {
        return;
    }
    for (Span &span : m_spans) {
        const std::shared_ptr<TextAttachment> &old = span.attributes.attachment;
        if (!old) {
            continue;
        }
        const QImage image = old->tryGetImage();
        if (image.isNull() || image.height() <= height) {
            continue;
        }
        const int width = truncatedExtent(image.width() * height / image.height());
        // A new attachment: the old one is shared with every other copy of this text.
        auto resized = std::make_shared<TextAttachment>();
        resized->url = old->url;
        resized->animation = old->animation; // the view animates at the new bounds
        const qreal density = std::max<qreal>(1.0, devicePixelRatio);
        resized->image =
            resizedImage(image, QSize(qRound(width * density), qRound(static_cast<int>(height) * density)));
        resized->image.setDevicePixelRatio(density);
        resized->bounds = QSizeF(width, height);
        span.attributes.attachment = std::move(resized);
    }
    coalesce();
}

void RichText::replaceImagesWithPlaceholdersWithHeight(qreal height)
{
    if (height < 1) {
        return;
    }
    for (Span &span : m_spans) {
        const std::shared_ptr<TextAttachment> original = span.attributes.attachment;
        // A run that already stands in for an image keeps its original.
        if (!original || span.attributes.placeholderOriginalImage) {
            continue;
        }
        const QImage image = original->tryGetImage();
        if (image.isNull()) {
            continue;
        }
        const int width =
            image.height() > height ? truncatedExtent(image.width() * height / image.height()) : image.width();
        QImage empty(width, static_cast<int>(height), QImage::Format_ARGB32_Premultiplied);
        empty.fill(Qt::transparent);
        auto placeholder = std::make_shared<TextAttachment>();
        placeholder->image = std::move(empty);
        placeholder->bounds = QSizeF(width, height);
        span.attributes.placeholderOriginalImage = original;
        span.attributes.attachment = std::move(placeholder);
    }
    coalesce();
}
