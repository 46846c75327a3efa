// quillfen-relay: the relay contract server on loopback, for tests and for trying the Slack path by
// hand. Prints its two base URLs and runs until interrupted.
#include "RelayServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextStream>

#include <csignal>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quillfen-relay"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Quillfen relay contract server (loopback only)"));
    parser.addHelpOption();
    const QCommandLineOption httpPort(QStringLiteral("http-port"),
                                      QStringLiteral("REST, log-in and control port (0: any free one)"),
                                      QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption realtimePort(QStringLiteral("realtime-port"),
                                          QStringLiteral("real-time WebSocket port (0: any free one)"),
                                          QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption store(QStringLiteral("store"),
                                   QStringLiteral("SQLite database that keeps sessions across runs"),
                                   QStringLiteral("file"));
    const QCommandLineOption pingInterval(QStringLiteral("ping-interval"),
                                          QStringLiteral("seconds between server pings (default 25)"),
                                          QStringLiteral("seconds"), QStringLiteral("25"));
    const QCommandLineOption demo(
        QStringLiteral("demo-session"),
        QStringLiteral("create a session with one linkage and one forwarded channel, print its token"));
    parser.addOptions({httpPort, realtimePort, store, pingInterval, demo});
    parser.process(app);

    RelayServer server(parser.value(store));
    RelayRealtime::Behaviour behaviour = server.realtime().behaviour();
    behaviour.pingIntervalSeconds = parser.value(pingInterval).toInt();
    server.realtime().setBehaviour(behaviour);
    if (!server.listen(static_cast<quint16>(parser.value(httpPort).toUInt()),
                       static_cast<quint16>(parser.value(realtimePort).toUInt()))) {
        QTextStream(stderr) << "quillfen-relay: cannot listen on the given ports\n";
        return 1;
    }
    QTextStream out(stdout);
    out << "relay-url " << server.baseUrl() << '\n';
    out << "stream-url " << server.streamBaseUrl() << '\n';
    out << "websocket-url " << server.webSocketUrl() << '\n';
    if (parser.isSet(demo)) {
        RelayStore::Session &session = server.store().createSession();
        RelayStore::Linkage linkage;
        linkage.teamId = QStringLiteral("T0QUILL");
        linkage.teamName = QStringLiteral("Quillfen Trials");
        linkage.slackUserId = QStringLiteral("U0TRIAL");
        linkage.channels.insert(QStringLiteral("C0GENERAL"), QStringLiteral("general"));
        RelayStore::Linkage &added = server.store().addLinkage(session, linkage);
        server.setMemberships(session, added, {QStringLiteral("C0GENERAL")});
        out << "demo-token " << session.token << '\n';
        out << "demo-linkage " << added.id << '\n';
    }
    out << "ready" << Qt::endl;

    std::signal(SIGTERM, [](int) { QCoreApplication::quit(); });
    std::signal(SIGINT, [](int) { QCoreApplication::quit(); });
    return QCoreApplication::exec();
}
