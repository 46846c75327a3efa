#pragma once

#include <QJsonObject>

// What "/api/v1/instance" tells about the server software. A plain value.
class LXMastodonInstanceInfo
{
public:
    // The values of `software`, also stored with each account.
    enum Software : unsigned
    {
        Mastodon = 0,
        Pleroma = 1,
        Akkoma = 2,
        Hometown = 3,
    };

    LXMastodonInstanceInfo() = default;
    // Tells the software apart by the "version" text.
    explicit LXMastodonInstanceInfo(const QJsonObject &json);

    unsigned software() const { return m_software; }

    // The software named in a "version" text; the checks run in a fixed order and are case sensitive.
    static unsigned softwareForVersion(const QString &version);

private:
    unsigned m_software = Mastodon;
};
