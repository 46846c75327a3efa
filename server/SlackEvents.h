#pragma once

#include "RelayFanout.h"
#include "RelayStore.h"

#include <QJsonObject>
#include <QString>

// What the relay does with the events Slack sends (over Socket Mode or the Events API): a message
// in a channel, and its later edits and deletion, are published to every session that forwards
// that channel; the bot leaving a channel
// ends its memberships there, the bot joining one makes it available; an uninstalled app or revoked
// tokens end the linkages they concern. The sessions concerned hear of each change as the events
// of the real-time payloads. Lives on the server's thread.
class SlackEvents
{
public:
    SlackEvents(RelayStore &store, RelayFanout &fanout);

    struct Outcome
    {
        int delivered = 0; // connections here that a message or a change reached
        bool understood = false;
        bool stored = true;     // false: nothing was kept, and Slack should deliver the event again
        bool duplicate = false; // the event ID was taken before: nothing done again
    };
    // One "event_callback" payload. A message is forwarded once per event ID, however often Slack
    // delivers it.
    Outcome handle(const QJsonObject &payload);

    // The real-time payload of a Slack message event, or an empty object for events that are
    // nothing to show or change (joins, topic changes and the like). Three shapes:
    // - a message someone wrote:
    //   {"type":"message","provider":"slack","text":…,"slack":{"ts","channel_id","team_id","user"?}}
    // - an edit ("message_changed"): the same, with the new text, the edited message's own "ts"
    //   and "edited": true in "slack"; a change that leaves the text as it was (a link preview
    //   added) is nothing;
    // - a deletion ("message_deleted", or a thread's first message left as a tombstone):
    //   {"type":"event","event":"slack:message_deleted","slack":{"team_id","channel_id","ts"}}
    //   with the deleted message's "ts".
    static QJsonObject messagePayload(const QString &teamId, const QJsonObject &event);

private:
    Outcome forwardMessage(const QString &teamId, const QString &eventId, const QJsonObject &event);
    Outcome botLeft(const QString &teamId, const QString &channelId, const QString &userId);
    Outcome botJoined(const QString &teamId, const QString &channelId, const QString &userId);
    // Ends the linkages of the team that `concerns` picks, telling their sessions.
    Outcome endLinkages(const QString &teamId, const std::function<bool(const RelayStore::Linkage &)> &concerns);

    RelayStore &m_store;
    RelayFanout &m_fanout;
};
