#pragma once

#include "SlackMessageText.h"
#include "User.h"

#include <QString>

#include <optional>

class QuillfenSlackAccount;

// The author of a Slack message, named from what is known when it is made: the message's own name
// map, then the workspace cache (through the account's cache), then the raw ID. A message without
// an author (a workspace notice) is shown under the workspace's name. Made anew at every rendering
// of its status; no state of its own.
class SlackUser : public User
{
public:
    SlackUser(const std::optional<QString> &authorId, const QuillfenSlackAccount &account,
              const SlackMessageText::NameMap &userNames);
};
