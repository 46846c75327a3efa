#pragma once

#include "LXMastodonEmoji.h"
#include "LXMastodonUser.h"
#include "RichText.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <memory>

class LXMastodonAccount;

// A Mastodon-family status read from the server's JSON, with the account it arrived through. A
// repost is unwrapped: the record holds the reposted status and, in `rebloggedByUser`, who
// reposted it. Built on the client's callback queue, then shared by its adapter and the REST
// actions; only the three flags change afterwards, possibly from another thread.
class LXMastodonStatus
{
public:
    // What the user's filters ask of a status, by the "filter_action" of the filters that matched.
    enum class FilterAction
    {
        None, // no filter matched, or only filters that blur media, which the rain never shows
        Warn, // "warn", and any action this client does not know, as the API asks
        Hide, // "hide": never shown
    };
    struct FilterVerdict
    {
        FilterAction action = FilterAction::None;
        QStringList warningTitles; // titles of the warning filters, in order, each once
    };

    // Reads the status JSON. Missing members stay empty (texts, URL, user) or false (flags);
    // a "created_at" that is not an ISO 8601 internet date-time leaves `createdAt` invalid.
    LXMastodonStatus(const QJsonObject &json, std::shared_ptr<LXMastodonAccount> account);
    LXMastodonStatus(const LXMastodonStatus &) = delete;
    LXMastodonStatus &operator=(const LXMastodonStatus &) = delete;

    // "2024-05-01T10:00:00Z", with or without fractional seconds, with "Z" or a "+hh:mm" offset;
    // anything else gives an invalid date.
    static QDateTime parseDate(const QString &text);

    // The verdict of the filter results ("filtered") of status JSON and, for a repost, of the
    // reposted status; the strongest action wins.
    static FilterVerdict filterVerdictOf(const QJsonObject &json);
    // Status JSON with only the filter results whose filter applies in `context` ("home",
    // "notifications", "public", "thread"), for a repost's reposted status too. A filter that
    // names no context applies everywhere.
    static QJsonObject withFilterResultsForContext(const QJsonObject &json, const QString &context);

    std::shared_ptr<LXMastodonAccount> account() const { return m_account; }
    // Null when the JSON had no "account" object.
    std::shared_ptr<LXMastodonUser> user() const { return m_user; }
    // Set only for a repost: the user who reposted.
    std::shared_ptr<LXMastodonUser> rebloggedByUser() const { return m_rebloggedByUser; }
    QString statusID() const { return m_statusID; }
    QDateTime createdAt() const { return m_createdAt; }
    // HTML.
    QString text() const { return m_text; }
    // The content warning, plain text; may be empty.
    QString spoiler() const { return m_spoiler; }
    QUrl url() const { return m_url; }
    // The status's own ActivityPub address ("uri"), the same on every server that has it.
    QString uri() const { return m_uri; }
    QList<LXMastodonEmoji> emojis() const { return m_emojis; }
    // What the matched filters ask (every result the JSON carried counts).
    FilterVerdict filterVerdict() const { return m_filterVerdict; }

    bool favourited() const { return m_favourited; }
    void setFavourited(bool on) { m_favourited = on; }
    bool bookmarked() const { return m_bookmarked; }
    void setBookmarked(bool on) { m_bookmarked = on; }
    bool reblogged() const { return m_reblogged; }
    void setReblogged(bool on) { m_reblogged = on; }

    // `text` rendered with the status's emoji as images.
    RichText attributedStringWithEmojisReplaced() const;
    // `spoiler`, escaped, rendered with the status's emoji as images.
    RichText attributedSpoilerWithEmojisReplaced() const;

private:
    std::shared_ptr<LXMastodonAccount> m_account;
    std::shared_ptr<LXMastodonUser> m_user;
    std::shared_ptr<LXMastodonUser> m_rebloggedByUser;
    QString m_statusID;
    QDateTime m_createdAt;
    QString m_text;
    QString m_spoiler;
    QUrl m_url;
    QString m_uri;
    std::atomic<bool> m_favourited = false;
    std::atomic<bool> m_bookmarked = false;
    std::atomic<bool> m_reblogged = false;
    QList<LXMastodonEmoji> m_emojis;
    FilterVerdict m_filterVerdict;
};
