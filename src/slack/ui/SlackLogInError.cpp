/*
 * Turns the single reason an error holds into text for the user. The relay's and Slack's own
 * descriptions pass through unchanged.
 */
#include "SlackLogInError.h"

QString SlackLogInError::localizedDescription() const
{
    if (const auto *auth = authError()) {
        return auth->localizedDescription();
    }
    if (const auto *slack = slackError()) {
        return slack->localizedDescription();
    }
    // Not null here: the other two kinds have returned above. A fourth kind in Reason would need
    // its own branch before this line.
    const PageLoadFailure *failure = pageLoadFailure();
    //: The relay's log-in page did not load; %1 is the web engine's reason, e.g.
    //: "net::ERR_CONNECTION_REFUSED".
    return tr("The log-in page could not be loaded (%1).").arg(failure->description);
}

std::optional<QUrl> SlackLogInError::helpURL() const
{
    if (const auto *auth = authError()) {
        return auth->helpURL();
    }
    return std::nullopt;
}

bool SlackLogInError::isHelpURL(const QUrl &url)
{
    const QString scheme = url.scheme();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 ||
            scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0);
}
