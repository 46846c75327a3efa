#pragma once

#include <QString>
#include <QVariantMap>

// An error as the service clients report it: a domain, a code and details. A JSON reply holding
// "error" becomes code 0 with the reply under "response". Success is an empty std::optional<Error>.
class Error
{
public:
    Error() = default;
    Error(QString domain, int code, QVariantMap userInfo = {});

    QString domain() const { return m_domain; }
    int code() const { return m_code; }
    QVariantMap userInfo() const { return m_userInfo; }

    // userInfo's "description" when present, else "<domain> error <code>".
    QString localizedDescription() const;

    bool operator==(const Error &) const = default;

private:
    QString m_domain;
    int m_code = 0;
    QVariantMap m_userInfo;
};
