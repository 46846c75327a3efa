#pragma once

#include "AnimatedImage.h"
#include "DropAppearance.h"
#include "RichText.h"

#include <QImage>
#include <QRectF>

#include <memory>
#include <vector>

class Status;

// Turns a status into what a drop shows: its one-line text, its measured layout and one image with
// text, shadow, avatar and still inline images. Animated inline images are left as spots that the
// overlay draws frame by frame. Pure and thread-safe: no settings store, no network.
namespace DropRenderer {

// The text of a drop: the content warning unless warnings are ignored, on one line, without
// colours and links, cut to the length limit (not for notices), in the drop's font and colour; runs
// in italics keep their slant.
RichText textForStatus(const Status &status, const DropAppearance &appearance);

struct AnimatedSpot
{
    QRectF rect; // where the frames are drawn, in the drop's coordinates (y down)
    std::shared_ptr<const AnimatedImage> animation;
};

struct Layout
{
    QSizeF size;       // the drop's frame
    QRectF textRect;   // the text field
    QRectF avatarRect; // empty without avatar
    std::vector<AnimatedSpot> animated;
};

// Measures `text` as the drop will show it. `withAvatar`: the author has an avatar and avatars are on.
// `avatarAnimation`: the avatar's frames, played over its square when it is animated and
// `animateGif` is on.
Layout layout(const RichText &text, const DropAppearance &appearance, bool withAvatar,
              const std::shared_ptr<const AnimatedImage> &avatarAnimation = {});

// No drop drawn with `appearance` is lower than this, whatever its text: the overlay looks for room
// with it before it spends a render on a drop.
qreal minimumHeight(const DropAppearance &appearance, bool withAvatar);

struct Picture
{
    QImage image;   // device pixels, with a margin around the frame for the shadow
    QPointF origin; // where the frame's top-left corner is in the image, in logical pixels
    Layout layout;
};

// Draws the drop. `avatar` may be null (not loaded yet, or failed: an empty square); an animated
// avatar (see `layout`) is left to the overlay like animated inline images.
Picture render(const RichText &text, const DropAppearance &appearance, bool withAvatar, const QImage &avatar,
               qreal devicePixelRatio, const std::shared_ptr<const AnimatedImage> &avatarAnimation = {});

// The text as the text field displays it: images replaced by placeholders (animating) or scaled to
// the line (not animating), at `devicePixelRatio` pixels per unit.
RichText displayedText(const RichText &text, const DropAppearance &appearance, qreal devicePixelRatio = 1.0);

} // namespace DropRenderer
