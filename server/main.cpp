// quillfen-relay: the relay server. With --config it runs for real from an operator's file; with
// --trial it is the stand-in that links a fixed trial identity, for local trials and for tests.
#include "RelayConfig.h"
#include "RelayDatabase.h"
#include "RelaySecrets.h"
#include "RelayServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <csignal>

namespace {

int fail(const QString &line)
{
    QTextStream(stderr) << "quillfen-relay: " << line << '\n';
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quillfen-relay"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Quillfen relay server"));
    parser.addHelpOption();
    const QCommandLineOption config(QStringLiteral("config"), QStringLiteral("the relay's configuration file"),
                                    QStringLiteral("file"));
    const QCommandLineOption checkConfig(
        QStringLiteral("check-config"),
        QStringLiteral("read the configuration, open the key file and the database, report, and stop"));
    const QCommandLineOption migrate(QStringLiteral("migrate"),
                                     QStringLiteral("bring the database's schema up to date, report, and stop"));
    const QCommandLineOption trial(QStringLiteral("trial"),
                                   QStringLiteral("run the stand-in on loopback: a fixed trial identity signs in"));
    const QCommandLineOption testControl(
        QStringLiteral("test-control"),
        QStringLiteral("open the control interface for tests; its token is printed as control-token"));
    const QCommandLineOption httpPort(QStringLiteral("http-port"),
                                      QStringLiteral("with --trial: REST and log-in port (0: any free one)"),
                                      QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption realtimePort(QStringLiteral("realtime-port"),
                                          QStringLiteral("with --trial: real-time port (0: any free one)"),
                                          QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption store(
        QStringLiteral("store"),
        QStringLiteral("with --trial: the database that keeps sessions across runs (an SQLite file or a URL)"),
        QStringLiteral("url"));
    const QCommandLineOption keyFile(
        QStringLiteral("key-file"),
        QStringLiteral("with --trial: the key the Slack tokens are sealed with (made when missing); several "
                       "instances on one database share it"),
        QStringLiteral("file"));
    const QCommandLineOption pingInterval(QStringLiteral("ping-interval"),
                                          QStringLiteral("seconds between server pings (default 25)"),
                                          QStringLiteral("seconds"), QStringLiteral("25"));
    const QCommandLineOption demo(
        QStringLiteral("demo-session"),
        QStringLiteral("with --trial: create a session with one linkage and one forwarded channel, print its token"));
    parser.addOptions(
        {config, checkConfig, migrate, trial, testControl, httpPort, realtimePort, store, keyFile, pingInterval, demo});
    parser.process(app);

    if (parser.isSet(config) == parser.isSet(trial)) {
        return fail(QStringLiteral("give either --config FILE or --trial (see --help)"));
    }

    RelayServer::Options options;
    quint16 listenPort = 0;
    quint16 realtimeListenPort = 0;
    if (parser.isSet(config)) {
        auto loaded = RelayConfig::load(parser.value(config));
        if (const QString *problem = std::get_if<QString>(&loaded)) {
            return fail(*problem);
        }
        const RelayConfig settings = std::get<RelayConfig>(std::move(loaded));
        auto secrets = RelaySecrets::openKeyFile(settings.keyFile);
        if (const QString *problem = std::get_if<QString>(&secrets)) {
            return fail(*problem);
        }
        options.storePath = settings.databaseUrl;
        if (parser.isSet(checkConfig)) {
            // Reachable and of a schema this relay can run on (an older one is migrated at start).
            const RelayDatabase database(
                std::get<RelayDatabase::Location>(RelayDatabase::Location::parse(settings.databaseUrl)), false);
            if (!database.problem().isEmpty()) {
                return fail(database.problem());
            }
            QTextStream(stdout) << "configuration ok: " << parser.value(config) << '\n'
                                << "database " << database.describe() << '\n';
            return 0;
        }
        options.secrets = std::get<RelaySecrets>(std::move(secrets));
        options.slack = RelayServer::SlackApp{.clientId = settings.slackClientId,
                                              .clientSecret = settings.slackClientSecret,
                                              .apiUrl = settings.slackApiUrl,
                                              .authorizeUrl = settings.slackAuthorizeUrl,
                                              .appToken = settings.slackAppToken.toUtf8(),
                                              .signingSecret = settings.slackSigningSecret.toUtf8()};
        options.publicUrl = settings.publicUrl;
        options.enforcedLowestBuild = settings.enforcedLowestBuild;
        options.recommendedLowestBuild = settings.recommendedLowestBuild;
        options.oauthUserAgent = settings.oauthUserAgent;
        options.address = settings.listen.address;
        options.realtimeAddress = settings.realtimeListen.address;
        listenPort = settings.listen.port;
        realtimeListenPort = settings.realtimeListen.port;
    } else {
        options.storePath = parser.value(store);
        if (parser.isSet(checkConfig)) {
            return fail(QStringLiteral("--check-config reads a configuration: give --config FILE"));
        }
        if (parser.isSet(keyFile)) {
            auto secrets = RelaySecrets::openKeyFile(parser.value(keyFile));
            if (const QString *problem = std::get_if<QString>(&secrets)) {
                return fail(*problem);
            }
            options.secrets = std::get<RelaySecrets>(std::move(secrets));
        }
        listenPort = static_cast<quint16>(parser.value(httpPort).toUInt());
        realtimeListenPort = static_cast<quint16>(parser.value(realtimePort).toUInt());
    }
    // A web page in a browser can reach loopback ports: the control interface wants a token no page
    // can know.
    const QString controlToken = QString::fromLatin1(RelaySecrets::randomToken());
    if (parser.isSet(testControl)) {
        options.controlInterface = true;
        options.controlToken = controlToken;
    }

    if (parser.isSet(migrate)) {
        if (options.storePath.isEmpty()) {
            return fail(QStringLiteral("--migrate wants a database: --config FILE, or --trial --store URL"));
        }
        const auto location = RelayDatabase::Location::parse(options.storePath);
        if (const QString *problem = std::get_if<QString>(&location)) {
            return fail(QStringLiteral("database %1").arg(*problem));
        }
        const RelayDatabase database(std::get<RelayDatabase::Location>(location), true);
        if (!database.problem().isEmpty()) {
            return fail(database.problem());
        }
        QTextStream(stdout) << "database " << database.describe() << '\n';
        return 0;
    }

    RelayServer server(options);
    if (!server.problem().isEmpty()) {
        return fail(server.problem());
    }
    RelayRealtime::Behaviour behaviour = server.realtime().behaviour();
    behaviour.pingIntervalSeconds = parser.value(pingInterval).toInt();
    server.realtime().setBehaviour(behaviour);
    if (!server.listen(listenPort, realtimeListenPort)) {
        return fail(QStringLiteral("cannot listen on the given addresses and ports"));
    }
    server.startSlack();
    QTextStream out(stdout);
    out << "relay-url " << server.baseUrl() << '\n';
    out << "stream-url " << server.streamBaseUrl() << '\n';
    out << "websocket-url " << server.webSocketUrl() << '\n';
    if (parser.isSet(testControl)) {
        out << "control-token " << controlToken << '\n';
    }
    if (parser.isSet(trial) && parser.isSet(demo)) {
        const RelayStore::Session *session = server.store().createSession();
        RelayStore::Linkage linkage;
        linkage.teamId = QStringLiteral("T0QUILL");
        linkage.teamName = QStringLiteral("Quillfen Trials");
        linkage.slackUserId = QStringLiteral("U0TRIAL");
        linkage.channels.insert(QStringLiteral("C0GENERAL"), QStringLiteral("general"));
        const QString token = session != nullptr ? session->token : QString();
        const RelayStore::Linkage *added =
            session != nullptr ? server.store().addLinkage(session->key, linkage) : nullptr;
        const qint64 linkageId = added != nullptr ? added->id : 0;
        if (linkageId == 0 ||
            !server.setMemberships(RelayStore::keyOf(token), linkageId, {QStringLiteral("C0GENERAL")})) {
            return fail(QStringLiteral("cannot store the demo session"));
        }
        out << "demo-token " << token << '\n';
        out << "demo-linkage " << linkageId << '\n';
    }
    out << "ready" << Qt::endl;

    std::signal(SIGTERM, [](int) { QCoreApplication::quit(); });
    std::signal(SIGINT, [](int) { QCoreApplication::quit(); });
    return QCoreApplication::exec();
}
