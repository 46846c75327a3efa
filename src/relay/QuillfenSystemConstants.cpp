#include "QuillfenSystemConstants.h"

#include "QuillfenServerAPI.h"
#include "RelayLogging.h"
#include "UserDefaults.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

QJsonObject storedObject(UserDefaults &defaults)
{
    const QByteArray bytes = defaults.dataForKey(QString::fromLatin1(QuillfenSystemConstants::defaultsKey));
    return quillfenJsonObject(bytes).value_or(QJsonObject());
}

QJsonValue slackMember(UserDefaults &defaults, const char *key)
{
    const QJsonValue slack = storedObject(defaults).value(QLatin1String("slack"));
    return slack.isObject() ? slack.toObject().value(QLatin1String(key)) : QJsonValue(QJsonValue::Undefined);
}

} // namespace

void QuillfenSystemConstants::refreshInBackground(QuillfenServerAPI &api, UserDefaults &defaults,
                                                  std::function<void(const QVariantMap &)> handler)
{
    // The completion runs on the main thread; storing the bytes there keeps the document and the
    // prompt's view of it in step.
    api.systemConstants([&defaults, handler = std::move(handler)](std::optional<QByteArray> bytes,
                                                                  std::optional<RelayAPIError> error) {
        if (bytes) {
            defaults.setValue(QString::fromLatin1(defaultsKey), *bytes);
        } else if (error) {
            qCWarning(lcRelay).noquote()
                << QStringLiteral("Quillfen: could not fetch the system constants: %1").arg(error->logDescription());
        }
        if (handler) {
            handler(stored(defaults));
        }
    });
}

void QuillfenSystemConstants::refreshInBackground(std::function<void(const QVariantMap &)> handler)
{
    refreshInBackground(QuillfenServerAPI::shared(), UserDefaults::standard(), std::move(handler));
}

QVariantMap QuillfenSystemConstants::stored(UserDefaults &defaults)
{
    return storedObject(defaults).toVariantMap();
}

QVariantMap QuillfenSystemConstants::stored()
{
    return stored(UserDefaults::standard());
}

bool QuillfenSystemConstants::slackEnabled(UserDefaults &defaults)
{
    const QJsonValue enabled = slackMember(defaults, "enabled");
    return enabled.isBool() && enabled.toBool();
}

bool QuillfenSystemConstants::slackEnabled()
{
    return slackEnabled(UserDefaults::standard());
}

bool QuillfenSystemConstants::slackRefused(UserDefaults &defaults)
{
    const QJsonValue enabled = slackMember(defaults, "enabled");
    return enabled.isBool() && !enabled.toBool();
}

std::optional<QString> QuillfenSystemConstants::oauthUserAgent(UserDefaults &defaults)
{
    const QJsonValue agent = slackMember(defaults, "oauth-user-agent");
    if (!agent.isString() || agent.toString().isEmpty()) {
        return std::nullopt;
    }
    return agent.toString();
}

std::optional<QString> QuillfenSystemConstants::oauthUserAgent()
{
    return oauthUserAgent(UserDefaults::standard());
}
