#include "DropAppearance.h"

#include "SettingManager.h"

#include <QGuiApplication>

DropAppearance DropAppearance::fromSettings(const SettingManager &settings)
{
    DropAppearance appearance;
    // Without the chosen family installed the system's family is used, at the chosen size.
    const QFont chosen = settings.font().value_or(SettingManager::defaultFont());
    QFont font = settings.font() ? chosen : QGuiApplication::font();
    appearance.fontSize = chosen.pointSizeF() > 0 ? chosen.pointSizeF() : 36.0;
    // Sizes are logical pixels here, as on screens where a point is a pixel: a 36-point drop is
    // 36 pixels tall whatever the font DPI setting says.
    font.setPixelSize(qMax(1, qRound(appearance.fontSize)));
    font.setWeight(QFont::Bold);
    font.setItalic(chosen.italic());
    appearance.font = font;
    appearance.textColor = settings.textColor();
    appearance.shadowColor = settings.shadowColor();
    appearance.hoverBackgroundColor = settings.hoverBackgroundColor();
    appearance.opacity = settings.opacity();
    appearance.showShadow = settings.showShadow();
    appearance.animateGif = settings.animateGif();
    appearance.showProfileImage = settings.showProfileImage();
    appearance.removeLinks = settings.removeLinks();
    appearance.truncateStatus = settings.truncateStatus();
    appearance.truncateStatusLength = settings.truncateStatusLength();
    appearance.ignoreContentWarnings = settings.ignoreContentWarnings();
    return appearance;
}

bool DropAppearance::drawsLike(const DropAppearance &other) const
{
    return font == other.font && fontSize == other.fontSize && textColor == other.textColor &&
           shadowColor == other.shadowColor && showShadow == other.showShadow && animateGif == other.animateGif &&
           showProfileImage == other.showProfileImage && removeLinks == other.removeLinks &&
           truncateStatus == other.truncateStatus && truncateStatusLength == other.truncateStatusLength &&
           ignoreContentWarnings == other.ignoreContentWarnings;
}
