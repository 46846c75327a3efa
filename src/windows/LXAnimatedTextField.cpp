#include "LXAnimatedTextField.h"

#include "ColourEmoji.h"
#include "ImageStore.h"
#include "SelfContainedTextDocument.h"

#include <QAbstractTextDocumentLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QtMath>

#include <chrono>
#include <cmath>

using namespace std::chrono_literals;

namespace {
// Frames are checked at about 30 per second; shorter GIF delays are rare and hardly visible.
constexpr auto FrameCheckInterval = 33ms;
} // namespace

LXAnimatedTextField::LXAnimatedTextField(ImageStore &images, Clock &clock, QWidget *parent)
    : QWidget(parent)
    , m_images(images)
    , m_clock(clock)
    , m_document(std::make_unique<SelfContainedTextDocument>())
    , m_animationStart(clock.now())
    , m_frameTimer(clock.createTimer())
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setMouseTracking(true);
    m_frameTimer->setCallback([this] {
        for (std::size_t i = 0; i < m_overlays.size(); ++i) {
            if (frameOf(m_overlays[i]) != m_shownFrames[i]) {
                update();
                return;
            }
        }
    });
    rebuildDocument();
}

LXAnimatedTextField::~LXAnimatedTextField() = default;

qreal LXAnimatedTextField::imageHeight() const
{
    if (m_maxGifHeight > 0) {
        return m_maxGifHeight;
    }
    const QFont f = font();
    return f.pointSizeF() > 0 ? f.pointSizeF() : f.pixelSize();
}

void LXAnimatedTextField::setAttributedStringValue(const RichText &text)
{
    setAttributedStringValueWithMaxImageHeight(text, imageHeight());
}

void LXAnimatedTextField::setAttributedStringValueWithMaxImageHeight(const RichText &text, qreal height)
{
    m_original = text;
    m_appliedImageHeight = height;
    rebuildDocument();
    fetchMissingImages();
}

void LXAnimatedTextField::setAnimates(bool animates)
{
    if (m_animates == animates) {
        return;
    }
    m_animates = animates;
    m_animationStart = m_clock.now();
    rebuildDocument();
}

void LXAnimatedTextField::setPreferredTextWidth(int width)
{
    m_preferredTextWidth = width;
    updateGeometry();
}

void LXAnimatedTextField::rebuildDocument()
{
    m_displayed = m_original;
    if (m_animates) {
        m_displayed.replaceImagesWithPlaceholdersWithHeight(m_appliedImageHeight);
    } else {
        m_displayed.resizeImagesWithHeight(m_appliedImageHeight, devicePixelRatioF());
    }
    ColourEmoji::applyTo(m_displayed, font());

    m_overlays.clear();
    m_document = std::make_unique<SelfContainedTextDocument>();
    m_laidOutWidth = -1;
    QTextDocument &document = *m_document;
    document.setDocumentMargin(0);
    document.setDefaultFont(font());
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document.setDefaultTextOption(option);

    const QColor labelColor = palette().color(QPalette::WindowText);
    const qreal fallbackSide = m_appliedImageHeight > 0 ? m_appliedImageHeight : QFontMetricsF(font()).ascent();
    QTextCursor cursor(&document);
    int imageNumber = 0;
    for (const RichText::Run &run : m_displayed.runs()) {
        const RichTextAttributes &attributes = run.attributes;
        QTextCharFormat format;
        format.setFont(attributes.font.value_or(font()));
        format.setForeground(attributes.foregroundColor.value_or(labelColor));
        if (attributes.link.isValid()) {
            format.setAnchor(true);
            format.setAnchorHref(attributes.link.toString());
            format.setFontUnderline(true);
        }
        if (!attributes.attachment) {
            cursor.insertText(m_displayed.string().mid(run.start, run.length), format);
            continue;
        }
        const TextAttachment &attachment = *attributes.attachment;
        const QImage image = attachment.tryGetImage();
        QSizeF size = attachment.bounds;
        if (size.isEmpty()) {
            size = image.isNull() ? QSizeF(fallbackSide, fallbackSide) : QSizeF(image.size());
        }
        for (int i = 0; i < run.length; ++i) {
            // An image that has not arrived keeps its place empty rather than showing a broken icon.
            QImage shown = image;
            if (shown.isNull()) {
                shown = QImage(qMax(1, qRound(size.width())), qMax(1, qRound(size.height())),
                               QImage::Format_ARGB32_Premultiplied);
                shown.fill(Qt::transparent);
            }
            const QString name = QStringLiteral("quillfen-inline:%1").arg(imageNumber++);
            document.addResource(QTextDocument::ImageResource, QUrl(name), shown);
            QTextImageFormat imageFormat;
            imageFormat.merge(format);
            imageFormat.setName(name);
            imageFormat.setWidth(size.width());
            imageFormat.setHeight(size.height());
            imageFormat.setVerticalAlignment(QTextCharFormat::AlignBaseline);
            if (attributes.placeholderOriginalImage) {
                m_overlays.push_back({cursor.position(), attributes.placeholderOriginalImage, size});
            }
            cursor.insertImage(imageFormat);
        }
    }
    m_shownFrames.assign(m_overlays.size(), -1);
    updateTimer();
    updateGeometry();
    update();
}

void LXAnimatedTextField::fetchMissingImages()
{
    // Images already in memory answer at once; the text is then laid out again only once.
    m_collectingArrivals = true;
    m_arrivedWhileCollecting = false;
    const QPointer<LXAnimatedTextField> self(this);
    const int side = qCeil(m_appliedImageHeight * devicePixelRatioF());
    for (const RichText::Run &run : m_original.runs()) {
        const std::shared_ptr<TextAttachment> attachment = run.attributes.attachment;
        if (!attachment || !attachment->tryGetImage().isNull() || !attachment->url.isValid()) {
            continue;
        }
        m_images.fetch(attachment->url, QSize(side, side), this,
                       [self, attachment](const std::shared_ptr<const AnimatedImage> &image) {
                           if (!image || !self) {
                               return; // a broken image keeps its empty place
                           }
                           // Shared with every copy of the text, which all gain from the arrival.
                           attachment->image = image->firstFrame();
                           if (image->isAnimated()) {
                               attachment->animation = image;
                           }
                           if (self->m_collectingArrivals) {
                               self->m_arrivedWhileCollecting = true;
                           } else {
                               self->rebuildDocument();
                           }
                       });
    }
    m_collectingArrivals = false;
    if (m_arrivedWhileCollecting) {
        rebuildDocument();
    }
}

void LXAnimatedTextField::layoutForWidth(qreal width) const
{
    if (width == m_laidOutWidth) {
        return;
    }
    m_laidOutWidth = width;
    m_document->setTextWidth(width);
}

int LXAnimatedTextField::heightForWidth(int width) const
{
    layoutForWidth(width);
    return static_cast<int>(std::ceil(m_document->documentLayout()->documentSize().height()));
}

QSize LXAnimatedTextField::sizeHint() const
{
    // As wide as the longest line when wrapped at the preferred width, and as high as that needs.
    layoutForWidth(m_preferredTextWidth);
    const int width = qMax(1, static_cast<int>(std::ceil(m_document->idealWidth())));
    return {width, heightForWidth(width)};
}

QSize LXAnimatedTextField::minimumSizeHint() const
{
    // Narrower is fine (the text wraps further); the height then comes from heightForWidth, so the
    // minimum must not claim the height of the narrowest layout for every width.
    const QSize hint = sizeHint();
    return {qMin(hint.width(), 40), hint.height()};
}

QRectF LXAnimatedTextField::overlayRect(const Overlay &overlay) const
{
    const QTextBlock block = m_document->findBlock(overlay.position);
    const QTextLayout *layout = block.layout();
    if (layout == nullptr || layout->lineCount() == 0) {
        return {};
    }
    const int inBlock = overlay.position - block.position();
    const QTextLine line = layout->lineForTextPosition(inBlock);
    if (!line.isValid()) {
        return {};
    }
    const QPointF origin = m_document->documentLayout()->blockBoundingRect(block).topLeft();
    // The placeholder stands on the baseline; the image covers exactly its box.
    return {origin.x() + line.cursorToX(inBlock), origin.y() + line.y() + line.ascent() - overlay.size.height(),
            overlay.size.width(), overlay.size.height()};
}

std::shared_ptr<const AnimatedImage> LXAnimatedTextField::animationOf(const Overlay &overlay) const
{
    return overlay.original->animation;
}

int LXAnimatedTextField::frameOf(const Overlay &overlay) const
{
    const std::shared_ptr<const AnimatedImage> animation = animationOf(overlay);
    if (!animation || !animation->isAnimated()) {
        return 0;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now() - m_animationStart);
    return animation->frameIndexAt(elapsed.count());
}

QList<QRectF> LXAnimatedTextField::gifImageRects() const
{
    QList<QRectF> rects;
    if (!m_animates || !isVisible()) {
        return rects;
    }
    layoutForWidth(width());
    for (const Overlay &overlay : m_overlays) {
        const QRectF rect = overlayRect(overlay);
        if (!rect.isEmpty()) {
            rects.append(rect);
        }
    }
    return rects;
}

void LXAnimatedTextField::updateTimer()
{
    bool animated = false;
    for (const Overlay &overlay : m_overlays) {
        const std::shared_ptr<const AnimatedImage> animation = animationOf(overlay);
        animated = animated || (animation && animation->isAnimated());
    }
    if (animated && m_animates && isVisible()) {
        if (!m_frameTimer->isActive()) {
            m_frameTimer->start(FrameCheckInterval);
        }
    } else {
        m_frameTimer->stop();
    }
}

void LXAnimatedTextField::paintEvent(QPaintEvent * /*event*/)
{
    layoutForWidth(width());
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    context.palette.setColor(QPalette::Text, palette().color(QPalette::WindowText));
    m_document->documentLayout()->draw(&painter, context);
    for (std::size_t i = 0; i < m_overlays.size(); ++i) {
        const Overlay &overlay = m_overlays[i];
        const int frame = frameOf(overlay);
        m_shownFrames[i] = frame;
        const std::shared_ptr<const AnimatedImage> animation = animationOf(overlay);
        const QImage image = animation ? animation->frame(frame) : overlay.original->tryGetImage();
        const QRectF rect = overlayRect(overlay);
        if (image.isNull() || rect.isEmpty()) {
            continue;
        }
        // Scaled to the placeholder's height at most, and drawn from its top.
        const qreal scale = std::min(1.0, rect.height() / image.height());
        const QRectF target(rect.x(), rect.y(), std::min(rect.width(), image.width() * scale),
                            std::min(rect.height(), image.height() * scale));
        painter.drawImage(target, image);
    }
}

void LXAnimatedTextField::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    update();
}

void LXAnimatedTextField::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) {
        rebuildDocument();
    }
}

void LXAnimatedTextField::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateTimer();
}

void LXAnimatedTextField::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    updateTimer();
}

QUrl LXAnimatedTextField::linkAt(const QPointF &position) const
{
    layoutForWidth(width());
    const QString href = m_document->documentLayout()->anchorAt(position);
    return href.isEmpty() ? QUrl() : QUrl(href);
}

void LXAnimatedTextField::mouseMoveEvent(QMouseEvent *event)
{
    if (linkAt(event->position()).isValid()) {
        setCursor(Qt::PointingHandCursor);
    } else {
        unsetCursor();
    }
    QWidget::mouseMoveEvent(event);
}

void LXAnimatedTextField::mousePressEvent(QMouseEvent *event)
{
    m_pressedLink = event->button() == Qt::LeftButton ? linkAt(event->position()) : QUrl();
    QWidget::mousePressEvent(event);
}

void LXAnimatedTextField::mouseReleaseEvent(QMouseEvent *event)
{
    const QUrl link = event->button() == Qt::LeftButton ? linkAt(event->position()) : QUrl();
    if (link.isValid() && link == m_pressedLink) {
        Q_EMIT linkActivated(link);
    }
    m_pressedLink.clear();
    QWidget::mouseReleaseEvent(event);
}
