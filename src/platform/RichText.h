#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

#include "AnimatedImage.h"

// An inline image in rich text; it stands on one U+FFFC character. Shared by every copy of the
// text; only the main thread changes it (when its image arrives).
struct TextAttachment
{
    QUrl url;        // where the image comes from (custom emoji, inline images); may be empty
    QByteArray data; // encoded image bytes, when the attachment was made from them
    QImage image;    // the decoded image (first frame); null until it has arrived
    std::shared_ptr<const AnimatedImage> animation; // all frames, when the image is animated
    QSizeF bounds;                                  // size to draw at; empty = the image's own size

    // The image from `data` when it decodes, else `image`; null when neither gives one.
    QImage tryGetImage() const;
};

// `image` drawn, smoothly and fully opaque, into a new image of exactly `size` (the aspect ratio is
// not kept); null for a null image or an empty size.
QImage resizedImage(const QImage &image, const QSize &size);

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
    // The largest width or height an image may ask for in markup: more than any line of rain
    // needs, small enough that a placeholder of that size costs little memory.
    static constexpr qreal MaxImageExtent = 512;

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
    // A copy whose attachments are copies too, safe to hand to another thread while the main
    // thread fills in arriving images.
    RichText detachedAttachments() const;

    bool operator==(const RichText &other) const;

    // Shaping for one-line display (drops, history). All change the text in place.
    // Every newline character (LF, VT, FF, CR, NEL, LS, PS) becomes one space with its attributes.
    void removeNewLines();
    // Drops foreground and stroke colours.
    void removeColors();
    // Deletes the characters of every linked run.
    void removeLinks();
    // Drops the link attribute; the text stays.
    void removeLinkAttributes();
    // Scales every inline image taller than `height` down to that height (width truncated). The new
    // pictures have `devicePixelRatio` pixels per unit of their bounds, so they stay sharp where
    // they are drawn at that density.
    void resizeImagesWithHeight(qreal height, qreal devicePixelRatio = 1.0);
    // Replaces every inline image by an empty placeholder exactly `height` high, keeping the full
    // image in placeholderOriginalImage so the view can draw (and animate) it there.
    void replaceImagesWithPlaceholdersWithHeight(qreal height);

    // Rich text from HTML: paragraphs and line breaks become newlines, links, bold, italic and
    // colours become attributes, and every img element an attachment with its URL (its image arrives
    // later). Text that is not valid HTML gives whatever the parser makes of it. Any thread.
    static RichText fromHtml(const QString &html);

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
