#pragma once

#include "Clock.h"
#include "RichText.h"

#include <QList>
#include <QRectF>
#include <QWidget>

#include <memory>
#include <vector>

class ImageStore;
class QTextDocument;

// Shows rich text (fonts, colours and links of its runs, inline images) wrapped to the widget's
// width, as the detail popover needs for names and whole posts. Inline images are fetched through
// the image store when they have not arrived yet. While `animates` is on, every image becomes an
// empty placeholder in the text and the full image is drawn over it, playing when it is animated;
// otherwise images are scaled down to the line. Owned by its parent widget; main thread.
class LXAnimatedTextField : public QWidget
{
    Q_OBJECT
public:
    // `clock` paces the animations.
    explicit LXAnimatedTextField(ImageStore &images, Clock &clock = Clock::system(), QWidget *parent = nullptr);
    ~LXAnimatedTextField() override;

    // The text exactly as it was set.
    RichText attributedStringValue() const { return m_original; }
    // Images get the height `maxGifHeight`, or the point size of the widget's font when that is 0.
    void setAttributedStringValue(const RichText &text);
    void setAttributedStringValueWithMaxImageHeight(const RichText &text, qreal height);
    // The text as laid out: images replaced by placeholders or scaled.
    const RichText &displayedAttributedString() const { return m_displayed; }

    bool animates() const { return m_animates; }
    // Re-applies the text with the new setting.
    void setAnimates(bool animates);
    qreal maxGifHeight() const { return m_maxGifHeight; }
    void setMaxGifHeight(qreal height) { m_maxGifHeight = height; }

    // The width the text wraps at when the layout leaves the choice to the field.
    int preferredTextWidth() const { return m_preferredTextWidth; }
    void setPreferredTextWidth(int width);

    // Where full images are drawn over their placeholders, in widget coordinates (empty while not
    // animating or not shown).
    QList<QRectF> gifImageRects() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

Q_SIGNALS:
    // A link in the text was clicked.
    void linkActivated(const QUrl &url);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    // A full image drawn over its placeholder at a position of the document.
    struct Overlay
    {
        int position = 0;
        std::shared_ptr<TextAttachment> original;
        QSizeF size;
    };

    qreal imageHeight() const;
    void rebuildDocument();
    void fetchMissingImages();
    // Lays the document out for `width` (the laid-out width is cached).
    void layoutForWidth(qreal width) const;
    QRectF overlayRect(const Overlay &overlay) const;
    std::shared_ptr<const AnimatedImage> animationOf(const Overlay &overlay) const;
    int frameOf(const Overlay &overlay) const;
    void updateTimer();
    QUrl linkAt(const QPointF &position) const;

    ImageStore &m_images;
    Clock &m_clock;
    RichText m_original;
    RichText m_displayed;
    qreal m_appliedImageHeight = 0; // the height of the last setAttributedStringValue…
    bool m_animates = true;
    qreal m_maxGifHeight = 0;
    int m_preferredTextWidth = 360;
    std::unique_ptr<QTextDocument> m_document;
    mutable qreal m_laidOutWidth = -1;
    std::vector<Overlay> m_overlays;
    std::vector<int> m_shownFrames;
    Clock::Duration m_animationStart{0};
    std::unique_ptr<ClockTimer> m_frameTimer;
    QUrl m_pressedLink;
    bool m_collectingArrivals = false;
    bool m_arrivedWhileCollecting = false;
};
