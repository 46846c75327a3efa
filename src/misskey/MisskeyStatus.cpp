#include "MisskeyStatus.h"

#include "LXMisskeyAccount.h"
#include "MisskeyUser.h"

#include <QUrl>

std::shared_ptr<LXMisskeyStatus> MisskeyStatus::shownNote(std::shared_ptr<LXMisskeyStatus> note)
{
    while (note && note->text().isEmpty() && note->renote()) {
        note = note->renote();
    }
    return note;
}

MisskeyStatus::MisskeyStatus(std::shared_ptr<LXMisskeyStatus> misskeyStatus)
    : m_misskeyStatus(shownNote(std::move(misskeyStatus)))
{
    if (!m_misskeyStatus) {
        return;
    }
    setUser(std::make_shared<MisskeyUser>(m_misskeyStatus->user()));
    setStatusID(m_misskeyStatus->statusID());
    setText(m_misskeyStatus->text());
    setSpoilerText(m_misskeyStatus->contentWarning());
    setUrl(m_misskeyStatus->url());
    setUri(m_misskeyStatus->uri());
    setAttributedText(m_misskeyStatus->attributedStringWithEmojisReplaced());
    setAttributedSpoilerText(m_misskeyStatus->attributedContentWarningWithEmojisReplaced());
}

std::optional<QString> MisskeyStatus::authorServer() const
{
    if (!m_misskeyStatus || !m_misskeyStatus->user()) {
        return std::nullopt;
    }
    if (const std::optional<QString> host = m_misskeyStatus->user()->host(); host && !host->isEmpty()) {
        return *host;
    }
    if (!m_misskeyStatus->account()) {
        return std::nullopt;
    }
    return QUrl(m_misskeyStatus->account()->hostName()).host();
}

void MisskeyStatus::replyToStatusWithText(const QString &, Completion)
{}

void MisskeyStatus::bookmarkStatusWithCompletionHandler(Completion)
{}

void MisskeyStatus::favouriteStatusWithCompletionHandler(Completion)
{}

void MisskeyStatus::reblogStatusWithCompletionHandler(Completion)
{}
