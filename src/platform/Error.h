#pragma once

#include <QString>
#include <QVariantMap>

// An error as the service clients report it: a domain, a code and details. A JSON reply holding
// "error" becomes code 0 with the reply under "response". Success is an empty std::optional<Error>.
// Domain and code are for the log; what the user reads is a sentence of the place that failed
// (headline) with localizedDetails() below it.
class Error
{
public:
    Error() = default;
    Error(QString domain, int code, QVariantMap userInfo = {});

    QString domain() const { return m_domain; }
    int code() const { return m_code; }
    QVariantMap userInfo() const { return m_userInfo; }

    // The server's own explanation of a refusal: "error_description", else "error", of its reply
    // ("response") or of a sign-in redirect (top level); empty when the server gave none.
    QString serverMessage() const;
    // What explains the failure below a headline: the server's message, else the "description";
    // empty when there is neither.
    QString localizedDetails() const;
    // One sentence for the user: localizedDetails(), else a general sentence. Never the domain
    // and code.
    QString localizedDescription() const;
    // Domain, code and details, for log lines.
    QString debugDescription() const;

    bool operator==(const Error &) const = default;

private:
    QString m_domain;
    int m_code = 0;
    QVariantMap m_userInfo;
};
