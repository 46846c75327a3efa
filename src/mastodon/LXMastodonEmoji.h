#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

// One custom emoji of a Mastodon-family server, as a status or account lists it: the short code
// written between colons in text, and where its picture is. A plain value.
class LXMastodonEmoji
{
public:
    LXMastodonEmoji() = default;
    LXMastodonEmoji(QString shortcode, QUrl staticURL, QUrl URL);
    // Reads "shortcode", "static_url" and "url"; missing members stay empty.
    explicit LXMastodonEmoji(const QJsonObject &json);

    // One emoji per object element of a JSON "emojis" array, in order; other elements are skipped.
    static QList<LXMastodonEmoji> listFromJSON(const QJsonArray &array);

    QString shortcode() const { return m_shortcode; }
    QUrl staticURL() const { return m_staticURL; }
    // The picture shown in text; animated when the emoji is.
    QUrl URL() const { return m_URL; }

private:
    QString m_shortcode;
    QUrl m_staticURL;
    QUrl m_URL;
};
