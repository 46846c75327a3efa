#include "AnimatedImage.h"

#include <algorithm>
#include <utility>

namespace {

// Browsers show GIF frames with a 0 or near-0 delay for 100 ms; many emoji rely on that, and
// honouring the literal value would spin them at the frame rate.
constexpr int MinimumDelayMs = 10;
constexpr int DefaultDelayMs = 100;

} // namespace

AnimatedImage::AnimatedImage(QList<QImage> frames, QList<int> delaysMs)
    : m_frames(std::move(frames)), m_delaysMs(std::move(delaysMs))
{
    Q_ASSERT(!m_frames.isEmpty());
    if (m_frames.isEmpty()) {
        m_frames.append(QImage()); // keeps firstFrame() and size() defined
    }
    m_delaysMs.resize(m_frames.size(), DefaultDelayMs);
    for (int &delay : m_delaysMs) {
        if (delay < MinimumDelayMs) {
            delay = DefaultDelayMs;
        }
    }
    if (isAnimated()) {
        for (const int delay : std::as_const(m_delaysMs)) {
            m_loopDurationMs += delay;
        }
    }
}

std::shared_ptr<const AnimatedImage> AnimatedImage::still(const QImage &image)
{
    return std::make_shared<const AnimatedImage>(QList<QImage>{image}, QList<int>{0});
}

int AnimatedImage::frameIndexAt(qint64 elapsedMs) const
{
    if (m_loopDurationMs <= 0) {
        return 0;
    }
    qint64 position = std::max<qint64>(elapsedMs, 0) % m_loopDurationMs;
    for (int i = 0; i < frameCount(); ++i) {
        if (position < m_delaysMs.at(i)) {
            return i;
        }
        position -= m_delaysMs.at(i);
    }
    return frameCount() - 1;
}
