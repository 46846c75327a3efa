#include "QuillfenStreamPayload.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace {

// A required text that is not empty.
std::optional<QString> nonEmptyText(const QJsonObject &json, const QString &key)
{
    // A missing key gives an undefined value, so absent, null, a number and "" all end in the same
    // refusal.
    const QJsonValue value = json.value(key);
    if (!value.isString() || value.toString().isEmpty()) {
        return std::nullopt;
    }
    return value.toString();
}

SlackMessageOrigin::NameMap nameMap(const QJsonValue &value)
{
    // toObject() gives an empty object for anything else, so a missing map yields no names instead
    // of refusing the message. From {"U1": "Ann", "U2": 5} only U1 is kept.
    SlackMessageOrigin::NameMap names;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.value().isString()) {
            names.insert(it.key(), it.value().toString());
        }
    }
    return names;
}

} // namespace

std::optional<QuillfenStreamMessage> QuillfenStreamMessage::fromJson(const QJsonObject &json)
{
    const std::optional<QString> provider = nonEmptyText(json, QStringLiteral("provider"));
    if (!provider) {
        return std::nullopt;
    }
    QuillfenStreamMessage message;
    message.provider = *provider;
    message.text = json.value(QStringLiteral("text")).toString();
    // The provider's text is itself the key: "slack" reads the member "slack". A missing member
    // does not fail here; for Slack, fromMessage() refuses it later because the IDs are absent.
    message.providerData = json.value(*provider).toObject();
    return message;
}

std::optional<QuillfenStreamEvent> QuillfenStreamEvent::fromJson(const QJsonObject &json)
{
    const QString name = json.value(QStringLiteral("event")).toString();
    QuillfenStreamEvent event;
    if (name == QLatin1String("slack:membership_removed")) {
        const QJsonValue slack = json.value(QStringLiteral("slack"));
        if (!slack.isObject()) {
            return std::nullopt;
        }
        const auto teamId = nonEmptyText(slack.toObject(), QStringLiteral("team_id"));
        const auto channelId = nonEmptyText(slack.toObject(), QStringLiteral("channel_id"));
        if (!teamId || !channelId) {
            return std::nullopt;
        }
        event.kind = slackMembershipRemoved;
        event.teamId = *teamId;
        event.channelId = *channelId;
        return event;
    }
    if (name == QLatin1String("slack:message_deleted")) {
        const QJsonObject slack = json.value(QStringLiteral("slack")).toObject();
        const auto teamId = nonEmptyText(slack, QStringLiteral("team_id"));
        const auto channelId = nonEmptyText(slack, QStringLiteral("channel_id"));
        const auto ts = nonEmptyText(slack, QStringLiteral("ts"));
        if (!teamId || !channelId || !ts) {
            return std::nullopt;
        }
        event.kind = slackMessageDeleted;
        event.teamId = *teamId;
        event.channelId = *channelId;
        event.ts = *ts;
        return event;
    }
    if (name == QLatin1String("linkage_removed")) {
        const QJsonValue id = json.value(QStringLiteral("linkage_id"));
        // Any number, taken as its integer part; one beyond the integer range is no linkage ID.
        if (!id.isDouble() || std::fabs(id.toDouble()) >= 9.2e18) {
            return std::nullopt;
        }
        event.kind = linkageRemoved;
        event.linkageId = id.toInteger(static_cast<qint64>(id.toDouble()));
        return event;
    }
    if (name == QLatin1String("session_removed")) {
        event.kind = sessionRemoved;
        return event;
    }
    return std::nullopt;
}

std::optional<QuillfenStreamPayload> QuillfenStreamPayload::fromJson(const QJsonObject &json)
{
    const QString type = json.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("message")) {
        if (auto message = QuillfenStreamMessage::fromJson(json)) {
            return QuillfenStreamPayload{std::move(*message)};
        }
    } else if (type == QLatin1String("event")) {
        if (auto event = QuillfenStreamEvent::fromJson(json)) {
            return QuillfenStreamPayload{std::move(*event)};
        }
    }
    // Reached for an unknown type and also when the chosen reader refused, so callers cannot tell
    // the two apart; problemWith() can.
    return std::nullopt;
}

std::optional<QuillfenStreamPayload> QuillfenStreamPayload::fromData(const QByteArray &data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    // Valid JSON is not enough: a top-level array such as [1] parses without error but is refused.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    return fromJson(document.object());
}

// Meant for bytes that fromData() has already refused. It looks only at "type" and does not run
// the readers, so a well-formed message would be called unreadable too.
QString QuillfenStreamPayload::problemWith(const QByteArray &data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError) {
        return QStringLiteral("not JSON");
    }
    if (!document.isObject()) {
        return QStringLiteral("not a JSON object");
    }
    const QString type = document.object().value(QStringLiteral("type")).toString();
    if (type == QLatin1String("message")) {
        return QStringLiteral("a message that cannot be read");
    }
    if (type == QLatin1String("event")) {
        return QStringLiteral("an event that cannot be read");
    }
    return QStringLiteral("an object of no known type");
}

std::optional<SlackMessageOrigin> SlackMessageOrigin::fromMessage(const QuillfenStreamMessage &message)
{
    if (message.provider != QLatin1String("slack")) {
        return std::nullopt;
    }
    const QJsonObject &data = message.providerData;
    const auto ts = nonEmptyText(data, QStringLiteral("ts"));
    const auto channelId = nonEmptyText(data, QStringLiteral("channel_id"));
    const auto teamId = nonEmptyText(data, QStringLiteral("team_id"));
    if (!ts || !channelId || !teamId) {
        return std::nullopt;
    }
    SlackMessageOrigin origin;
    origin.ts = *ts;
    origin.channelId = *channelId;
    origin.teamId = *teamId;
    if (const QJsonValue user = data.value(QStringLiteral("user")); user.isString()) {
        origin.userId = user.toString();
    }
    origin.edited = data.value(QStringLiteral("edited")).toBool(false);
    origin.userNames = nameMap(data.value(QStringLiteral("user_names")));
    origin.channelNames = nameMap(data.value(QStringLiteral("channel_names")));
    origin.userGroupNames = nameMap(data.value(QStringLiteral("user_group_names")));
    return origin;
}
