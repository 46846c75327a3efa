#pragma once

#include "Error.h"
#include "RichText.h"
#include "StatusIdentity.h"
#include "User.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// A displayable message from any service. Filled in once by its service, then shared read-only by
// the drop on the overlay, the history and any open detail popover; only the four flags change
// later, possibly from a service thread. An edit of the post is a new Status of the same identity.
class Status
{
public:
    // Receives the action's error; empty means success. May be called on any thread.
    using Completion = std::function<void(const std::optional<Error> &)>;

    Status();
    // For statuses whose local creation time is known otherwise (tests, restored entries).
    explicit Status(const QDateTime &objectCreated);
    virtual ~Status() = default;
    Status(const Status &) = delete;
    Status &operator=(const Status &) = delete;

    bool favourited() const { return m_favourited; }
    void setFavourited(bool on) { m_favourited = on; }
    bool reblogged() const { return m_reblogged; }
    void setReblogged(bool on) { m_reblogged = on; }
    bool bookmarked() const { return m_bookmarked; }
    void setBookmarked(bool on) { m_bookmarked = on; }
    // Its author or the server removed the post: what is still shown of it says so, and nothing
    // offers actions on it any more.
    bool isDeleted() const { return m_deleted; }
    void setDeleted(bool on) { m_deleted = on; }

    std::shared_ptr<User> user() const { return m_user; }
    void setUser(std::shared_ptr<User> user) { m_user = std::move(user); }
    QString statusID() const { return m_statusID; }
    void setStatusID(const QString &statusID) { m_statusID = statusID; }
    QDateTime createdAt() const { return m_createdAt; }
    void setCreatedAt(const QDateTime &createdAt) { m_createdAt = createdAt; }
    QString text() const { return m_text; }
    void setText(const QString &text) { m_text = text; }
    QString spoilerText() const { return m_spoilerText; }
    void setSpoilerText(const QString &spoilerText) { m_spoilerText = spoilerText; }
    QUrl url() const { return m_url; }
    void setUrl(const QUrl &url) { m_url = url; }
    // The post's own address, the same through whichever account or server it reached us (for a
    // repost, the reposted post's); empty when the service gives none. Posts seen through several
    // accounts rain once by it.
    QString uri() const { return m_uri; }
    void setUri(const QString &uri) { m_uri = uri; }
    void setAttributedText(std::optional<RichText> text) { m_attributedText = std::move(text); }
    std::optional<RichText> storedAttributedText() const { return m_attributedText; }
    std::optional<RichText> attributedSpoilerText() const { return m_attributedSpoilerText; }
    void setAttributedSpoilerText(std::optional<RichText> text) { m_attributedSpoilerText = std::move(text); }
    // The identifier of the account whose stream delivered the status; empty for notices and
    // statuses from scripts. Set on the main thread before the status reaches the overlay.
    QString accountIdentifier() const { return m_accountIdentifier; }
    void setAccountIdentifier(const QString &identifier) { m_accountIdentifier = identifier; }
    // When this object was made on this machine; the history ages entries by it.
    QDateTime objectCreated() const { return m_objectCreated; }
    StatusIdentity identity() const { return StatusIdentity::of(*this); }

    // The stored rich text, else `text` unformatted.
    virtual RichText attributedText() const;
    // The content warning when it has a character, else the text.
    virtual QString spoilerOrText() const;
    virtual RichText attributedSpoilerOrText() const;

    // What scripts see; never null.
    virtual QString textForScripting() const;
    virtual QString rawTextForScripting() const;
    virtual QString usernameForScripting() const;
    virtual QString screenNameForScripting() const;

    // Actions. Callers ask the can-query first; the base supports none and throws
    // std::logic_error("Not implemented") when an action is called anyway.
    virtual bool canReply() const;
    virtual void replyToStatusWithText(const QString &text, Completion completion);
    virtual bool canBookmark() const;
    virtual void bookmarkStatusWithCompletionHandler(Completion completion);
    virtual bool canFavourite() const;
    virtual void favouriteStatusWithCompletionHandler(Completion completion);
    virtual bool canReblog() const;
    virtual void reblogStatusWithCompletionHandler(Completion completion);

private:
    std::atomic<bool> m_favourited = false;
    std::atomic<bool> m_reblogged = false;
    std::atomic<bool> m_bookmarked = false;
    std::atomic<bool> m_deleted = false;
    std::shared_ptr<User> m_user;
    QString m_statusID;
    QString m_accountIdentifier;
    QDateTime m_createdAt;
    QString m_text;
    QString m_spoilerText;
    QUrl m_url;
    QString m_uri;
    std::optional<RichText> m_attributedText;
    std::optional<RichText> m_attributedSpoilerText;
    QDateTime m_objectCreated;
};
