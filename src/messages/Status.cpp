#include "Status.h"

#include <stdexcept>

namespace {
[[noreturn]] void notImplemented()
{
    throw std::logic_error("Not implemented");
}
} // namespace

StatusIdentity StatusIdentity::of(const Status &status)
{
    return {status.accountIdentifier(), status.statusID()};
}

Status::Status() : m_objectCreated(QDateTime::currentDateTimeUtc())
{}

Status::Status(const QDateTime &objectCreated) : m_objectCreated(objectCreated)
{}

RichText Status::attributedText() const
{
    return m_attributedText ? *m_attributedText : RichText(m_text);
}

QString Status::spoilerOrText() const
{
    return m_spoilerText.isEmpty() ? m_text : m_spoilerText;
}

RichText Status::attributedSpoilerOrText() const
{
    if (m_attributedSpoilerText && !m_attributedSpoilerText->isEmpty()) {
        return *m_attributedSpoilerText;
    }
    return attributedText();
}

QString Status::textForScripting() const
{
    if (m_attributedText) {
        return m_attributedText->string();
    }
    return m_text.isNull() ? QStringLiteral("") : m_text;
}

QString Status::rawTextForScripting() const
{
    if (!m_text.isNull()) {
        return m_text;
    }
    return m_attributedText ? m_attributedText->string() : QStringLiteral("");
}

QString Status::usernameForScripting() const
{
    return m_user ? m_user->username() : QStringLiteral("");
}

QString Status::screenNameForScripting() const
{
    return m_user ? m_user->screenName() : QStringLiteral("");
}

bool Status::canReply() const
{
    return false;
}

void Status::replyToStatusWithText(const QString & /*text*/, Completion /*completion*/)
{
    notImplemented();
}

bool Status::canBookmark() const
{
    return false;
}

void Status::bookmarkStatusWithCompletionHandler(Completion /*completion*/)
{
    notImplemented();
}

bool Status::canFavourite() const
{
    return false;
}

void Status::favouriteStatusWithCompletionHandler(Completion /*completion*/)
{
    notImplemented();
}

bool Status::canReblog() const
{
    return false;
}

void Status::reblogStatusWithCompletionHandler(Completion /*completion*/)
{
    notImplemented();
}
