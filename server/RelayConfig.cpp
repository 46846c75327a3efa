#include "RelayConfig.h"

#include "RelayDatabase.h"

#include <QFile>
#include <QMap>
#include <QStringList>

#include <functional>

namespace {

using Values = QMap<QString, QMap<QString, QString>>; // section → key → value

QString keyName(const QString &section, const QString &key)
{
    return QStringLiteral("[%1] %2").arg(section, key);
}

// A value ends at a comment sign that follows white space; quotes keep one, and are removed.
QString valueOf(QString raw)
{
    raw = raw.trimmed();
    if (raw.size() >= 2 && raw.startsWith(QLatin1Char('"')) && raw.endsWith(QLatin1Char('"'))) {
        return raw.mid(1, raw.size() - 2);
    }
    for (qsizetype i = 1; i < raw.size(); ++i) {
        if ((raw.at(i) == QLatin1Char(';') || raw.at(i) == QLatin1Char('#')) && raw.at(i - 1).isSpace()) {
            return raw.left(i).trimmed();
        }
    }
    return raw;
}

std::variant<Values, QString> readLines(const QString &text)
{
    Values values;
    QString section;
    int number = 0;
    for (const QString &rawLine : text.split(QLatin1Char('\n'))) {
        ++number;
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        if (line.startsWith(QLatin1Char('['))) {
            const qsizetype end = line.indexOf(QLatin1Char(']'));
            if (end < 0) {
                return QStringLiteral("line %1: a section name lacks its ']'").arg(number);
            }
            section = line.mid(1, end - 1).trimmed();
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0) {
            return QStringLiteral("line %1: expected key = value").arg(number);
        }
        if (section.isEmpty()) {
            return QStringLiteral("line %1: a key outside any section").arg(number);
        }
        const QString key = line.left(equals).trimmed();
        if (values.value(section).contains(key)) {
            return QStringLiteral("%1 is given twice").arg(keyName(section, key));
        }
        values[section].insert(key, valueOf(line.mid(equals + 1)));
    }
    return values;
}

std::optional<RelayConfig::Endpoint> endpointOf(const QString &value)
{
    const qsizetype colon = value.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0) {
        return std::nullopt;
    }
    QString host = value.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) {
        host = host.mid(1, host.size() - 2);
    }
    bool portOk = false;
    const uint port = value.mid(colon + 1).toUInt(&portOk);
    QHostAddress address;
    if (host == QLatin1String("localhost")) {
        address = QHostAddress(QHostAddress::LocalHost);
    } else if (!address.setAddress(host)) {
        return std::nullopt;
    }
    if (!portOk || port > 65535) {
        return std::nullopt;
    }
    return RelayConfig::Endpoint{address, static_cast<quint16>(port)};
}

std::optional<QUrl> webUrlOf(const QString &value)
{
    const QUrl url(value, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) {
        return std::nullopt;
    }
    return url;
}

} // namespace

std::variant<RelayConfig, QString> RelayConfig::parse(const QString &text)
{
    auto read = readLines(text);
    if (const QString *problem = std::get_if<QString>(&read)) {
        return *problem;
    }
    Values values = std::get<Values>(std::move(read));
    RelayConfig config;

    // Each known key with what it does to the configuration; a non-empty answer is the problem.
    using Apply = std::function<QString(const QString &)>;
    const auto endpoint = [](Endpoint &target) -> Apply {
        return [&target](const QString &value) {
            const auto parsed = endpointOf(value);
            if (!parsed) {
                return QStringLiteral("is not host:port (e.g. 127.0.0.1:8100)");
            }
            target = *parsed;
            return QString();
        };
    };
    const auto webUrl = [](QUrl &target) -> Apply {
        return [&target](const QString &value) {
            const auto parsed = webUrlOf(value);
            if (!parsed) {
                return QStringLiteral("is not an http or https URL");
            }
            target = *parsed;
            return QString();
        };
    };
    const auto text_ = [](QString &target) -> Apply {
        return [&target](const QString &value) {
            target = value;
            return QString();
        };
    };
    const auto build = [](int &target) -> Apply {
        return [&target](const QString &value) {
            bool ok = false;
            const int number = value.toInt(&ok);
            if (!ok || number < 0) {
                return QStringLiteral("is not a build number (0 or more)");
            }
            target = number;
            return QString();
        };
    };
    const QMap<QString, QMap<QString, Apply>> known{
        {QStringLiteral("server"),
         {{QStringLiteral("listen"), endpoint(config.listen)},
          {QStringLiteral("realtime_listen"), endpoint(config.realtimeListen)},
          {QStringLiteral("public_url"), webUrl(config.publicUrl)}}},
        {QStringLiteral("database"),
         {{QStringLiteral("url"),
           [&config](const QString &value) {
               const auto location = RelayDatabase::Location::parse(value);
               if (const QString *problem = std::get_if<QString>(&location)) {
                   return *problem;
               }
               config.databaseUrl = value;
               return QString();
           }}}},
        {QStringLiteral("slack"),
         {{QStringLiteral("client_id"), text_(config.slackClientId)},
          {QStringLiteral("client_secret"), text_(config.slackClientSecret)},
          {QStringLiteral("app_token"),
           [&config](const QString &value) {
               if (!value.isEmpty() && !value.startsWith(QLatin1String("xapp-"))) {
                   return QStringLiteral("is not an app-level token (xapp-…)");
               }
               config.slackAppToken = value;
               return QString();
           }},
          {QStringLiteral("signing_secret"), text_(config.slackSigningSecret)},
          {QStringLiteral("api_url"), webUrl(config.slackApiUrl)},
          {QStringLiteral("authorize_url"), webUrl(config.slackAuthorizeUrl)}}},
        {QStringLiteral("secrets"), {{QStringLiteral("key_file"), text_(config.keyFile)}}},
        {QStringLiteral("program"),
         {{QStringLiteral("enforced_lowest_build"), build(config.enforcedLowestBuild)},
          {QStringLiteral("recommended_lowest_build"), build(config.recommendedLowestBuild)},
          {QStringLiteral("oauth_user_agent"), text_(config.oauthUserAgent)}}},
    };

    for (auto section = values.cbegin(); section != values.cend(); ++section) {
        if (!known.contains(section.key())) {
            return QStringLiteral("[%1] is not a section the relay knows").arg(section.key());
        }
        const QMap<QString, Apply> &keys = known.value(section.key());
        for (auto entry = section.value().cbegin(); entry != section.value().cend(); ++entry) {
            const auto apply = keys.constFind(entry.key());
            if (apply == keys.cend()) {
                return QStringLiteral("%1 is not a key the relay knows").arg(keyName(section.key(), entry.key()));
            }
            if (const QString problem = (*apply)(entry.value()); !problem.isEmpty()) {
                return QStringLiteral("%1 %2").arg(keyName(section.key(), entry.key()), problem);
            }
        }
    }

    const QString server = QStringLiteral("server");
    const QString slack = QStringLiteral("slack");
    // The real-time endpoint is a WebSocket server of its own; one port for both is a reverse
    // proxy's job (see the README).
    if (config.realtimeListen.port != 0 && config.realtimeListen == config.listen) {
        return QStringLiteral("[server] realtime_listen must differ from listen: the real-time endpoint has a port of "
                              "its own (a reverse proxy can put both behind one address)");
    }
    if (config.publicUrl.isEmpty()) {
        return keyName(server, QStringLiteral("public_url")) + QStringLiteral(" is missing");
    }
    if (config.slackClientId.isEmpty()) {
        return keyName(slack, QStringLiteral("client_id")) + QStringLiteral(" is missing");
    }
    if (config.slackClientSecret.isEmpty()) {
        return keyName(slack, QStringLiteral("client_secret")) + QStringLiteral(" is missing");
    }
    if (config.slackAppToken.isEmpty() && config.slackSigningSecret.isEmpty()) {
        return QStringLiteral("[slack] app_token (Socket Mode) or signing_secret (Events API) is missing");
    }
    if (config.keyFile.isEmpty()) {
        return keyName(QStringLiteral("secrets"), QStringLiteral("key_file")) + QStringLiteral(" is empty");
    }
    return config;
}

std::variant<RelayConfig, QString> RelayConfig::load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("%1: %2").arg(path, file.errorString());
    }
    auto parsed = parse(QString::fromUtf8(file.readAll()));
    if (QString *problem = std::get_if<QString>(&parsed)) {
        return QStringLiteral("%1: %2").arg(path, *problem);
    }
    return parsed;
}
