#include "QuillfenWireRecords.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace {

// Reads members of one object; the first member that breaks the rules marks the whole record bad.
class Reader
{
public:
    explicit Reader(const QJsonObject &json) : m_json(json) {}

    bool ok() const { return m_ok; }

    qint64 integer(const char *key)
    {
        const QJsonValue value = m_json.value(QLatin1String(key));
        if (const std::optional<qint64> number = integerOf(value)) {
            return *number;
        }
        m_ok = false;
        return 0;
    }

    QString text(const char *key)
    {
        const QJsonValue value = m_json.value(QLatin1String(key));
        if (!value.isString()) {
            m_ok = false;
        }
        return value.toString();
    }

    std::optional<QString> optionalText(const char *key)
    {
        const QJsonValue value = m_json.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull()) {
            return std::nullopt;
        }
        if (!value.isString()) {
            m_ok = false;
            return std::nullopt;
        }
        return value.toString();
    }

    bool boolean(const char *key)
    {
        const QJsonValue value = m_json.value(QLatin1String(key));
        if (!value.isBool()) {
            m_ok = false;
        }
        return value.toBool();
    }

    QJsonObject object(const char *key)
    {
        const QJsonValue value = m_json.value(QLatin1String(key));
        if (!value.isObject()) {
            m_ok = false;
        }
        return value.toObject();
    }

    // An array of records read by `read`; one bad element makes the record bad.
    template<typename T, typename Read>
    QList<T> array(const char *key, Read read)
    {
        const QJsonValue value = m_json.value(QLatin1String(key));
        QList<T> records;
        if (!value.isArray()) {
            m_ok = false;
            return records;
        }
        const QJsonArray elements = value.toArray();
        records.reserve(elements.size());
        for (const QJsonValue &element : elements) {
            std::optional<T> record = element.isObject() ? read(element.toObject()) : std::nullopt;
            if (!record) {
                m_ok = false;
                return {};
            }
            records.append(std::move(*record));
        }
        return records;
    }

    template<typename T>
    std::optional<T> result(T record) const
    {
        return m_ok ? std::optional<T>(std::move(record)) : std::nullopt;
    }

private:
    // A whole number that fits a 64-bit integer; fractions, other types and huge values are not.
    static std::optional<qint64> integerOf(const QJsonValue &value)
    {
        if (!value.isDouble()) {
            return std::nullopt;
        }
        const QVariant variant = value.toVariant();
        if (variant.typeId() == QMetaType::LongLong) {
            return variant.toLongLong();
        }
        const double number = value.toDouble();
        // 2^63 is exactly representable; everything below it converts without overflow.
        if (!std::isfinite(number) || std::trunc(number) != number || number < -9223372036854775808.0 ||
            number >= 9223372036854775808.0) {
            return std::nullopt;
        }
        return static_cast<qint64>(number);
    }

    const QJsonObject &m_json;
    bool m_ok = true;
};

} // namespace

std::optional<QJsonObject> quillfenJsonObject(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    return document.object();
}

std::optional<QuillfenChannelMembership> QuillfenChannelMembership::fromJson(const QJsonObject &json)
{
    Reader reader(json);
    QuillfenChannelMembership record;
    record.linkageId = reader.integer("linkage_id");
    record.teamId = reader.text("team_id");
    record.channelId = reader.text("channel_id");
    record.name = reader.optionalText("name");
    record.channel = reader.text("channel");
    return reader.result(std::move(record));
}

std::optional<QuillfenChannelMembershipPair> QuillfenChannelMembershipPair::fromJson(const QJsonObject &json)
{
    Reader reader(json);
    QuillfenChannelMembershipPair record;
    record.linkageId = reader.integer("linkage_id");
    record.channelId = reader.text("channel_id");
    return reader.result(std::move(record));
}

QJsonObject QuillfenChannelMembershipPair::toJson() const
{
    return QJsonObject{{QStringLiteral("linkage_id"), linkageId}, {QStringLiteral("channel_id"), channelId}};
}

size_t qHash(const QuillfenChannelMembershipPair &pair, size_t seed) noexcept
{
    return qHashMulti(seed, pair.linkageId, pair.channelId);
}

std::optional<QuillfenChannelMembershipRejection> QuillfenChannelMembershipRejection::fromJson(const QJsonObject &json)
{
    Reader reader(json);
    QuillfenChannelMembershipRejection record;
    record.linkageId = reader.integer("linkage_id");
    record.channelId = reader.text("channel_id");
    record.error = reader.text("error");
    record.detail = reader.optionalText("detail");
    record.helpUrl = reader.optionalText("help_url");
    return reader.result(std::move(record));
}

std::optional<QuillfenChannelMembershipList> QuillfenChannelMembershipList::fromJson(const QJsonObject &json)
{
    Reader reader(json);
    QuillfenChannelMembershipList record;
    record.memberships = reader.array<QuillfenChannelMembership>("memberships", &QuillfenChannelMembership::fromJson);
    return reader.result(std::move(record));
}

QJsonObject QuillfenChannelMembershipRequest::toJson() const
{
    QJsonArray array;
    for (const QuillfenChannelMembershipPair &pair : memberships) {
        array.append(pair.toJson());
    }
    return QJsonObject{{QStringLiteral("memberships"), array}};
}

QByteArray QuillfenChannelMembershipRequest::toJsonBytes() const
{
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}

std::optional<QuillfenChannelMembershipUpdate> QuillfenChannelMembershipUpdate::fromJson(const QJsonObject &json)
{
    Reader reader(json);
    QuillfenChannelMembershipUpdate record;
    record.memberships = reader.array<QuillfenChannelMembership>("memberships", &QuillfenChannelMembership::fromJson);
    record.added = reader.array<QuillfenChannelMembership>("added", &QuillfenChannelMembership::fromJson);
    record.removed = reader.array<QuillfenChannelMembership>("removed", &QuillfenChannelMembership::fromJson);
    record.rejected =
        reader.array<QuillfenChannelMembershipRejection>("rejected", &QuillfenChannelMembershipRejection::fromJson);
    return reader.result(std::move(record));
}

namespace {

std::optional<QuillfenSessionOverview::Membership> overviewMembershipFromJson(const QJsonObject &json)
{
    Reader reader(json);
    QuillfenSessionOverview::Membership record;
    record.channelId = reader.text("channel_id");
    record.name = reader.optionalText("name");
    record.channel = reader.text("channel");
    return reader.result(std::move(record));
}

std::optional<QuillfenSessionOverview::SlackLinkage> linkageFromJson(const QJsonObject &json)
{
    Reader reader(json);
    QuillfenSessionOverview::SlackLinkage record;
    record.id = reader.integer("id");
    record.slackUserId = reader.text("slack_user_id");
    record.displayName = reader.optionalText("display_name");
    const QJsonObject workspace = reader.object("workspace");
    Reader workspaceReader(workspace);
    record.workspace.teamId = workspaceReader.text("team_id");
    record.workspace.name = workspaceReader.optionalText("name");
    record.memberships = reader.array<QuillfenSessionOverview::Membership>("memberships", &overviewMembershipFromJson);
    if (!workspaceReader.ok()) {
        return std::nullopt;
    }
    return reader.result(std::move(record));
}

} // namespace

std::optional<QuillfenSessionOverview> QuillfenSessionOverview::fromJson(const QJsonObject &json)
{
    Reader reader(json);
    QuillfenSessionOverview record;
    const QJsonObject session = reader.object("session");
    Reader sessionReader(session);
    record.session.id = sessionReader.integer("id");
    record.session.userAgent = sessionReader.optionalText("user_agent");
    const QJsonObject slack = reader.object("slack");
    Reader slackReader(slack);
    record.slack.linkages = slackReader.array<SlackLinkage>("linkages", &linkageFromJson);
    if (!sessionReader.ok() || !slackReader.ok()) {
        return std::nullopt;
    }
    return reader.result(std::move(record));
}

std::optional<QuillfenSessionOverview::SlackLinkage>
QuillfenSessionOverview::linkageFor(const QString &teamId, const QString &slackUserId) const
{
    for (const SlackLinkage &linkage : slack.linkages) {
        if (linkage.workspace.teamId == teamId && linkage.slackUserId == slackUserId) {
            return linkage;
        }
    }
    return std::nullopt;
}

std::optional<QuillfenLinkageRemoval> QuillfenLinkageRemoval::fromJson(const QJsonObject &json)
{
    Reader reader(json);
    QuillfenLinkageRemoval record;
    const QJsonObject linkage = reader.object("linkage");
    Reader linkageReader(linkage);
    record.linkage.id = linkageReader.integer("id");
    record.linkage.teamId = linkageReader.text("team_id");
    record.linkage.slackUserId = linkageReader.text("slack_user_id");
    record.sessionDeleted = reader.boolean("session_deleted");
    if (!linkageReader.ok()) {
        return std::nullopt;
    }
    return reader.result(std::move(record));
}

std::optional<QuillfenServerErrorBody> QuillfenServerErrorBody::fromJson(const QJsonObject &json)
{
    Reader reader(json);
    QuillfenServerErrorBody record;
    record.error = reader.text("error");
    record.detail = reader.optionalText("detail");
    return reader.result(std::move(record));
}

QMap<QString, QString> QuillfenChannelMembershipUpdate::channelsFor(qint64 linkageId,
                                                                    const QMap<QString, QString> &requested) const
{
    QMap<QString, QString> channels;
    for (const QuillfenChannelMembership &membership : memberships) {
        if (membership.linkageId == linkageId) {
            const QString name = membership.name.value_or(QString());
            channels.insert(membership.channelId, name.isEmpty() ? membership.channelId : name);
        }
    }
    for (const QuillfenChannelMembershipRejection &rejection : rejected) {
        if (rejection.linkageId != linkageId || rejection.error != QLatin1String("upstream_error")) {
            continue;
        }
        // Slack could not be asked: the channel stays as the user chose it.
        if (const auto it = requested.find(rejection.channelId); it != requested.end()) {
            channels.insert(it.key(), it.value());
        } else {
            channels.remove(rejection.channelId);
        }
    }
    return channels;
}
