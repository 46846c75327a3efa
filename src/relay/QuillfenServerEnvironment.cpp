#include "QuillfenServerEnvironment.h"

#include "RelayBuildInfo.h"
#include "UserDefaults.h"

QuillfenServerEnvironment::QuillfenServerEnvironment(Value value, UserDefaults *defaults)
    : m_value(value), m_defaults(defaults)
{}

UserDefaults &QuillfenServerEnvironment::defaults() const
{
    return m_defaults != nullptr ? *m_defaults : UserDefaults::standard();
}

QUrl QuillfenServerEnvironment::defaultServerURL(Value value)
{
    return QUrl(QString::fromLatin1(value == staging ? QUILLFEN_STAGING_RELAY_URL : QUILLFEN_RELAY_URL));
}

QUrl QuillfenServerEnvironment::defaultStreamURL(Value value)
{
    return QUrl(QString::fromLatin1(value == staging ? QUILLFEN_STAGING_STREAM_URL : QUILLFEN_STREAM_URL));
}

QUrl QuillfenServerEnvironment::overrideOr(const char *key, const QUrl &fallback) const
{
    const QVariant stored = defaults().value(QString::fromLatin1(key));
    if (stored.typeId() != QMetaType::QString) {
        return fallback;
    }
    const QString text = stored.toString();
    if (text.isEmpty()) {
        return fallback;
    }
    // Strict parsing: text with spaces or stray characters ("not a url") is no URL.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) {
        return fallback;
    }
    return url;
}

QUrl QuillfenServerEnvironment::serverURL() const
{
    return overrideOr(serverURLKey, defaultServerURL(m_value));
}

QUrl QuillfenServerEnvironment::streamURL() const
{
    return overrideOr(streamURLKey, defaultStreamURL(m_value));
}

QUrl QuillfenServerEnvironment::webSocketURL() const
{
    QUrl url = streamURL();
    url.setScheme(url.scheme() == QLatin1String("http") ? QStringLiteral("ws") : QStringLiteral("wss"));
    url.setPath(QStringLiteral("/connection/websocket"));
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

QUrl QuillfenServerEnvironment::logInURL() const
{
    QUrl url = serverURL();
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/'))) {
        path += QLatin1Char('/');
    }
    url.setPath(path + QStringLiteral("users/log-in-with-slack"));
    return url;
}

QString QuillfenServerEnvironment::keychainServer() const
{
    const QString host = serverURL().host();
    return host.isEmpty() ? defaultServerURL(production).host() : host;
}
