#pragma once

#include <QImage>
#include <QList>

#include <memory>

// A decoded image with all its frames; a still image has one frame. Immutable once made, so one
// decode serves every drop that shows it, on any thread.
class AnimatedImage
{
public:
    AnimatedImage(QList<QImage> frames, QList<int> delaysMs);
    static std::shared_ptr<const AnimatedImage> still(const QImage &image);

    bool isAnimated() const { return m_frames.size() > 1; }
    int frameCount() const { return static_cast<int>(m_frames.size()); }
    const QImage &frame(int index) const { return m_frames.at(index); }
    const QImage &firstFrame() const { return m_frames.front(); }
    QSize size() const { return m_frames.front().size(); }
    // One loop, in milliseconds; 0 for a still image.
    int loopDurationMs() const { return m_loopDurationMs; }
    // The frame shown `elapsedMs` after the animation started, looping forever.
    int frameIndexAt(qint64 elapsedMs) const;

private:
    QList<QImage> m_frames; // never empty
    QList<int> m_delaysMs;  // per frame, at least 10 ms
    int m_loopDurationMs = 0;
};
