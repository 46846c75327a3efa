#include "QuillfenAuthError.h"

#include "SlackLogInError.h"

QuillfenAuthError QuillfenAuthError::makeRefused(QString code, std::optional<QString> message,
                                                 std::optional<QUrl> helpURL)
{
    QuillfenAuthError error(refused);
    error.m_code = std::move(code);
    error.m_message = std::move(message);
    if (helpURL && SlackLogInError::isHelpURL(*helpURL)) {
        error.m_helpURL = std::move(helpURL);
    }
    return error;
}

QuillfenAuthError QuillfenAuthError::makeMissingTokens()
{
    return QuillfenAuthError(missingTokens);
}

QString QuillfenAuthError::localizedDescription() const
{
    switch (m_kind) {
    case refused:
        if (m_message && !m_message->isEmpty()) {
            return *m_message;
        }
        //: auth error
        return tr("The Quillfen server refused the log-in: %1").arg(m_code);
    case missingTokens:
        //: auth error
        return tr("The Quillfen server did not send back a Slack token.");
    }
    return {};
}
