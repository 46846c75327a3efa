#pragma once

#include "QuillfenAuthError.h"
#include "SlackAPIError.h"

#include <QCoreApplication>
#include <QString>
#include <QUrl>

#include <optional>
#include <variant>

// What ended a Slack sign-in without a workspace: the relay's answer (QuillfenAuthError), Slack's
// answer to the identity or emoji request (SlackAPIError), or the log-in page that could not be
// loaded (the web engine's description and code). A value type.
class SlackLogInError
{
    Q_DECLARE_TR_FUNCTIONS(SlackLogInError)
public:
    struct PageLoadFailure
    {
        QString description;
        int code = 0;
        bool operator==(const PageLoadFailure &) const = default;
    };
    using Reason = std::variant<QuillfenAuthError, SlackAPIError, PageLoadFailure>;

    SlackLogInError(QuillfenAuthError error) : m_reason(std::move(error)) {}
    SlackLogInError(SlackAPIError error) : m_reason(std::move(error)) {}
    SlackLogInError(PageLoadFailure failure) : m_reason(std::move(failure)) {}

    const Reason &reason() const { return m_reason; }
    // The reason of that kind, null when the error is of another kind.
    const QuillfenAuthError *authError() const { return std::get_if<QuillfenAuthError>(&m_reason); }
    const SlackAPIError *slackError() const { return std::get_if<SlackAPIError>(&m_reason); }
    const PageLoadFailure *pageLoadFailure() const { return std::get_if<PageLoadFailure>(&m_reason); }

    QString localizedDescription() const;
    // The page about a refusal, when the relay named one.
    std::optional<QUrl> helpURL() const;

    // A page the program may open in the browser: http or https (any case) with a host.
    static bool isHelpURL(const QUrl &url);

    bool operator==(const SlackLogInError &) const = default;

private:
    Reason m_reason;
};
