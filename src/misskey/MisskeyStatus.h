#pragma once

#include "LXMisskeyStatus.h"
#include "Status.h"

#include <memory>

// A Misskey note as the rest of the program sees it. A pure renote (no text of its own) shows the
// renoted note, unwrapped as often as needed; a quote shows its own text. Its rich text (text and
// content warning, with emoji as images) is rendered once, when the adapter is built on the
// client's callback queue. Misskey notes are shown only: they offer no actions.
class MisskeyStatus : public Status
{
public:
    explicit MisskeyStatus(std::shared_ptr<LXMisskeyStatus> misskeyStatus);

    // The note shown: the renoted one for a pure renote.
    std::shared_ptr<LXMisskeyStatus> misskeyStatus() const { return m_misskeyStatus; }
    // The host name of the shown note's author's server: the user's "host", or the account's own
    // for a user without one; nothing without an author.
    std::optional<QString> authorServer() const;

    bool canReply() const override { return false; }
    bool canBookmark() const override { return false; }
    bool canFavourite() const override { return false; }
    bool canReblog() const override { return false; }
    // Do nothing and never call the completion.
    void replyToStatusWithText(const QString &text, Completion completion) override;
    void bookmarkStatusWithCompletionHandler(Completion completion) override;
    void favouriteStatusWithCompletionHandler(Completion completion) override;
    void reblogStatusWithCompletionHandler(Completion completion) override;

    // The note an adapter shows for `note`: its renote while it has no text of its own.
    static std::shared_ptr<LXMisskeyStatus> shownNote(std::shared_ptr<LXMisskeyStatus> note);

private:
    std::shared_ptr<LXMisskeyStatus> m_misskeyStatus;
};
