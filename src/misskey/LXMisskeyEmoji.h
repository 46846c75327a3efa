#pragma once

#include <QJsonObject>
#include <QString>
#include <QUrl>

// One custom emoji of a Misskey server: the name written between colons in text and where its
// picture is. A plain value.
class LXMisskeyEmoji
{
public:
    LXMisskeyEmoji() = default;
    LXMisskeyEmoji(QString name, QUrl URL) : m_name(std::move(name)), m_URL(std::move(URL)) {}
    // Reads "name" and "url"; missing members stay empty.
    explicit LXMisskeyEmoji(const QJsonObject &json);

    QString name() const { return m_name; }
    QUrl URL() const { return m_URL; }

    bool operator==(const LXMisskeyEmoji &) const = default;

private:
    QString m_name;
    QUrl m_URL;
};
