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

SlackEvents::SlackEvents(RelayStore &store, RelayFanout &fanout) : m_store(store), m_fanout(fanout)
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
        return forwardMessage(teamId, payload.value(QLatin1String("event_id")).toString(), event);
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

SlackEvents::Outcome SlackEvents::forwardMessage(const QString &teamId, const QString &eventId,
                                                 const QJsonObject &event)
{
    const QJsonObject message = messagePayload(teamId, event);
    if (message.isEmpty()) {
        return {.delivered = 0, .understood = true};
    }
    const QString channel = event.value(QLatin1String("channel")).toString();
    const QByteArray data = compact(message);
    QList<RelayFanout::Change> publications;
    for (const RelayStore::Session *session : m_store.sessions()) {
        for (const RelayStore::Linkage &linkage : std::as_const(session->linkages)) {
            if (linkage.teamId == teamId && linkage.memberships.contains(channel)) {
                publications.append(
                    RelayFanout::Change::publication(session->key, RelayStore::channelName(linkage, channel), data));
            }
        }
    }
    // Stored with the event's ID even when nobody forwards the channel, so that a delivery again
    // is known as one.
    switch (m_fanout.apply(publications, eventId)) {
    case RelayFanout::Outcome::Done:
        return {.delivered = m_fanout.lastDelivered(), .understood = true};
    case RelayFanout::Outcome::Duplicate:
        qCDebug(lcSlackEvents) << "an event Slack delivered again was forwarded before";
        return {.delivered = 0, .understood = true, .stored = true, .duplicate = true};
    case RelayFanout::Outcome::Failed:
        break;
    }
    qCWarning(lcSlackEvents) << "a message could not be stored; Slack will deliver it again";
    return {.delivered = 0, .understood = true, .stored = false};
}

namespace {

QByteArray membershipRemoved(const QString &teamId, const QString &channelId)
{
    return compact(QJsonObject{
        {QStringLiteral("type"), QStringLiteral("event")},
        {QStringLiteral("event"), QStringLiteral("slack:membership_removed")},
        {QStringLiteral("slack"),
         QJsonObject{{QStringLiteral("team_id"), teamId}, {QStringLiteral("channel_id"), channelId}}},
    });
}

} // namespace

SlackEvents::Outcome SlackEvents::botLeft(const QString &teamId, const QString &channelId, const QString &userId)
{
    Outcome outcome{.delivered = 0, .understood = true};
    QList<RelayFanout::Change> changes;
    QStringList keys;
    for (const RelayStore::Session *session : m_store.sessions()) {
        for (const RelayStore::Linkage &linkage : session->linkages) {
            if (linkage.teamId == teamId && (userId.isEmpty() || userId == linkage.botUserId) &&
                (linkage.channels.contains(channelId) || linkage.memberships.contains(channelId))) {
                keys << session->key;
                break;
            }
        }
    }
    for (const QString &key : std::as_const(keys)) {
        QList<RelayFanout::Change> sessionChanges;
        const bool stored = m_store.edit(key, [&](RelayStore::Session &session) {
            sessionChanges.clear();
            for (RelayStore::Linkage &linkage : session.linkages) {
                if (linkage.teamId != teamId || (!userId.isEmpty() && userId != linkage.botUserId)) {
                    continue;
                }
                linkage.channels.remove(channelId);
                if (linkage.memberships.removeAll(channelId) == 0) {
                    continue;
                }
                sessionChanges.append(
                    RelayFanout::Change::unsubscribe(key, RelayStore::channelName(linkage, channelId)));
                sessionChanges.append(RelayFanout::Change::message(key, membershipRemoved(teamId, channelId)));
            }
        });
        outcome.stored = outcome.stored && stored;
        if (stored) {
            changes += sessionChanges;
        }
    }
    if (!changes.isEmpty()) {
        outcome.stored = m_fanout.apply(changes) == RelayFanout::Outcome::Done && outcome.stored;
        outcome.delivered = m_fanout.lastDelivered();
    }
    return outcome;
}

SlackEvents::Outcome SlackEvents::botJoined(const QString &teamId, const QString &channelId, const QString &userId)
{
    Outcome outcome{.delivered = 0, .understood = true};
    QStringList keys;
    for (const RelayStore::Session *session : m_store.sessions()) {
        for (const RelayStore::Linkage &linkage : session->linkages) {
            if (linkage.teamId == teamId && !linkage.botUserId.isEmpty() && userId == linkage.botUserId &&
                !linkage.channels.contains(channelId)) {
                keys << session->key;
                break;
            }
        }
    }
    for (const QString &key : std::as_const(keys)) {
        outcome.stored = m_store.edit(key, [&](RelayStore::Session &session) {
            for (RelayStore::Linkage &linkage : session.linkages) {
                if (linkage.teamId == teamId && userId == linkage.botUserId && !linkage.channels.contains(channelId)) {
                    // The name comes with the next look-up of the bot's
                    // channels; the ID is what counts.
                    linkage.channels.insert(channelId, QString());
                }
            }
        }) && outcome.stored;
    }
    return outcome;
}

SlackEvents::Outcome SlackEvents::endLinkages(const QString &teamId,
                                              const std::function<bool(const RelayStore::Linkage &)> &concerns)
{
    Outcome outcome{.delivered = 0, .understood = true};
    QStringList keys;
    for (const RelayStore::Session *session : m_store.sessions()) {
        for (const RelayStore::Linkage &linkage : session->linkages) {
            if (linkage.teamId == teamId && concerns(linkage)) {
                keys << session->key;
                break;
            }
        }
    }
    QList<RelayFanout::Change> changes;
    for (const QString &key : std::as_const(keys)) {
        QList<RelayFanout::Change> sessionChanges;
        const bool stored = m_store.edit(key, [&](RelayStore::Session &session) {
            sessionChanges.clear();
            QList<qint64> ended;
            for (const RelayStore::Linkage &linkage : std::as_const(session.linkages)) {
                if (linkage.teamId != teamId || !concerns(linkage)) {
                    continue;
                }
                ended << linkage.id;
                for (const QString &channelId : linkage.memberships) {
                    sessionChanges.append(
                        RelayFanout::Change::unsubscribe(key, RelayStore::channelName(linkage, channelId)));
                }
                const QJsonObject removed{{QStringLiteral("type"), QStringLiteral("event")},
                                          {QStringLiteral("event"), QStringLiteral("linkage_removed")},
                                          {QStringLiteral("linkage_id"), linkage.id}};
                sessionChanges.append(RelayFanout::Change::message(key, compact(removed)));
            }
            session.linkages.removeIf([&ended](const RelayStore::Linkage &l) { return ended.contains(l.id); });
        });
        outcome.stored = outcome.stored && stored;
        if (stored) {
            changes += sessionChanges;
        }
    }
    if (!changes.isEmpty()) {
        qCInfo(lcSlackEvents) << "Slack ended the linkages of a workspace";
        outcome.stored = m_fanout.apply(changes) == RelayFanout::Outcome::Done && outcome.stored;
        outcome.delivered = m_fanout.lastDelivered();
    }
    return outcome;
}
