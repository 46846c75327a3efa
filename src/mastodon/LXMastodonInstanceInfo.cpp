#include "LXMastodonInstanceInfo.h"

#include <QJsonValue>

namespace {

QUrl announcedStreamingURL(const QJsonObject &json)
{
    const QJsonValue second = json.value(QLatin1String("configuration"))
                                  .toObject()
                                  .value(QLatin1String("urls"))
                                  .toObject()
                                  .value(QLatin1String("streaming"));
    const QJsonValue first = json.value(QLatin1String("urls")).toObject().value(QLatin1String("streaming_api"));
    const QString text = second.isString() ? second.toString() : first.toString();
    return text.isEmpty() ? QUrl() : QUrl(text, QUrl::StrictMode);
}

} // namespace

LXMastodonInstanceInfo::LXMastodonInstanceInfo(const QJsonObject &json)
    : m_software(softwareForVersion(json.value(QLatin1String("version")).toString()))
    , m_streamingURL(announcedStreamingURL(json))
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
