#include "LXMastodonInstanceInfo.h"

#include <QJsonValue>

LXMastodonInstanceInfo::LXMastodonInstanceInfo(const QJsonObject &json)
    : m_software(softwareForVersion(json.value(QLatin1String("version")).toString()))
{}

unsigned LXMastodonInstanceInfo::softwareForVersion(const QString &version)
{
    // Forks keep Mastodon's version number and add their name, so the order of the checks matters.
    if (version.contains(QLatin1String("Pleroma"), Qt::CaseSensitive)) {
        return Pleroma;
    }
    if (version.contains(QLatin1String("Akkoma"), Qt::CaseSensitive)) {
        return Akkoma;
    }
    if (version.contains(QLatin1String("hometown"), Qt::CaseSensitive)) {
        return Hometown;
    }
    return Mastodon;
}
