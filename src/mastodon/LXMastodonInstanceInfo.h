#pragma once

#include <QJsonObject>
#include <QUrl>

// What a server's instance information ("/api/v2/instance", or "/api/v1/instance" before
// Mastodon 4) tells about it: its software and where it serves its streaming API. A plain value.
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
    // Tells the software apart by the "version" text; reads the streaming address from either
    // version's form.
    explicit LXMastodonInstanceInfo(const QJsonObject &json);

    unsigned software() const { return m_software; }
    // The streaming API's base address the server announces ("configuration.urls.streaming" of the
    // second version, "urls.streaming_api" of the first), such as "wss://streaming.example"; empty
    // when it announces none. Large servers stream on a host of their own.
    QUrl streamingURL() const { return m_streamingURL; }

    // The software named in a "version" text; the checks run in a fixed order and are case sensitive.
    static unsigned softwareForVersion(const QString &version);

private:
    unsigned m_software = Mastodon;
    QUrl m_streamingURL;
};
