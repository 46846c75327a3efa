#include "ScriptingAdaptor.h"

ScriptingAdaptor::ScriptingAdaptor(ScriptingService *service) : QDBusAbstractAdaptor(service), m_service(service)
{}

void ScriptingAdaptor::ShowStatus(const QString &html, const QString &profileImageURL)
{
    m_service->showStatus(html, profileImageURL);
}

qlonglong ScriptingAdaptor::ShowStatusIntent(const QString &text, const QString &avatarURL)
{
    return m_service->showStatusIntent(text, avatarURL);
}

QList<ScriptedStatus> ScriptingAdaptor::Statuses() const
{
    return m_service->statuses();
}
