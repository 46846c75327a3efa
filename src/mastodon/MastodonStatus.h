#pragma once

#include "LXMastodonStatus.h"
#include "Status.h"

#include <memory>

class LXMastodonClient;

// A Mastodon-family status as the rest of the program sees it. Its rich text (content and content
// warning, with custom emoji as images) is rendered once, when the adapter is built on the
// client's callback queue; a status the user's filters warn of has their warning as its content
// warning. Its actions go to the server through the client; the client outlives
// every status. Always held in a shared_ptr (make_shared), so an action's late reply can tell
// whether the status is still there.
class MastodonStatus : public Status, public std::enable_shared_from_this<MastodonStatus>
{
public:
    MastodonStatus(std::shared_ptr<LXMastodonStatus> mastodonStatus, LXMastodonClient &client);

    std::shared_ptr<LXMastodonStatus> mastodonStatus() const { return m_mastodonStatus; }
    // The host name of the author's server: the one "acct" names for an author from elsewhere,
    // the account's own for a local author; nothing without an author.
    std::optional<QString> authorServer() const;

    // The content warning a status gets from the filters that warn of it, named by their titles.
    static QString filterWarning(const QStringList &titles);

    bool canReply() const override { return true; }
    void replyToStatusWithText(const QString &text, Completion completion) override;
    bool canBookmark() const override { return true; }
    void bookmarkStatusWithCompletionHandler(Completion completion) override;
    bool canFavourite() const override { return true; }
    void favouriteStatusWithCompletionHandler(Completion completion) override;
    bool canReblog() const override { return true; }
    void reblogStatusWithCompletionHandler(Completion completion) override;

private:
    // Completes an action: on success sets our flag with `mark` (the client marks the record).
    Completion marking(void (Status::*mark)(bool), Completion completion);

    std::shared_ptr<LXMastodonStatus> m_mastodonStatus;
    LXMastodonClient &m_client;
};
