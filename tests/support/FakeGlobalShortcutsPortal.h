#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QList>
#include <QString>
#include <QTimer>
#include <QVariantMap>

// One element of the portal's a(sa{sv}): a shortcut's id and its properties.
struct FakePortalShortcut
{
    QString id;
    QVariantMap properties;
};

inline QDBusArgument &operator<<(QDBusArgument &argument, const FakePortalShortcut &shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

inline const QDBusArgument &operator>>(const QDBusArgument &argument, FakePortalShortcut &shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

Q_DECLARE_METATYPE(FakePortalShortcut)

// The desktop portal's org.freedesktop.portal.GlobalShortcuts as its published documentation
// describes it (version 1): CreateSession and BindShortcuts answer with a Request object path built
// from the caller's handle_token and send the results in that request's Response signal later;
// sessions live under .../session/SENDER/TOKEN and end with org.freedesktop.portal.Session.Close;
// Activated carries the session, the shortcut id, a timestamp and options. Binding accepts every
// shortcut and takes its preferred trigger for the trigger description. Without `offersShortcuts`
// it is a portal of an older desktop: the service is there, the interface is not.
class FakeGlobalShortcutsPortal : public QDBusVirtualObject
{
public:
    static inline const QString Service = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString Path = QStringLiteral("/org/freedesktop/portal/desktop");
    static inline const QString Interface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

    struct Binding
    {
        QString session;
        QList<FakePortalShortcut> shortcuts;
        QString parentWindow;
    };

    explicit FakeGlobalShortcutsPortal(const QDBusConnection &bus, bool offersShortcuts = true)
        : m_bus(bus), m_offersShortcuts(offersShortcuts)
    {
        qDBusRegisterMetaType<FakePortalShortcut>();
        qDBusRegisterMetaType<QList<FakePortalShortcut>>();
    }

    ~FakeGlobalShortcutsPortal() override
    {
        m_bus.unregisterService(Service);
        m_bus.unregisterObject(Path, QDBusConnection::UnregisterTree);
    }

    bool start()
    {
        return m_bus.registerVirtualObject(Path, this, QDBusConnection::SubPath) && m_bus.registerService(Service);
    }

    // Options each CreateSession call came with, in order.
    const QList<QVariantMap> &sessionRequests() const { return m_sessionRequests; }
    const QStringList &sessions() const { return m_sessions; }
    const QStringList &closedSessions() const { return m_closed; }
    const QList<Binding> &bindings() const { return m_bindings; }

    // The user pressed the shortcut's keys.
    void activate(const QString &session, const QString &id)
    {
        QDBusMessage signal = QDBusMessage::createSignal(Path, Interface, QStringLiteral("Activated"));
        signal << QVariant::fromValue(QDBusObjectPath(session)) << id << QVariant::fromValue(quint64(1234))
               << QVariantMap();
        m_bus.send(signal);
    }

    QString introspect(const QString &path) const override
    {
        if (path != Path || !m_offersShortcuts) {
            return {};
        }
        return QStringLiteral(R"xml(<interface name="org.freedesktop.portal.GlobalShortcuts">
  <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  <method name="BindShortcuts"><arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/>
    <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  <signal name="Activated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
  <property name="version" type="u" access="read"/>
</interface>)xml");
    }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const QList<QVariant> arguments = message.arguments();
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties") &&
            message.member() == QLatin1String("Get") && arguments.size() == 2) {
            if (m_offersShortcuts && arguments.at(0).toString() == Interface &&
                arguments.at(1).toString() == QLatin1String("version")) {
                connection.send(message.createReply(QVariant::fromValue(QDBusVariant(uint(1)))));
            } else {
                connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"),
                                                         QStringLiteral("No such interface")));
            }
            return true;
        }
        if (message.interface() == QLatin1String("org.freedesktop.portal.Session") &&
            message.member() == QLatin1String("Close")) {
            m_closed.append(message.path());
            m_sessions.removeAll(message.path());
            connection.send(message.createReply());
            return true;
        }
        if (message.interface() != Interface || !m_offersShortcuts || message.path() != Path) {
            return false; // the bus answers that there is no such method
        }
        if (message.member() == QLatin1String("CreateSession") && arguments.size() == 1) {
            const auto options = qdbus_cast<QVariantMap>(arguments.at(0));
            m_sessionRequests.append(options);
            const QString session = Path + QStringLiteral("/session/") + sender(message) + QLatin1Char('/') +
                                    options.value(QStringLiteral("session_handle_token")).toString();
            m_sessions.append(session);
            // The documented quirk: the session handle comes as a string.
            answer(message, connection, options, {{QStringLiteral("session_handle"), session}});
            return true;
        }
        if (message.member() == QLatin1String("BindShortcuts") && arguments.size() == 4) {
            const QString session = qdbus_cast<QDBusObjectPath>(arguments.at(0)).path();
            if (!m_sessions.contains(session)) {
                connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                                         QStringLiteral("No such session")));
                return true;
            }
            Binding binding{session, qdbus_cast<QList<FakePortalShortcut>>(arguments.at(1)),
                            arguments.at(2).toString()};
            m_bindings.append(binding);
            QList<FakePortalShortcut> bound;
            for (const FakePortalShortcut &shortcut : std::as_const(binding.shortcuts)) {
                bound.append(
                    {shortcut.id,
                     {{QStringLiteral("description"), shortcut.properties.value(QStringLiteral("description"))},
                      {QStringLiteral("trigger_description"),
                       shortcut.properties.value(QStringLiteral("preferred_trigger"))}}});
            }
            answer(message, connection, qdbus_cast<QVariantMap>(arguments.at(3)),
                   {{QStringLiteral("shortcuts"), QVariant::fromValue(bound)}});
            return true;
        }
        return false;
    }

private:
    // The caller's unique name without the ':' and with '_' for '.', as request and session paths have it.
    static QString sender(const QDBusMessage &message)
    {
        QString name = message.service().mid(1);
        return name.replace(QLatin1Char('.'), QLatin1Char('_'));
    }

    // Replies with the request's path, then sends its results in the request's Response signal.
    void answer(const QDBusMessage &message, const QDBusConnection &connection, const QVariantMap &options,
                const QVariantMap &results)
    {
        const QString request = Path + QStringLiteral("/request/") + sender(message) + QLatin1Char('/') +
                                options.value(QStringLiteral("handle_token")).toString();
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        QDBusConnection bus = connection;
        QTimer::singleShot(0, [bus, request, results]() mutable {
            QDBusMessage response = QDBusMessage::createSignal(
                request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
            response << uint(0) << results;
            bus.send(response);
        });
    }

    QDBusConnection m_bus;
    bool m_offersShortcuts;
    QList<QVariantMap> m_sessionRequests;
    QStringList m_sessions;
    QStringList m_closed;
    QList<Binding> m_bindings;
};
