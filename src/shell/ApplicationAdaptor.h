#pragma once

#include "ScriptingService.h"

#include <QDBusAbstractAdaptor>

// The desktop's standard way to bring a running application forward
// (org.freedesktop.Application); a second start of Quillfen uses it too. Files and actions are
// not part of Quillfen, so only Activate is offered.
class ApplicationAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    explicit ApplicationAdaptor(ScriptingService *service);

public Q_SLOTS:
    void Activate(const QVariantMap &platform_data);

private:
    ScriptingService *m_service;
};
