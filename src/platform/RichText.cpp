#include "RichText.h"

#include <algorithm>

bool RichTextAttributes::isEmpty() const
{
    return !font && !foregroundColor && !strokeColor && !strokeWidth && link.isEmpty() && !attachment &&
           !placeholderOriginalImage;
}

void RichTextAttributes::merge(const RichTextAttributes &other)
{
    if (other.font) {
        font = other.font;
    }
    if (other.foregroundColor) {
        foregroundColor = other.foregroundColor;
    }
    if (other.strokeColor) {
        strokeColor = other.strokeColor;
    }
    if (other.strokeWidth) {
        strokeWidth = other.strokeWidth;
    }
    if (!other.link.isEmpty()) {
        link = other.link;
    }
    if (other.attachment) {
        attachment = other.attachment;
    }
    if (other.placeholderOriginalImage) {
        placeholderOriginalImage = other.placeholderOriginalImage;
    }
}

bool RichTextAttributes::operator==(const RichTextAttributes &other) const
{
    // Attachments compare by identity: two emoji with the same URL are still two images.
    return font == other.font && foregroundColor == other.foregroundColor && strokeColor == other.strokeColor &&
           strokeWidth == other.strokeWidth && link == other.link && attachment == other.attachment &&
           placeholderOriginalImage == other.placeholderOriginalImage;
}

RichText::RichText(const QString &text, const RichTextAttributes &attributes) : m_text(text)
{
    if (!m_text.isEmpty()) {
        m_spans.push_back({length(), attributes});
    }
}

RichText RichText::fromAttachment(std::shared_ptr<TextAttachment> attachment, const RichTextAttributes &base)
{
    RichTextAttributes attributes = base;
    attributes.attachment = std::move(attachment);
    return RichText(QString(QChar(AttachmentCharacter)), attributes);
}

void RichText::append(const RichText &other)
{
    m_text.append(other.m_text);
    m_spans.insert(m_spans.end(), other.m_spans.begin(), other.m_spans.end());
    coalesce();
}

void RichText::append(const QString &text, const RichTextAttributes &attributes)
{
    append(RichText(text, attributes));
}

RichTextAttributes RichText::attributesAt(int index) const
{
    int position = 0;
    for (const Span &span : m_spans) {
        if (index < position + span.length) {
            return span.attributes;
        }
        position += span.length;
    }
    return {};
}

std::vector<RichText::Run> RichText::runs() const
{
    std::vector<Run> result;
    result.reserve(m_spans.size());
    int position = 0;
    for (const Span &span : m_spans) {
        result.push_back({position, span.length, span.attributes});
        position += span.length;
    }
    return result;
}

void RichText::clampRange(int &start, int &length) const
{
    start = std::clamp(start, 0, this->length());
    length = std::clamp(length, 0, this->length() - start);
}

std::size_t RichText::splitAt(int index)
{
    int position = 0;
    for (std::size_t i = 0; i < m_spans.size(); ++i) {
        if (position == index) {
            return i;
        }
        const int end = position + m_spans[i].length;
        if (index < end) {
            Span tail{end - index, m_spans[i].attributes};
            m_spans[i].length = index - position;
            m_spans.insert(m_spans.begin() + static_cast<std::ptrdiff_t>(i) + 1, tail);
            return i + 1;
        }
        position = end;
    }
    return m_spans.size();
}

void RichText::setAttributes(int start, int length, const RichTextAttributes &attributes)
{
    clampRange(start, length);
    if (length == 0) {
        return;
    }
    const std::size_t first = splitAt(start);
    const std::size_t last = splitAt(start + length);
    m_spans.erase(m_spans.begin() + static_cast<std::ptrdiff_t>(first),
                  m_spans.begin() + static_cast<std::ptrdiff_t>(last));
    m_spans.insert(m_spans.begin() + static_cast<std::ptrdiff_t>(first), Span{length, attributes});
    coalesce();
}

void RichText::addAttributes(int start, int length, const RichTextAttributes &attributes)
{
    clampRange(start, length);
    if (length == 0) {
        return;
    }
    const std::size_t first = splitAt(start);
    const std::size_t last = splitAt(start + length);
    for (std::size_t i = first; i < last; ++i) {
        m_spans[i].attributes.merge(attributes);
    }
    coalesce();
}

void RichText::replace(int start, int length, const RichText &replacement)
{
    clampRange(start, length);
    const std::size_t first = splitAt(start);
    const std::size_t last = splitAt(start + length);
    m_spans.erase(m_spans.begin() + static_cast<std::ptrdiff_t>(first),
                  m_spans.begin() + static_cast<std::ptrdiff_t>(last));
    m_spans.insert(m_spans.begin() + static_cast<std::ptrdiff_t>(first), replacement.m_spans.begin(),
                   replacement.m_spans.end());
    m_text.replace(start, length, replacement.m_text);
    coalesce();
}

RichText RichText::mid(int start, int length) const
{
    clampRange(start, length);
    RichText result;
    result.m_text = m_text.mid(start, length);
    int position = 0;
    for (const Span &span : m_spans) {
        const int from = std::max(position, start);
        const int to = std::min(position + span.length, start + length);
        if (from < to) {
            result.m_spans.push_back({to - from, span.attributes});
        }
        position += span.length;
    }
    return result;
}

RichText RichText::detachedAttachments() const
{
    RichText copy = *this;
    for (Span &span : copy.m_spans) {
        if (span.attributes.attachment) {
            span.attributes.attachment = std::make_shared<TextAttachment>(*span.attributes.attachment);
        }
        if (span.attributes.placeholderOriginalImage) {
            span.attributes.placeholderOriginalImage =
                std::make_shared<TextAttachment>(*span.attributes.placeholderOriginalImage);
        }
    }
    return copy;
}

void RichText::coalesce()
{
    std::vector<Span> merged;
    merged.reserve(m_spans.size());
    for (Span &span : m_spans) {
        if (span.length == 0) {
            continue;
        }
        if (!merged.empty() && merged.back().attributes == span.attributes) {
            merged.back().length += span.length;
        } else {
            merged.push_back(std::move(span));
        }
    }
    m_spans = std::move(merged);
}

bool RichText::operator==(const RichText &other) const
{
    if (m_text != other.m_text || m_spans.size() != other.m_spans.size()) {
        return false;
    }
    for (std::size_t i = 0; i < m_spans.size(); ++i) {
        if (m_spans[i].length != other.m_spans[i].length || !(m_spans[i].attributes == other.m_spans[i].attributes)) {
            return false;
        }
    }
    return true;
}
