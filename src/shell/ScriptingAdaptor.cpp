#include "ScriptingAdaptor.h"

ScriptingAdaptor::ScriptingAdaptor(ScriptingService *service) : QDBusAbstractAdaptor(service), m_service(service)
{}

void ScriptingAdaptor::ShowStatus(const QString &html, const QString &profileImageURL)
{
    m_service->showStatus(html, profileImageURL);
}

qlonglong ScriptingAdaptor::ShowStatusIntent(const QString &text, const QString &avatarURL)
{
    // A refused call has its error reply sent already; this value is not delivered.
    return m_service->showStatusIntent(text, avatarURL).value_or(0);
}

QList<ScriptedStatus> ScriptingAdaptor::Statuses() const
{
    return m_service->statuses();
}
