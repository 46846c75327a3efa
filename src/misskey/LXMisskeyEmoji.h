#pragma once

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>

// One custom emoji of a Misskey server: the name written between colons in text and where its
// picture is. A plain value.
class LXMisskeyEmoji
{
public:
    // Pictures a note or a user carries for its codes, by the code as written ("name" or
    // "name@host").
    using URLMap = QHash<QString, QUrl>;

    LXMisskeyEmoji() = default;
    LXMisskeyEmoji(QString name, QUrl URL) : m_name(std::move(name)), m_URL(std::move(URL)) {}
    // Reads "name" and "url"; missing members stay empty.
    explicit LXMisskeyEmoji(const QJsonObject &json);

    QString name() const { return m_name; }
    QUrl URL() const { return m_URL; }

    bool operator==(const LXMisskeyEmoji &) const = default;

    // The pictures of an "emojis" or "reactionEmojis" member: an object from code to URL text, as
    // servers send them since the emoji list left the note, or an array of {"name", "url"} as older
    // servers did. Anything else, and members without a URL text, give nothing.
    static URLMap urlMap(const QJsonValue &value);

private:
    QString m_name;
    QUrl m_URL;
};
