#include "Error.h"

Error::Error(QString domain, int code, QVariantMap userInfo)
    : m_domain(std::move(domain)), m_code(code), m_userInfo(std::move(userInfo))
{}

QString Error::localizedDescription() const
{
    const QString description = m_userInfo.value(QStringLiteral("description")).toString();
    if (!description.isEmpty()) {
        return description;
    }
    return QStringLiteral("%1 error %2").arg(m_domain).arg(m_code);
}
