#pragma once

#include "Clock.h"
#include "OverlaySurface.h"

#include <QList>
#include <QRegion>

#include <functional>
#include <optional>

class RainDropViewController;

// The drops as a surface that paints them itself shows them: each picture at its clock position,
// its hover background and the animated images' frames due now, less the cut-out around the
// cursor; as the scene-graph view draws them on X11.
class DropScene : public OverlayScene
{
public:
    using DropList = std::function<const QList<RainDropViewController *> &()>;

    // `height`: the overlay's height, to turn the drops' y-up frames into window coordinates;
    // `mask`: where drops may show (window coordinates), none for everywhere.
    DropScene(Clock &clock, DropList drops, std::function<qreal()> height,
              std::function<std::optional<QRegion>()> mask);

    QList<QRect> sceneAreas() const override;
    void paintScene(QPainter &painter) const override;

private:
    Clock &m_clock;
    DropList m_drops;
    std::function<qreal()> m_height;
    std::function<std::optional<QRegion>()> m_mask;
};
