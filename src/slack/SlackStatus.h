#pragma once

#include "SlackMessageText.h"
#include "Status.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QObject;
class QuillfenSlackAccount;
class SlackInfoCache;

// A Slack message as the rest of the program sees it. The relay client makes one per delivered
// message from its raw text, its time stamp, channel and author and the names the relay could
// give; it is rendered at once with what is known, and, when a name is still missing, once more
// after `resolveMissingNames` before anyone sees it. Its identity depends on workspace, channel
// and time stamp only, so a message delivered twice is recognised. No actions (the Status
// defaults). Always held in a shared_ptr (make_shared): resolving keeps it alive through its task.
class SlackStatus : public Status, public std::enable_shared_from_this<SlackStatus>
{
public:
    using NameMap = SlackMessageText::NameMap;

    // The most users, and the most channels, one message has Slack asked about: a message may
    // mention thousands, and each look-up can wait minutes on a rate limit.
    static constexpr qsizetype maxNameLookups = 20;

    // `account` is never null.
    SlackStatus(const QString &text, const QString &ts, const std::optional<QString> &userId, const QString &channelId,
                std::shared_ptr<QuillfenSlackAccount> account, NameMap userNames = {}, NameMap channelNames = {},
                NameMap userGroupNames = {});

    std::shared_ptr<QuillfenSlackAccount> account() const { return m_account; }
    const std::optional<QString> &userId() const { return m_userId; }
    const NameMap &userNames() const { return m_userNames; }
    const NameMap &channelNames() const { return m_channelNames; }
    const NameMap &userGroupNames() const { return m_userGroupNames; }

    // Every user, channel and group the status shows can be named without asking Slack.
    bool hasAllNames() const;
    // Sets the rich text and a new author from the names known now. Not while another thread
    // reads the status: it runs before the status is handed on.
    void applyRendering();
    // Asks Slack (through the workspace cache, one request per unknown ID, at most maxNameLookups
    // users and as many channels, the author first) for the users, then the channels, then the user
    // groups that are still missing, one after another on a worker thread, and renders again. Never
    // fails: what cannot be fetched, or is past the limit, is shown by its ID. `completion` then
    // runs on the thread of `context` (the main thread when null), not at all when `context` is gone.
    void resolveMissingNames(std::function<void()> completion = {}, QObject *context = nullptr);

    // "quillfen-slack:<team>:<channel>:<ts>"
    static QString statusIDFor(const QString &teamId, const QString &channelId, const QString &ts);
    // The moment `ts` (seconds since 1970 as a decimal number) stands for; invalid when it is not one.
    static QDateTime dateFromTimestamp(const QString &ts);
    // "https://<teamDomain>/archives/<channel>/p<ts without its point>"; empty without a domain or
    // when the time stamp is not made of digits and points.
    static QUrl permalinkFor(const std::optional<QString> &teamDomain, const QString &channelId, const QString &ts);

private:
    SlackInfoCache &cache() const;

    std::shared_ptr<QuillfenSlackAccount> m_account;
    std::optional<QString> m_userId;
    NameMap m_userNames;
    NameMap m_channelNames;
    NameMap m_userGroupNames;
};
