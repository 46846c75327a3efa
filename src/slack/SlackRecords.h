#pragma once

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <optional>

// The small values the Slack Web API client reads and the workspace cache keeps. Each converts to
// and from the cache file's JSON object; a stored object missing a required key gives none.

// Who a token belongs to (auth.test); never stored.
struct SlackIdentity
{
    QString teamId;
    QString teamName;
    QString userId;
    std::optional<QString> userName;
    std::optional<QUrl> url;

    bool operator==(const SlackIdentity &) const = default;
};

struct SlackCachedUser
{
    QString id;
    QString name;
    std::optional<QString> realName;
    std::optional<QString> displayName;
    std::optional<QUrl> avatarURL;

    QJsonObject toJson() const;
    static std::optional<SlackCachedUser> fromJson(const QJsonObject &json);
    bool operator==(const SlackCachedUser &) const = default;
};

struct SlackCachedEmoji
{
    QString name;
    QUrl url;

    QJsonObject toJson() const;
    static std::optional<SlackCachedEmoji> fromJson(const QJsonObject &json);
    bool operator==(const SlackCachedEmoji &) const = default;
};

struct SlackChannel
{
    QString id;
    QString name;
    bool isPrivate = false;
    bool isMember = true;

    QJsonObject toJson() const;
    static std::optional<SlackChannel> fromJson(const QJsonObject &json);
    bool operator==(const SlackChannel &) const = default;
};

struct SlackUserGroup
{
    QString id;
    QString name;
    std::optional<QString> handle;

    QJsonObject toJson() const;
    static std::optional<SlackUserGroup> fromJson(const QJsonObject &json);
    bool operator==(const SlackUserGroup &) const = default;
};
