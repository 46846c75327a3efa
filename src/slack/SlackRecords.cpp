#include "SlackRecords.h"

namespace {

std::optional<QString> optionalText(const QJsonObject &json, const QString &key)
{
    const QJsonValue value = json.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// Stored URLs are absolute text; anything else reads as no URL.
std::optional<QUrl> optionalURL(const QJsonObject &json, const QString &key)
{
    const std::optional<QString> text = optionalText(json, key);
    if (!text)
        return std::nullopt;
    const QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return std::nullopt;
    return url;
}

void insertIfPresent(QJsonObject &json, const QString &key, const std::optional<QString> &text)
{
    if (text)
        json.insert(key, *text);
}

} // namespace

QJsonObject SlackCachedUser::toJson() const
{
    QJsonObject json{{QStringLiteral("id"), id}, {QStringLiteral("name"), name}};
    insertIfPresent(json, QStringLiteral("realName"), realName);
    insertIfPresent(json, QStringLiteral("displayName"), displayName);
    if (avatarURL)
        json.insert(QStringLiteral("avatarURL"), avatarURL->toString(QUrl::FullyEncoded));
    return json;
}

std::optional<SlackCachedUser> SlackCachedUser::fromJson(const QJsonObject &json)
{
    const auto id = optionalText(json, QStringLiteral("id"));
    const auto name = optionalText(json, QStringLiteral("name"));
    if (!id || !name)
        return std::nullopt;
    return SlackCachedUser{*id, *name, optionalText(json, QStringLiteral("realName")),
                           optionalText(json, QStringLiteral("displayName")),
                           optionalURL(json, QStringLiteral("avatarURL"))};
}

QJsonObject SlackCachedEmoji::toJson() const
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("url"), url.toString(QUrl::FullyEncoded)}};
}

std::optional<SlackCachedEmoji> SlackCachedEmoji::fromJson(const QJsonObject &json)
{
    const auto name = optionalText(json, QStringLiteral("name"));
    const auto url = optionalURL(json, QStringLiteral("url"));
    if (!name || !url)
        return std::nullopt;
    return SlackCachedEmoji{*name, *url};
}

QJsonObject SlackChannel::toJson() const
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("name"), name},
            {QStringLiteral("isPrivate"), isPrivate},
            {QStringLiteral("isMember"), isMember}};
}

std::optional<SlackChannel> SlackChannel::fromJson(const QJsonObject &json)
{
    const auto id = optionalText(json, QStringLiteral("id"));
    const auto name = optionalText(json, QStringLiteral("name"));
    const QJsonValue isPrivate = json.value(QStringLiteral("isPrivate"));
    const QJsonValue isMember = json.value(QStringLiteral("isMember"));
    if (!id || !name)
        return std::nullopt;
    return SlackChannel{*id, *name, isPrivate.toBool(false), isMember.toBool(true)};
}

QJsonObject SlackUserGroup::toJson() const
{
    QJsonObject json{{QStringLiteral("id"), id}, {QStringLiteral("name"), name}};
    insertIfPresent(json, QStringLiteral("handle"), handle);
    return json;
}

std::optional<SlackUserGroup> SlackUserGroup::fromJson(const QJsonObject &json)
{
    const auto id = optionalText(json, QStringLiteral("id"));
    const auto name = optionalText(json, QStringLiteral("name"));
    if (!id || !name)
        return std::nullopt;
    return SlackUserGroup{*id, *name, optionalText(json, QStringLiteral("handle"))};
}
