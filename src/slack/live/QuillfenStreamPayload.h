#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <variant>

// What the relay server publishes on the real-time connection: small JSON objects, read by hand.
// Each reader fails (nothing) when a required member is missing or of the wrong type.

// A forwarded message of some provider; its provider's own members sit under the provider's name.
struct QuillfenStreamMessage
{
    QString provider;         // never empty
    QString text;             // empty when absent or not a text
    QJsonObject providerData; // empty when absent or not an object

    static std::optional<QuillfenStreamMessage> fromJson(const QJsonObject &json);
};

// A change the server made on its own.
struct QuillfenStreamEvent
{
    enum Kind
    {
        slackMembershipRemoved, // teamId, channelId
        linkageRemoved,         // linkageId
        sessionRemoved,
        slackMessageDeleted, // teamId, channelId, ts: a message forwarded earlier was deleted
    };
    Kind kind = sessionRemoved;
    QString teamId;
    QString channelId;
    QString ts;
    qint64 linkageId = 0;

    static std::optional<QuillfenStreamEvent> fromJson(const QJsonObject &json);
};

// A message or an event, by the member "type".
struct QuillfenStreamPayload
{
    std::variant<QuillfenStreamMessage, QuillfenStreamEvent> value;

    const QuillfenStreamMessage *message() const { return std::get_if<QuillfenStreamMessage>(&value); }
    const QuillfenStreamEvent *event() const { return std::get_if<QuillfenStreamEvent>(&value); }

    static std::optional<QuillfenStreamPayload> fromJson(const QJsonObject &json);
    // Nothing when the bytes are not a JSON object or do not make a payload.
    static std::optional<QuillfenStreamPayload> fromData(const QByteArray &data);
    // What kind of thing bytes that fromData() refuses are ("not JSON", "an event that cannot be
    // read", ...), in words of our own: none of the bytes is repeated, so it may be logged.
    static QString problemWith(const QByteArray &data);
};

// Where a Slack message came from, read from the "slack" members of a message whose provider is
// exactly "slack". Name maps keep only members whose value is a text.
struct SlackMessageOrigin
{
    using NameMap = QHash<QString, QString>;

    QString ts;
    QString channelId;
    QString teamId;
    std::optional<QString> userId;
    // "edited": true: the new text of the message of `ts`, forwarded earlier.
    bool edited = false;
    NameMap userNames;
    NameMap channelNames;
    NameMap userGroupNames;

    static std::optional<SlackMessageOrigin> fromMessage(const QuillfenStreamMessage &message);
};
