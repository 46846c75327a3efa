#pragma once

#include "AnimatedImage.h"
#include "Clock.h"

#include <QUrl>
#include <QWidget>

#include <memory>

class ImageStore;

// Shows one image loaded from a URL (an avatar), scaled into the view with its aspect ratio kept.
// An animated image plays while `animates` is on and the view is visible; otherwise its first frame
// stands still. Until the image arrives, or when it cannot be loaded, the view stays empty. Owned by
// its parent widget; main thread.
class WebImageView : public QWidget
{
    Q_OBJECT
public:
    // `clock` paces the animation.
    explicit WebImageView(ImageStore &images, Clock &clock = Clock::system(), QWidget *parent = nullptr);
    ~WebImageView() override;

    // Forgets the current image and loads `url`; an answer for an earlier URL is ignored.
    void setImageURL(const QUrl &url);
    QUrl imageURL() const { return m_url; }
    bool didLoadedImage() const { return m_didLoadedImage; }

    bool animates() const { return m_animates; }
    void setAnimates(bool animates);

    // The image shown now (the current frame when it animates); null while there is none.
    QImage currentImage() const;

    QSize sizeHint() const override;

Q_SIGNALS:
    void imageViewDidLoadedImage(WebImageView *view);
    void imageViewDidFailedToLoad(WebImageView *view);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int currentFrame() const;
    void updateTimer();

    ImageStore &m_images;
    Clock &m_clock;
    QUrl m_url;
    quint64 m_request = 0; // which setImageURL the next answer must belong to
    std::shared_ptr<const AnimatedImage> m_image;
    bool m_didLoadedImage = false;
    bool m_animates = true;
    Clock::Duration m_animationStart{0};
    std::unique_ptr<ClockTimer> m_frameTimer;
    int m_shownFrame = -1;
};
