#include "SlackUser.h"

#include "QuillfenSlackAccount.h"
#include "SlackInfoCache.h"
#include "SlackRecords.h"

SlackUser::SlackUser(const std::optional<QString> &authorId, const QuillfenSlackAccount &account,
                     const SlackMessageText::NameMap &userNames)
{
    // An empty ID names nobody; it is treated like a missing one.
    const bool hasAuthor = authorId && !authorId->isEmpty();
    std::optional<SlackCachedUser> cached;
    if (hasAuthor) {
        cached = SlackMessageText::cacheOrShared(account.stores().infoCache).cachedUser(*authorId, account.teamId());
    }
    setUserID(hasAuthor ? *authorId : account.teamId());
    if (cached) {
        setUsername(cached->name);
    } else {
        setUsername(hasAuthor ? *authorId : account.teamName());
    }
    if (hasAuthor && userNames.contains(*authorId)) {
        setScreenName(userNames.value(*authorId));
    } else if (cached) {
        setScreenName(SlackMessageText::preferredName(*cached));
    } else {
        setScreenName(hasAuthor ? *authorId : account.teamName());
    }
    if (cached && cached->avatarURL) {
        setProfileImageURL(*cached->avatarURL);
    }
}
