// A reply body of the relay server's REST interface, read as the program reads it: as every record
// an operation may expect, and as the error of a failed answer.

#include "FuzzSupport.h"
#include "QuillfenServerError.h"
#include "QuillfenWireRecords.h"

#include <QByteArray>

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::ensureApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 256 * 1024) {
        return 0;
    }
    const QByteArray body(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    for (const int status : {401, 500}) {
        const QuillfenServerError error = QuillfenServerError::fromResponse(status, body);
        FUZZ_CHECK(!error.localizedDescription().isEmpty());
        // A body that is no error record keeps the answer's status.
        FUZZ_CHECK(error.kind() != QuillfenServerError::http || error.status() == status);
    }

    const std::optional<QJsonObject> json = quillfenJsonObject(body);
    if (!json) {
        return 0;
    }
    const std::optional<QuillfenServerErrorBody> errorBody = QuillfenServerErrorBody::fromJson(*json);
    FUZZ_CHECK(!errorBody || QuillfenServerError::fromResponse(403, body).kind() != QuillfenServerError::http);

    if (const auto overview = QuillfenSessionOverview::fromJson(*json)) {
        for (const auto &linkage : overview->slack.linkages) {
            const auto found = overview->linkageFor(linkage.workspace.teamId, linkage.slackUserId);
            FUZZ_CHECK(found && found->workspace.teamId == linkage.workspace.teamId);
        }
    }
    if (const auto list = QuillfenChannelMembershipList::fromJson(*json)) {
        for (const QuillfenChannelMembership &membership : list->memberships) {
            const QuillfenChannelMembershipPair pair{membership.linkageId, membership.channelId};
            FUZZ_CHECK(QuillfenChannelMembershipPair::fromJson(pair.toJson()) == pair);
        }
    }
    if (const auto update = QuillfenChannelMembershipUpdate::fromJson(*json)) {
        for (const QuillfenChannelMembershipRejection &rejection : update->rejected) {
            FUZZ_CHECK(
                !QuillfenServerError::fromCode(rejection.error, rejection.detail).localizedDescription().isEmpty());
        }
    }
    QuillfenLinkageRemoval::fromJson(*json);
    return 0;
}
