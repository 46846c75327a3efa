#pragma once

#include "ScriptingService.h"

#include <QDBusAbstractAdaptor>

// The published scripting interface org.quillfen.Quillfen on the service's object. The
// introspection text is resources/org.quillfen.Quillfen.xml, word for word; a test keeps the two
// together.
class ScriptingAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.quillfen.Quillfen")
    Q_CLASSINFO(
        "D-Bus Introspection",
        ""
        "  <interface name=\"org.quillfen.Quillfen\">\n"
        "    <method name=\"ShowStatus\">\n"
        "      <arg name=\"html\" type=\"s\" direction=\"in\"/>\n"
        "      <arg name=\"profileImageURL\" type=\"s\" direction=\"in\"/>\n"
        "    </method>\n"
        "    <method name=\"ShowStatusIntent\">\n"
        "      <arg name=\"text\" type=\"s\" direction=\"in\"/>\n"
        "      <arg name=\"avatarURL\" type=\"s\" direction=\"in\"/>\n"
        "      <arg name=\"code\" type=\"x\" direction=\"out\"/>\n"
        "    </method>\n"
        "    <method name=\"Statuses\">\n"
        "      <arg name=\"statuses\" type=\"a(sssss)\" direction=\"out\"/>\n"
        "      <annotation name=\"org.qtproject.QtDBus.QtTypeName.Out0\" value=\"QList&lt;ScriptedStatus&gt;\"/>\n"
        "    </method>\n"
        "  </interface>\n")
public:
    explicit ScriptingAdaptor(ScriptingService *service);

public Q_SLOTS:
    void ShowStatus(const QString &html, const QString &profileImageURL);
    qlonglong ShowStatusIntent(const QString &text, const QString &avatarURL);
    QList<ScriptedStatus> Statuses() const;

private:
    ScriptingService *m_service;
};
