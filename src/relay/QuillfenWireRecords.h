#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// The JSON records of the relay server's REST interface. Each reader (`fromJson`) fails (nothing)
// when a required member is absent or of the wrong type, or an optional member is present with the
// wrong type; optional members may be absent or null. Integers must be whole JSON numbers.
// The records are kept together: they are small, share their reading rules, and are read only as a
// whole answer.

// A channel the server forwards for a linkage.
struct QuillfenChannelMembership
{
    qint64 linkageId = 0;
    QString teamId;
    QString channelId;
    std::optional<QString> name;
    QString channel; // the server's own name for it; carried, not interpreted

    static std::optional<QuillfenChannelMembership> fromJson(const QJsonObject &json);
    bool operator==(const QuillfenChannelMembership &) const = default;
};

// One wanted channel, sent to the server.
struct QuillfenChannelMembershipPair
{
    qint64 linkageId = 0;
    QString channelId;

    static std::optional<QuillfenChannelMembershipPair> fromJson(const QJsonObject &json);
    QJsonObject toJson() const;
    bool operator==(const QuillfenChannelMembershipPair &) const = default;
};
size_t qHash(const QuillfenChannelMembershipPair &pair, size_t seed = 0) noexcept;

// A wanted channel the server refused.
struct QuillfenChannelMembershipRejection
{
    qint64 linkageId = 0;
    QString channelId;
    QString error; // machine-readable reason
    std::optional<QString> detail;
    std::optional<QString> helpUrl;

    static std::optional<QuillfenChannelMembershipRejection> fromJson(const QJsonObject &json);
    bool operator==(const QuillfenChannelMembershipRejection &) const = default;
};

struct QuillfenChannelMembershipList
{
    QList<QuillfenChannelMembership> memberships;

    static std::optional<QuillfenChannelMembershipList> fromJson(const QJsonObject &json);
    bool operator==(const QuillfenChannelMembershipList &) const = default;
};

// The body of a membership change: the complete set of wanted channels.
struct QuillfenChannelMembershipRequest
{
    QList<QuillfenChannelMembershipPair> memberships;

    QJsonObject toJson() const;
    QByteArray toJsonBytes() const;
};

// The answer to a membership change.
struct QuillfenChannelMembershipUpdate
{
    QList<QuillfenChannelMembership> memberships; // every membership after the change
    QList<QuillfenChannelMembership> added;
    QList<QuillfenChannelMembership> removed;
    QList<QuillfenChannelMembershipRejection> rejected;

    // The channels (ID → name) a linkage keeps after asking for `requested`: those the server now
    // forwards, plus the refused ones it could not check with Slack ("upstream_error"), which stay
    // as asked; other refusals drop out.
    QMap<QString, QString> channelsFor(qint64 linkageId, const QMap<QString, QString> &requested) const;

    static std::optional<QuillfenChannelMembershipUpdate> fromJson(const QJsonObject &json);
    bool operator==(const QuillfenChannelMembershipUpdate &) const = default;
};

// The state of the app session.
struct QuillfenSessionOverview
{
    struct Session
    {
        qint64 id = 0;
        std::optional<QString> userAgent;
        bool operator==(const Session &) const = default;
    };
    struct Workspace
    {
        QString teamId;
        std::optional<QString> name;
        bool operator==(const Workspace &) const = default;
    };
    struct Membership
    {
        QString channelId;
        std::optional<QString> name;
        QString channel;
        bool operator==(const Membership &) const = default;
    };
    struct SlackLinkage
    {
        qint64 id = 0;
        QString slackUserId;
        std::optional<QString> displayName;
        Workspace workspace;
        QList<Membership> memberships;
        bool operator==(const SlackLinkage &) const = default;
    };
    struct Slack
    {
        QList<SlackLinkage> linkages;
        bool operator==(const Slack &) const = default;
    };

    Session session;
    Slack slack;

    // The first linkage, in the server's order, of that workspace and user (exact comparison).
    std::optional<SlackLinkage> linkageFor(const QString &teamId, const QString &slackUserId) const;

    static std::optional<QuillfenSessionOverview> fromJson(const QJsonObject &json);
    bool operator==(const QuillfenSessionOverview &) const = default;
};

// The answer to removing a linkage.
struct QuillfenLinkageRemoval
{
    struct Linkage
    {
        qint64 id = 0;
        QString teamId;
        QString slackUserId;
        bool operator==(const Linkage &) const = default;
    };
    Linkage linkage;
    bool sessionDeleted = false; // the server ended the whole app session with it

    static std::optional<QuillfenLinkageRemoval> fromJson(const QJsonObject &json);
    bool operator==(const QuillfenLinkageRemoval &) const = default;
};

// The body of an error answer.
struct QuillfenServerErrorBody
{
    QString error;
    std::optional<QString> detail;

    static std::optional<QuillfenServerErrorBody> fromJson(const QJsonObject &json);
    bool operator==(const QuillfenServerErrorBody &) const = default;
};

// A JSON text's top-level object; nothing when the bytes are not JSON or not an object.
std::optional<QJsonObject> quillfenJsonObject(const QByteArray &bytes);
