#pragma once

#include "QuillfenServerError.h"
#include "QuillfenWireRecords.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// Channels the relay server refused for one reason (the same error code and detail), for showing
// the refusals grouped.
struct QuillfenChannelMembershipRejectionGroup
{
    QString code;                // the first refusal's error code
    QuillfenServerError reason;  // what that code and detail mean to the user
    QStringList channelIds;      // in the order of the refusals
    std::optional<QUrl> helpURL; // the first http(s) help address among the refusals

    // One group per distinct (error, detail), in the order each first appears.
    static QList<QuillfenChannelMembershipRejectionGroup>
    makeGroups(const QList<QuillfenChannelMembershipRejection> &rejections);
};
