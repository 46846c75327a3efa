#include "MastodonStatus.h"

#include "LXMastodonAccount.h"
#include "LXMastodonClient.h"
#include "MastodonEmojiRenderer.h"
#include "MastodonUser.h"

#include <QCoreApplication>

MastodonStatus::MastodonStatus(std::shared_ptr<LXMastodonStatus> mastodonStatus, LXMastodonClient &client)
    : m_mastodonStatus(std::move(mastodonStatus)), m_client(client)
{
    if (const std::shared_ptr<LXMastodonUser> user = m_mastodonStatus->user()) {
        setUser(std::make_shared<MastodonUser>(user));
    }
    setStatusID(m_mastodonStatus->statusID());
    setCreatedAt(m_mastodonStatus->createdAt());
    setText(m_mastodonStatus->text());
    setSpoilerText(m_mastodonStatus->spoiler());
    setFavourited(m_mastodonStatus->favourited());
    setReblogged(m_mastodonStatus->reblogged());
    setBookmarked(m_mastodonStatus->bookmarked());
    setUrl(m_mastodonStatus->url());
    // Servers that leave "uri" out still give the post's page, which is as much its own.
    setUri(!m_mastodonStatus->uri().isEmpty() ? m_mastodonStatus->uri() : m_mastodonStatus->url().toString());
    setAttributedText(m_mastodonStatus->attributedStringWithEmojisReplaced());
    setAttributedSpoilerText(m_mastodonStatus->attributedSpoilerWithEmojisReplaced());
    const LXMastodonStatus::FilterVerdict filters = m_mastodonStatus->filterVerdict();
    if (filters.action == LXMastodonStatus::FilterAction::Warn) {
        // A filter that warns rains as a content warning naming it, in place of the author's own;
        // the text stays for the detail window.
        const QString warning = filterWarning(filters.warningTitles);
        setSpoilerText(warning);
        setAttributedSpoilerText(MastodonEmojiRenderer::attributedPlainTextWithEmojisReplaced(warning, {}));
    }
}

std::optional<QString> MastodonStatus::authorServer() const
{
    const std::shared_ptr<LXMastodonUser> user = m_mastodonStatus->user();
    if (!user) {
        return std::nullopt;
    }
    const QString acct = user->accountName();
    const qsizetype at = acct.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        return acct.mid(at + 1);
    }
    const std::shared_ptr<LXMastodonAccount> account = user->account();
    if (!account || !account->app()) {
        return std::nullopt;
    }
    return QUrl(account->app()->hostName()).host();
}

QString MastodonStatus::filterWarning(const QStringList &titles)
{
    QStringList named = titles;
    named.removeAll(QString());
    if (named.isEmpty()) {
        return QCoreApplication::translate("MastodonStatus", "Filtered");
    }
    //: A status hidden behind a warning by the user's filters; %1 is the filters' titles.
    return QCoreApplication::translate("MastodonStatus", "Filtered: %1").arg(named.join(QStringLiteral(", ")));
}

Status::Completion MastodonStatus::marking(void (Status::*mark)(bool), Completion completion)
{
    return [weak = weak_from_this(), mark, completion = std::move(completion)](const std::optional<Error> &error) {
        if (!error) {
            if (const std::shared_ptr<MastodonStatus> self = weak.lock()) {
                (self.get()->*mark)(true);
            }
        }
        if (completion) {
            completion(error);
        }
    };
}

void MastodonStatus::replyToStatusWithText(const QString &text, Completion completion)
{
    m_client.replyToStatusWithText(m_mastodonStatus, text,
                                   [completion = std::move(completion)](const std::shared_ptr<LXMastodonStatus> &,
                                                                        const std::optional<Error> &error) {
                                       if (completion) {
                                           completion(error);
                                       }
                                   });
}

void MastodonStatus::bookmarkStatusWithCompletionHandler(Completion completion)
{
    m_client.bookmarkStatus(m_mastodonStatus, marking(&Status::setBookmarked, std::move(completion)));
}

void MastodonStatus::favouriteStatusWithCompletionHandler(Completion completion)
{
    m_client.favouriteStatus(m_mastodonStatus, marking(&Status::setFavourited, std::move(completion)));
}

void MastodonStatus::reblogStatusWithCompletionHandler(Completion completion)
{
    m_client.reblogStatus(m_mastodonStatus, marking(&Status::setReblogged, std::move(completion)));
}
