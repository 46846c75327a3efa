#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

// An inline image in rich text; it stands on one U+FFFC character.
struct TextAttachment
{
    QUrl url;      // where the image comes from (custom emoji, inline images)
    QImage image;  // the decoded first frame; null until it has arrived
    QSizeF bounds; // size to draw at, in points; empty = the image's own size
};

// Formatting of a stretch of rich text. Unset members mean "inherit the drawing default".
struct RichTextAttributes
{
    std::optional<QFont> font;
    std::optional<QColor> foregroundColor;
    std::optional<QColor> strokeColor;
    std::optional<qreal> strokeWidth;
    QUrl link;
    std::shared_ptr<TextAttachment> attachment;
    // The image an attachment stood for before it was replaced by a placeholder.
    std::shared_ptr<TextAttachment> placeholderOriginalImage;

    bool isEmpty() const;
    // Members set in `other` replace ours.
    void merge(const RichTextAttributes &other);
    bool operator==(const RichTextAttributes &other) const;
};

// The attributed string of the whole program: UTF-16 text plus attribute runs that cover it
// exactly. Indices and lengths are in UTF-16 code units. Value type, cheap to copy.
class RichText
{
public:
    static constexpr char16_t AttachmentCharacter = u'\uFFFC';

    struct Run
    {
        int start = 0;
        int length = 0;
        RichTextAttributes attributes;
    };

    RichText() = default;
    explicit RichText(const QString &text, const RichTextAttributes &attributes = {});
    // One attachment character carrying `attachment`.
    static RichText fromAttachment(std::shared_ptr<TextAttachment> attachment, const RichTextAttributes &base = {});

    const QString &string() const { return m_text; }
    int length() const { return static_cast<int>(m_text.size()); }
    bool isEmpty() const { return m_text.isEmpty(); }

    void append(const RichText &other);
    void append(const QString &text, const RichTextAttributes &attributes = {});

    // The attributes at `index` (0 <= index < length()).
    RichTextAttributes attributesAt(int index) const;
    // The runs in order; adjacent runs always differ.
    std::vector<Run> runs() const;

    // Replaces the attributes of [start, start + length).
    void setAttributes(int start, int length, const RichTextAttributes &attributes);
    // Merges `attributes` into every run of [start, start + length).
    void addAttributes(int start, int length, const RichTextAttributes &attributes);
    // Replaces [start, start + length) with `replacement`.
    void replace(int start, int length, const RichText &replacement);
    RichText mid(int start, int length) const;

    bool operator==(const RichText &other) const;

private:
    struct Span
    {
        int length = 0;
        RichTextAttributes attributes;
    };

    // Splits so that a span boundary falls at `index`; returns the index of the span starting there.
    std::size_t splitAt(int index);
    void coalesce();
    void clampRange(int &start, int &length) const;

    QString m_text;
    std::vector<Span> m_spans; // lengths add up to m_text.size(); no empty spans
};
