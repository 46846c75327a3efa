#include "ScriptingService.h"

#include "ApplicationAdaptor.h"
#include "DummyStatus.h"
#include "ScriptingAdaptor.h"
#include "ShellLogging.h"
#include "StreamController.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>

namespace {
const QString ApplicationInterface = QStringLiteral("org.freedesktop.Application");
constexpr int ActivationTimeoutMs = 5000;
} // namespace

QDBusArgument &operator<<(QDBusArgument &argument, const ScriptedStatus &status)
{
    argument.beginStructure();
    argument << status.uniqueID << status.text << status.rawText << status.username << status.screenName;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, ScriptedStatus &status)
{
    argument.beginStructure();
    argument >> status.uniqueID >> status.text >> status.rawText >> status.username >> status.screenName;
    argument.endStructure();
    return argument;
}

ScriptingService::ScriptingService(StreamController &streams, StatusesProvider statuses,
                                   VisibilityProvider overlayVisible, QObject *parent)
    : QObject(parent), m_streams(streams), m_statuses(std::move(statuses)), m_overlayVisible(std::move(overlayVisible))
{
    qDBusRegisterMetaType<ScriptedStatus>();
    qDBusRegisterMetaType<QList<ScriptedStatus>>();
    // Owned by this object; QtDBus exports them with it.
    new ScriptingAdaptor(this);
    new ApplicationAdaptor(this);
}

ScriptingService::~ScriptingService()
{
    if (m_connection) {
        // Hand the name back at once, so a new instance need not wait for this process to end.
        m_connection->unregisterService(m_serviceName);
        m_connection->unregisterObject(ObjectPath);
    }
}

ScriptingService::Registration ScriptingService::registerOn(QDBusConnection connection, const QString &serviceName)
{
    if (!connection.isConnected() || connection.interface() == nullptr) {
        qCWarning(lcShell) << "No D-Bus session bus; scripting is unavailable:" << connection.lastError().message();
        return Registration::Failed;
    }
    // The object goes up first, so a script that sees the name can call it at once.
    if (!connection.registerObject(ObjectPath, this, QDBusConnection::ExportAdaptors)) {
        qCWarning(lcShell) << "Cannot export" << ObjectPath << "on the session bus";
        return Registration::Failed;
    }
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = connection.interface()->registerService(
        serviceName, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        connection.unregisterObject(ObjectPath);
        if (!reply.isValid()) {
            qCWarning(lcShell) << "Cannot claim" << serviceName << "on the session bus:" << reply.error().message();
            return Registration::Failed;
        }
        return Registration::NameTaken;
    }
    m_connection = connection;
    m_serviceName = serviceName;
    return Registration::Registered;
}

bool ScriptingService::activateRunningInstance(QDBusConnection connection, const QString &serviceName)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(serviceName, ObjectPath, ApplicationInterface, QStringLiteral("Activate"));
    // Lets the running instance's window take the focus the launcher gave this process.
    QVariantMap platformData;
    const QString startupId = qEnvironmentVariable("DESKTOP_STARTUP_ID");
    if (!startupId.isEmpty()) {
        platformData.insert(QStringLiteral("desktop-startup-id"), startupId);
    }
    const QString activationToken = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    if (!activationToken.isEmpty()) {
        platformData.insert(QStringLiteral("activation-token"), activationToken);
    }
    call << platformData;
    const QDBusMessage reply = connection.call(call, QDBus::Block, ActivationTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qCWarning(lcShell) << "The running instance did not answer:" << reply.errorMessage();
        return false;
    }
    return true;
}

QUrl ScriptingService::urlFromScript(const QString &text)
{
    if (text.isEmpty()) {
        return {};
    }
    const QUrl url(text, QUrl::StrictMode);
    static const QStringList schemes{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("data")};
    return url.isValid() && schemes.contains(url.scheme()) ? url : QUrl();
}

bool ScriptingService::isWithinLimits(const QString &text, const QString &url)
{
    return text.size() <= MaximumTextLength && url.size() <= MaximumUrlLength;
}

std::shared_ptr<Status> ScriptingService::makeStatus(const QString &html, const QString &profileImageURL)
{
    auto status = std::make_shared<DummyStatus>();
    status->setAttributedText(RichText::fromHtml(html));
    auto user = std::make_shared<User>();
    user->setProfileImageURL(urlFromScript(profileImageURL));
    status->setUser(std::move(user));
    return status;
}

bool ScriptingService::acceptsSizes(const QString &text, const QString &url)
{
    if (isWithinLimits(text, url)) {
        return true;
    }
    qCWarning(lcShell) << "Refused a scripted text of" << text.size() << "characters with an avatar URL of"
                       << url.size();
    if (calledFromDBus()) {
        sendErrorReply(QDBusError::LimitsExceeded,
                       QStringLiteral("The text may have at most %1 characters and the URL at most %2.")
                           .arg(MaximumTextLength)
                           .arg(MaximumUrlLength));
    }
    return false;
}

bool ScriptingService::showStatus(const QString &html, const QString &profileImageURL)
{
    if (!acceptsSizes(html, profileImageURL)) {
        return false;
    }
    m_streams.showStatus(makeStatus(html, profileImageURL));
    return true;
}

std::optional<qint64> ScriptingService::showStatusIntent(const QString &text, const QString &avatarURL)
{
    if (!acceptsSizes(text, avatarURL)) {
        return std::nullopt;
    }
    m_streams.showStatus(makeStatus(text.isEmpty() ? QStringLiteral("null") : text, avatarURL));
    return m_overlayVisible && m_overlayVisible() ? IntentShownOnOverlay : IntentOverlayHidden;
}

QList<ScriptedStatus> ScriptingService::statuses() const
{
    QList<ScriptedStatus> result;
    if (!m_statuses) {
        return result;
    }
    const QList<std::shared_ptr<Status>> statuses = m_statuses();
    result.reserve(statuses.size());
    for (const std::shared_ptr<Status> &status : statuses) {
        if (status) {
            result.append({status->statusID(), status->textForScripting(), status->rawTextForScripting(),
                           status->usernameForScripting(), status->screenNameForScripting()});
        }
    }
    return result;
}

void ScriptingService::activate(const QVariantMap &platformData)
{
    Q_UNUSED(platformData)
    qCInfo(lcShell) << "Asked to come forward (org.freedesktop.Application.Activate)";
    Q_EMIT activated();
}
