/*
 * Passes the D-Bus Activate call straight on to the scripting service, platform data unchanged.
 */
#include "ApplicationAdaptor.h"

ApplicationAdaptor::ApplicationAdaptor(ScriptingService *service) : QDBusAbstractAdaptor(service), m_service(service)
{}

void ApplicationAdaptor::Activate(const QVariantMap &platform_data)
{
    m_service->activate(platform_data);
}
