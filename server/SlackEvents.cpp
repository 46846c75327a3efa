#include "SlackEvents.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSlackEvents, "quillfen.relay.events")

namespace {

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Message subtypes that are something someone wrote; edits and deletions change what was
// forwarded before; the others (joins, topic changes…) are not rain.
bool isShownSubtype(const QString &subtype)
{
    static const QStringList shown{QString(), QStringLiteral("thread_broadcast"), QStringLiteral("file_share"),
                                   QStringLiteral("me_message"), QStringLiteral("bot_message")};
    return shown.contains(subtype);
}

QStringList texts(const QJsonValue &value)
{
    QStringList result;
    for (const QJsonValue &item : value.toArray()) {
        result << item.toString();
    }
    return result;
}

} // namespace

SlackEvents::SlackEvents(RelayStore &store, RelayRealtime &realtime) : m_store(store), m_realtime(realtime)
{}

namespace {

// A message's payload: `message` holds its text, ts and author (the event itself, or the edited
// message inside a "message_changed").
QJsonObject shownPayload(const QString &teamId, const QString &channel, const QJsonObject &message, bool edited)
{
    const QString ts = message.value(QLatin1String("ts")).toString();
    if (ts.isEmpty() || channel.isEmpty() || teamId.isEmpty()) {
        return {};
    }
    QJsonObject slack{
        {QStringLiteral("ts"), ts}, {QStringLiteral("channel_id"), channel}, {QStringLiteral("team_id"), teamId}};
    const QJsonValue user = message.value(QLatin1String("user"));
    if (user.isString()) {
        slack.insert(QStringLiteral("user"), user);
    }
    if (edited) {
        slack.insert(QStringLiteral("edited"), true);
    }
    return {{QStringLiteral("type"), QStringLiteral("message")},
            {QStringLiteral("provider"), QStringLiteral("slack")},
            {QStringLiteral("text"), message.value(QLatin1String("text")).toString()},
            {QStringLiteral("slack"), slack}};
}

QJsonObject deletedPayload(const QString &teamId, const QString &channel, const QString &ts)
{
    if (ts.isEmpty() || channel.isEmpty() || teamId.isEmpty()) {
        return {};
    }
    return {{QStringLiteral("type"), QStringLiteral("event")},
            {QStringLiteral("event"), QStringLiteral("slack:message_deleted")},
            {QStringLiteral("slack"), QJsonObject{{QStringLiteral("team_id"), teamId},
                                                  {QStringLiteral("channel_id"), channel},
                                                  {QStringLiteral("ts"), ts}}}};
}

} // namespace

QJsonObject SlackEvents::messagePayload(const QString &teamId, const QJsonObject &event)
{
    if (event.value(QLatin1String("type")).toString() != QLatin1String("message")) {
        return {};
    }
    const QString subtype = event.value(QLatin1String("subtype")).toString();
    const QString channel = event.value(QLatin1String("channel")).toString();
    if (isShownSubtype(subtype)) {
        return shownPayload(teamId, channel, event, false);
    }
    if (subtype == QLatin1String("message_deleted")) {
        return deletedPayload(teamId, channel, event.value(QLatin1String("deleted_ts")).toString());
    }
    if (subtype == QLatin1String("message_changed")) {
        const QJsonObject message = event.value(QLatin1String("message")).toObject();
        // A thread's first message deleted while it has replies stays behind as a tombstone.
        if (message.value(QLatin1String("subtype")).toString() == QLatin1String("tombstone")) {
            return deletedPayload(teamId, channel, message.value(QLatin1String("ts")).toString());
        }
        const QJsonValue previous =
            event.value(QLatin1String("previous_message")).toObject().value(QLatin1String("text"));
        if (previous.isString() && previous.toString() == message.value(QLatin1String("text")).toString()) {
            return {}; // a link preview came, not new words
        }
        return shownPayload(teamId, channel, message, true);
    }
    return {};
}

SlackEvents::Outcome SlackEvents::handle(const QJsonObject &payload)
{
    if (payload.value(QLatin1String("type")).toString() != QLatin1String("event_callback")) {
        return {};
    }
    const QString teamId = payload.value(QLatin1String("team_id")).toString();
    const QJsonObject event = payload.value(QLatin1String("event")).toObject();
    const QString type = event.value(QLatin1String("type")).toString();
    const QString channel = event.value(QLatin1String("channel")).toString();
    if (type == QLatin1String("message")) {
        return forwardMessage(teamId, event);
    }
    if (type == QLatin1String("channel_left") || type == QLatin1String("group_left")) {
        // Sent to the bot itself when it leaves or is removed.
        return botLeft(teamId, channel, {});
    }
    if (type == QLatin1String("member_left_channel")) {
        return botLeft(teamId, channel, event.value(QLatin1String("user")).toString());
    }
    if (type == QLatin1String("member_joined_channel")) {
        return botJoined(teamId, channel, event.value(QLatin1String("user")).toString());
    }
    if (type == QLatin1String("app_uninstalled")) {
        return endLinkages(teamId, [](const RelayStore::Linkage &) { return true; });
    }
    if (type == QLatin1String("tokens_revoked")) {
        const QJsonObject tokens = event.value(QLatin1String("tokens")).toObject();
        const QStringList users = texts(tokens.value(QLatin1String("oauth")));
        const QStringList bots = texts(tokens.value(QLatin1String("bot")));
        return endLinkages(teamId, [&](const RelayStore::Linkage &linkage) {
            return users.contains(linkage.slackUserId) ||
                   (!linkage.botUserId.isEmpty() && bots.contains(linkage.botUserId));
        });
    }
    qCDebug(lcSlackEvents) << "ignored an event of type" << type;
    return {};
}

SlackEvents::Outcome SlackEvents::forwardMessage(const QString &teamId, const QJsonObject &event)
{
    const QJsonObject message = messagePayload(teamId, event);
    if (message.isEmpty()) {
        return {.delivered = 0, .understood = true};
    }
    const QString channel = event.value(QLatin1String("channel")).toString();
    const QByteArray data = compact(message);
    Outcome outcome{.delivered = 0, .understood = true};
    for (RelayStore::Session *session : m_store.sessions()) {
        for (const RelayStore::Linkage &linkage : std::as_const(session->linkages)) {
            if (linkage.teamId == teamId && linkage.memberships.contains(channel)) {
                outcome.delivered += m_realtime.publish(RelayStore::channelName(linkage, channel), data, session->key);
            }
        }
    }
    return outcome;
}

SlackEvents::Outcome SlackEvents::botLeft(const QString &teamId, const QString &channelId, const QString &userId)
{
    Outcome outcome{.delivered = 0, .understood = true};
    bool changed = false;
    for (RelayStore::Session *session : m_store.sessions()) {
        for (RelayStore::Linkage &linkage : session->linkages) {
            if (linkage.teamId != teamId || (!userId.isEmpty() && userId != linkage.botUserId)) {
                continue;
            }
            changed = linkage.channels.remove(channelId) > 0 || changed;
            if (linkage.memberships.removeAll(channelId) == 0) {
                continue;
            }
            changed = true;
            m_realtime.unsubscribe(session->key, RelayStore::channelName(linkage, channelId));
            const QJsonObject removed{
                {QStringLiteral("type"), QStringLiteral("event")},
                {QStringLiteral("event"), QStringLiteral("slack:membership_removed")},
                {QStringLiteral("slack"),
                 QJsonObject{{QStringLiteral("team_id"), teamId}, {QStringLiteral("channel_id"), channelId}}},
            };
            outcome.delivered += m_realtime.sendMessage(session->key, compact(removed));
        }
    }
    if (changed) {
        m_store.save();
    }
    return outcome;
}

SlackEvents::Outcome SlackEvents::botJoined(const QString &teamId, const QString &channelId, const QString &userId)
{
    bool changed = false;
    for (RelayStore::Session *session : m_store.sessions()) {
        for (RelayStore::Linkage &linkage : session->linkages) {
            if (linkage.teamId == teamId && !linkage.botUserId.isEmpty() && userId == linkage.botUserId &&
                !linkage.channels.contains(channelId)) {
                // The name comes with the next look-up of the bot's channels; the ID is what counts.
                linkage.channels.insert(channelId, QString());
                changed = true;
            }
        }
    }
    if (changed) {
        m_store.save();
    }
    return {.delivered = 0, .understood = true};
}

SlackEvents::Outcome SlackEvents::endLinkages(const QString &teamId,
                                              const std::function<bool(const RelayStore::Linkage &)> &concerns)
{
    Outcome outcome{.delivered = 0, .understood = true};
    bool changed = false;
    for (RelayStore::Session *session : m_store.sessions()) {
        QList<qint64> ended;
        for (const RelayStore::Linkage &linkage : std::as_const(session->linkages)) {
            if (linkage.teamId == teamId && concerns(linkage)) {
                ended << linkage.id;
                for (const QString &channelId : linkage.memberships) {
                    m_realtime.unsubscribe(session->key, RelayStore::channelName(linkage, channelId));
                }
            }
        }
        for (const qint64 id : ended) {
            session->linkages.removeIf([id](const RelayStore::Linkage &l) { return l.id == id; });
            const QJsonObject removed{{QStringLiteral("type"), QStringLiteral("event")},
                                      {QStringLiteral("event"), QStringLiteral("linkage_removed")},
                                      {QStringLiteral("linkage_id"), id}};
            outcome.delivered += m_realtime.sendMessage(session->key, compact(removed));
            changed = true;
        }
    }
    if (changed) {
        qCInfo(lcSlackEvents) << "Slack ended the linkages of a workspace";
        m_store.save();
    }
    return outcome;
}
