#pragma once

#include <QColor>
#include <QFont>

class SettingManager;

// The appearance settings a drop is drawn with, read once on the main thread so a drop can be
// built anywhere without touching the settings store.
struct DropAppearance
{
    QFont font;          // the drawing font: the chosen family, bold, sized in pixels
    qreal fontSize = 36; // the chosen size; also the avatar's side and the inline-image height
    QColor textColor = Qt::white;
    QColor shadowColor = Qt::black;
    QColor hoverBackgroundColor = Qt::white;
    float opacity = 1.0f;
    bool showShadow = true;
    bool animateGif = true;
    bool showProfileImage = true;
    bool removeLinks = false;
    bool truncateStatus = true;
    qint64 truncateStatusLength = 50;
    bool ignoreContentWarnings = false;

    static DropAppearance fromSettings(const SettingManager &settings);

    // Whether a drop drawn with `other` would get the same picture: everything but the opacity and
    // the hover colour, which are applied on top of the picture.
    bool drawsLike(const DropAppearance &other) const;
};
