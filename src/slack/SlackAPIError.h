#pragma once

#include <QCoreApplication>
#include <QString>

// Why a Slack Web API call failed, in words a user can read. The first four cases are Slack's own
// answers; `network` and `json` carry the platform's description of a transport failure or a body
// that is not JSON.
class SlackAPIError
{
    Q_DECLARE_TR_FUNCTIONS(SlackAPIError)
public:
    enum Kind
    {
        api,
        http,
        missingAccessToken,
        malformedResponse,
        network,
        json,
    };

    SlackAPIError(Kind kind = malformedResponse) : m_kind(kind) {}
    static SlackAPIError makeApi(QString code);
    static SlackAPIError makeHttp(int status);
    static SlackAPIError makeNetwork(QString description);
    static SlackAPIError makeJson(QString description);

    Kind kind() const { return m_kind; }
    const QString &code() const { return m_code; } // api
    int status() const { return m_status; }        // http

    QString localizedDescription() const;

    bool operator==(const SlackAPIError &) const = default;

private:
    Kind m_kind;
    QString m_code;
    int m_status = 0;
    QString m_description; // network, json
};
