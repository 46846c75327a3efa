/*
 * Looks for a readable explanation in the error's details and falls back step by step. The reply
 * under "response" is tried first, then the top level of the details, then "description", and last
 * a general sentence or, for logs, the bare domain and code. An empty string means "nothing found"
 * at each step.
 */
#include "Error.h"

#include <QCoreApplication>

namespace {

QString explanation(const QVariantMap &map)
{
    // Trimmed before the test, so a description of blanks only counts as absent and "error" is
    // tried.
    const QString description = map.value(QStringLiteral("error_description")).toString().trimmed();
    if (!description.isEmpty()) {
        return description;
    }
    // "error" is either the explanation itself or an object carrying it as "message".
    const QVariant error = map.value(QStringLiteral("error"));
    if (error.typeId() == QMetaType::QVariantMap) {
        const QVariant message = error.toMap().value(QStringLiteral("message"));
        return message.typeId() == QMetaType::QString ? message.toString().trimmed() : QString();
    }
    // An "error" that is a number or a boolean explains nothing and gives an empty string.
    return error.typeId() == QMetaType::QString ? error.toString().trimmed() : QString();
}

} // namespace

Error::Error(QString domain, int code, QVariantMap userInfo)
    : m_domain(std::move(domain)), m_code(code), m_userInfo(std::move(userInfo))
{}

QString Error::serverMessage() const
{
    // Without a "response" this searches an empty map, which yields an empty string and leads to
    // the top level.
    const QString fromReply = explanation(m_userInfo.value(QStringLiteral("response")).toMap());
    return fromReply.isEmpty() ? explanation(m_userInfo) : fromReply;
}

QString Error::localizedDetails() const
{
    const QString message = serverMessage();
    return message.isEmpty() ? m_userInfo.value(QStringLiteral("description")).toString() : message;
}

QString Error::localizedDescription() const
{
    const QString details = localizedDetails();
    return details.isEmpty() ? QCoreApplication::translate("Error", "An unexpected error occurred.") : details;
}

QString Error::debugDescription() const
{
    const QString details = localizedDetails();
    return details.isEmpty() ? QStringLiteral("%1 %2").arg(m_domain).arg(m_code)
                             : QStringLiteral("%1 %2: %3").arg(m_domain).arg(m_code).arg(details);
}
