#include "SlackRecords.h"

QJsonObject SlackCachedUser::toJson() const { return {}; }
std::optional<SlackCachedUser> SlackCachedUser::fromJson(const QJsonObject &) { return std::nullopt; }
QJsonObject SlackCachedEmoji::toJson() const { return {}; }
std::optional<SlackCachedEmoji> SlackCachedEmoji::fromJson(const QJsonObject &) { return std::nullopt; }
QJsonObject SlackChannel::toJson() const { return {}; }
std::optional<SlackChannel> SlackChannel::fromJson(const QJsonObject &) { return std::nullopt; }
QJsonObject SlackUserGroup::toJson() const { return {}; }
std::optional<SlackUserGroup> SlackUserGroup::fromJson(const QJsonObject &) { return std::nullopt; }
