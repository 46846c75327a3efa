#pragma once

#include "Error.h"

#include <QCoreApplication>
#include <QString>

#include <optional>
#include <variant>

// What the relay server refused, as the program tells the user. The cases keep their order.
class QuillfenServerError
{
    Q_DECLARE_TR_FUNCTIONS(QuillfenServerError)
public:
    enum Kind
    {
        slackRefused,
        refused,
        http,
        noSession,
        unauthorized,
        unknownWorkspace,
        notLinked,
        notAMember,
        botNotInChannel,
        upstream,
    };

    QuillfenServerError(Kind kind = noSession) : m_kind(kind) {}
    static QuillfenServerError makeSlackRefused(std::optional<QString> detail);
    static QuillfenServerError makeRefused(QString code);
    static QuillfenServerError makeHttp(int status, QString body);

    // The error for a machine-readable code of the server (an error answer or a refused channel).
    static QuillfenServerError fromCode(const QString &code, const std::optional<QString> &detail);
    // The error of a non-success answer: its body read as an error record, status 401 always
    // `unauthorized` when it is one, `http` when it is not.
    static QuillfenServerError fromResponse(int status, const QByteArray &body);

    Kind kind() const { return m_kind; }
    const std::optional<QString> &detail() const { return m_detail; } // slackRefused
    const QString &code() const { return m_code; }                    // refused
    int status() const { return m_status; }                           // http
    const QString &body() const { return m_body; }                    // http

    QString localizedDescription() const;
    // For the log: the case and its code or status, never a body.
    QString debugDescription() const;

    bool operator==(const QuillfenServerError &) const = default;

private:
    Kind m_kind;
    std::optional<QString> m_detail;
    QString m_code;
    int m_status = 0;
    QString m_body;
};

// A reply the program could not read.
class QuillfenHTTPError
{
    Q_DECLARE_TR_FUNCTIONS(QuillfenHTTPError)
public:
    enum Kind
    {
        invalidResponse,
    };
    QuillfenHTTPError(Kind kind = invalidResponse) : m_kind(kind) {}
    Kind kind() const { return m_kind; }
    QString localizedDescription() const;
    bool operator==(const QuillfenHTTPError &) const = default;

private:
    Kind m_kind;
};

// How a relay REST operation failed: the server's refusal, an unreadable reply, or the network's
// own error (domain "QNetworkReply", unchanged).
class RelayAPIError
{
public:
    RelayAPIError(QuillfenServerError error) : m_value(std::move(error)) {}
    RelayAPIError(QuillfenHTTPError error) : m_value(error) {}
    RelayAPIError(Error transportError) : m_value(std::move(transportError)) {}

    const QuillfenServerError *serverError() const { return std::get_if<QuillfenServerError>(&m_value); }
    const QuillfenHTTPError *httpError() const { return std::get_if<QuillfenHTTPError>(&m_value); }
    const Error *transportError() const { return std::get_if<Error>(&m_value); }
    bool is(QuillfenServerError::Kind kind) const { return serverError() != nullptr && serverError()->kind() == kind; }

    QString localizedDescription() const;
    QString debugDescription() const;
    // The user's text for the log, except that an error answer's body (an arbitrary page from
    // the server) is left out.
    QString logDescription() const;

    bool operator==(const RelayAPIError &) const = default;

private:
    std::variant<QuillfenServerError, QuillfenHTTPError, Error> m_value;
};
