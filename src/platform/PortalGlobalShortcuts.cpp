#include "PortalGlobalShortcuts.h"

#include "Logging.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QRandomGenerator>

namespace {

const QString PortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString ShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString RequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString SessionInterface = QStringLiteral("org.freedesktop.portal.Session");
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// One element of the portal's a(sa{sv}): a shortcut's id and its properties.
struct PortalShortcut
{
    QString id;
    QVariantMap properties;
};

QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

} // namespace

Q_DECLARE_METATYPE(PortalShortcut)

PortalGlobalShortcuts::PortalGlobalShortcuts(const QDBusConnection &bus, QObject *parent)
    : GlobalShortcuts(parent), m_bus(bus)
{
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    m_bus.connect(PortalService, PortalPath, ShortcutsInterface, QStringLiteral("Activated"), this,
                  SLOT(shortcutActivated(QDBusMessage)));
    askVersion();
}

PortalGlobalShortcuts::~PortalGlobalShortcuts()
{
    closeSession();
}

QString PortalGlobalShortcuts::triggerForSequence(const QKeySequence &sequence)
{
    if (sequence.isEmpty()) {
        return {};
    }
    const QKeyCombination chord = sequence[0];
    // The portal's trigger form: modifiers, then the key's XKB name, joined by "+".
    static const QHash<Qt::Key, QString> names{
        {Qt::Key_Escape, QStringLiteral("Escape")},       {Qt::Key_Tab, QStringLiteral("Tab")},
        {Qt::Key_Backspace, QStringLiteral("BackSpace")}, {Qt::Key_Return, QStringLiteral("Return")},
        {Qt::Key_Insert, QStringLiteral("Insert")},       {Qt::Key_Delete, QStringLiteral("Delete")},
        {Qt::Key_Pause, QStringLiteral("Pause")},         {Qt::Key_Print, QStringLiteral("Print")},
        {Qt::Key_Home, QStringLiteral("Home")},           {Qt::Key_End, QStringLiteral("End")},
        {Qt::Key_Left, QStringLiteral("Left")},           {Qt::Key_Up, QStringLiteral("Up")},
        {Qt::Key_Right, QStringLiteral("Right")},         {Qt::Key_Down, QStringLiteral("Down")},
        {Qt::Key_PageUp, QStringLiteral("Page_Up")},      {Qt::Key_PageDown, QStringLiteral("Page_Down")},
        {Qt::Key_Space, QStringLiteral("space")},
    };
    const Qt::Key key = chord.key();
    QString name;
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35) {
        name = QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1);
    } else if (names.contains(key)) {
        name = names.value(key);
    } else if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) {
        name = QChar(static_cast<char16_t>(key)).toLower();
    } else {
        return {}; // the portal's own dialog lets the user pick it
    }
    QStringList parts;
    const Qt::KeyboardModifiers modifiers = chord.keyboardModifiers();
    if (modifiers.testFlag(Qt::ControlModifier)) {
        parts << QStringLiteral("CTRL");
    }
    if (modifiers.testFlag(Qt::AltModifier)) {
        parts << QStringLiteral("ALT");
    }
    if (modifiers.testFlag(Qt::ShiftModifier)) {
        parts << QStringLiteral("SHIFT");
    }
    if (modifiers.testFlag(Qt::MetaModifier)) {
        parts << QStringLiteral("LOGO");
    }
    parts << name;
    return parts.join(QLatin1Char('+'));
}

void PortalGlobalShortcuts::askVersion()
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(PortalService, PortalPath, PropertiesInterface, QStringLiteral("Get"));
    call << ShortcutsInterface << QStringLiteral("version");
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *answer) {
        answer->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *answer;
        m_known = true;
        m_available = !reply.isError() && reply.value().variant().toUInt() >= 1;
        qCInfo(lcPlatform).noquote() << (m_available ? "The desktop portal offers global shortcuts, version"
                                                     : "The desktop portal offers no global shortcuts")
                                     << (m_available ? QString::number(reply.value().variant().toUInt())
                                                     : reply.error().message());
        setShortcuts(m_shortcuts);
    });
}

void PortalGlobalShortcuts::setShortcuts(const QList<Shortcut> &shortcuts)
{
    m_shortcuts = shortcuts;
    clearStatuses();
    bool any = false;
    for (const Shortcut &shortcut : shortcuts) {
        const bool wanted = !shortcut.sequence.isEmpty();
        any = any || wanted;
        setStatus(shortcut.id,
                  !wanted ? Status::Unset : (m_known && !m_available ? Status::Unavailable : Status::Pending));
    }
    Q_EMIT statusChanged();
    if (!m_available) {
        return; // asked again once the portal has answered
    }
    if (m_waiting != Waiting::Nothing) {
        m_rebind = true; // the request under way is answered first
        return;
    }
    closeSession();
    if (any) {
        startSession();
    }
}

QString PortalGlobalShortcuts::nextToken()
{
    // Unique and not guessable, as the portal asks.
    return QStringLiteral("quillfen%1_%2").arg(++m_tokens).arg(QRandomGenerator::global()->generate());
}

QString PortalGlobalShortcuts::requestPath(const QString &token) const
{
    QString sender = m_bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return PortalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

void PortalGlobalShortcuts::request(const QString &method, QList<QVariant> arguments, QVariantMap options,
                                    int argumentOfOptions)
{
    const QString token = nextToken();
    options.insert(QStringLiteral("handle_token"), token);
    arguments.insert(argumentOfOptions, options);
    // Listening before the call, so the answer cannot come first.
    m_pendingRequest = requestPath(token);
    m_bus.connect(PortalService, m_pendingRequest, RequestInterface, QStringLiteral("Response"), this,
                  SLOT(requestAnswered(QDBusMessage)));
    QDBusMessage call = QDBusMessage::createMethodCall(PortalService, PortalPath, ShortcutsInterface, method);
    call.setArguments(arguments);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, method](QDBusPendingCallWatcher *answer) {
        answer->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *answer;
        if (reply.isError()) {
            qCWarning(lcPlatform).noquote() << "The portal refused" << method << "-" << reply.error().message();
            m_bus.disconnect(PortalService, m_pendingRequest, RequestInterface, QStringLiteral("Response"), this,
                             SLOT(requestAnswered(QDBusMessage)));
            m_pendingRequest.clear();
            m_waiting = Waiting::Nothing;
            failAll(Status::Refused);
            return;
        }
        const QString handle = reply.value().path();
        if (handle != m_pendingRequest) {
            // A portal older than the handle_token convention chose its own path.
            m_bus.disconnect(PortalService, m_pendingRequest, RequestInterface, QStringLiteral("Response"), this,
                             SLOT(requestAnswered(QDBusMessage)));
            m_pendingRequest = handle;
            m_bus.connect(PortalService, m_pendingRequest, RequestInterface, QStringLiteral("Response"), this,
                          SLOT(requestAnswered(QDBusMessage)));
        }
    });
}

void PortalGlobalShortcuts::startSession()
{
    m_waiting = Waiting::Session;
    request(QStringLiteral("CreateSession"), {}, {{QStringLiteral("session_handle_token"), nextToken()}}, 0);
}

void PortalGlobalShortcuts::bind()
{
    QList<PortalShortcut> shortcuts;
    for (const Shortcut &shortcut : std::as_const(m_shortcuts)) {
        if (shortcut.sequence.isEmpty()) {
            continue;
        }
        QVariantMap properties{{QStringLiteral("description"), shortcut.description}};
        const QString trigger = triggerForSequence(shortcut.sequence);
        if (!trigger.isEmpty()) {
            properties.insert(QStringLiteral("preferred_trigger"), trigger);
        }
        shortcuts.append({shortcut.id, properties});
    }
    m_waiting = Waiting::Binding;
    request(QStringLiteral("BindShortcuts"),
            {QVariant::fromValue(QDBusObjectPath(m_session)), QVariant::fromValue(shortcuts), QString()}, {}, 3);
}

void PortalGlobalShortcuts::closeSession()
{
    if (m_session.isEmpty()) {
        return;
    }
    m_bus.call(QDBusMessage::createMethodCall(PortalService, m_session, SessionInterface, QStringLiteral("Close")),
               QDBus::NoBlock);
    m_session.clear();
}

void PortalGlobalShortcuts::failAll(Status status)
{
    for (const Shortcut &shortcut : std::as_const(m_shortcuts)) {
        if (!shortcut.sequence.isEmpty()) {
            setStatus(shortcut.id, status);
        }
    }
    Q_EMIT statusChanged();
}

void PortalGlobalShortcuts::requestAnswered(const QDBusMessage &message)
{
    if (message.path() != m_pendingRequest || message.arguments().size() < 2) {
        return;
    }
    m_bus.disconnect(PortalService, m_pendingRequest, RequestInterface, QStringLiteral("Response"), this,
                     SLOT(requestAnswered(QDBusMessage)));
    m_pendingRequest.clear();
    const uint response = message.arguments().at(0).toUInt();
    const auto results = qdbus_cast<QVariantMap>(message.arguments().at(1));
    const Waiting answered = std::exchange(m_waiting, Waiting::Nothing);

    if (answered == Waiting::Session && response == 0) {
        // Given as a string, though it is an object path.
        m_session = results.value(QStringLiteral("session_handle")).toString();
    }
    if (std::exchange(m_rebind, false)) {
        closeSession();
        setShortcuts(m_shortcuts);
        return;
    }
    if (response != 0) {
        // 1: the user said no; 2: the portal gave up.
        qCInfo(lcPlatform) << "The portal did not bind the shortcuts; answer" << response;
        closeSession();
        failAll(Status::Refused);
        return;
    }
    if (answered == Waiting::Session) {
        if (m_session.isEmpty()) {
            failAll(Status::Refused);
            return;
        }
        bind();
        return;
    }
    const auto bound = qdbus_cast<QList<PortalShortcut>>(results.value(QStringLiteral("shortcuts")));
    for (const Shortcut &shortcut : std::as_const(m_shortcuts)) {
        if (shortcut.sequence.isEmpty()) {
            continue;
        }
        const auto found = std::find_if(bound.cbegin(), bound.cend(),
                                        [&](const PortalShortcut &entry) { return entry.id == shortcut.id; });
        if (found == bound.cend()) {
            setStatus(shortcut.id, Status::Refused);
        } else {
            setStatus(shortcut.id, Status::Active,
                      found->properties.value(QStringLiteral("trigger_description")).toString());
        }
    }
    Q_EMIT statusChanged();
}

void PortalGlobalShortcuts::shortcutActivated(const QDBusMessage &message)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 2 || m_session.isEmpty()) {
        return;
    }
    const QString session = qdbus_cast<QDBusObjectPath>(arguments.at(0)).path();
    const QString id = arguments.at(1).toString();
    if (session == m_session && status(id) == Status::Active) {
        Q_EMIT activated(id);
    }
}
