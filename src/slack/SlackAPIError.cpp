#include "SlackAPIError.h"

SlackAPIError SlackAPIError::makeApi(QString code)
{
    SlackAPIError error(api);
    error.m_code = std::move(code);
    return error;
}

SlackAPIError SlackAPIError::makeHttp(int status)
{
    SlackAPIError error(http);
    error.m_status = status;
    return error;
}

SlackAPIError SlackAPIError::makeNetwork(QString description)
{
    SlackAPIError error(network);
    error.m_description = std::move(description);
    return error;
}

SlackAPIError SlackAPIError::makeJson(QString description)
{
    SlackAPIError error(json);
    error.m_description = std::move(description);
    return error;
}

QString SlackAPIError::localizedDescription() const
{
    switch (m_kind) {
    case api:
        //: Slack's Web API refused a call; %1 is Slack's error code, e.g. "invalid_auth".
        return tr("Slack refused the request: %1").arg(m_code);
    case http:
        //: Slack's Web API answered with an HTTP error status; %1 is the status number.
        return tr("Slack answered with %1.").arg(m_status);
    case missingAccessToken:
        //: A Slack workspace has no stored access token.
        return tr("This Slack workspace has no access token, please log in again.");
    case malformedResponse:
        //: Slack's Web API sent an answer of an unexpected shape.
        return tr("Slack sent a response Quillfen could not read.");
    case network:
    case json:
        return m_description;
    }
    return {};
}
