// A stand-in Misskey server for trying the Misskey path by hand: the REST API, the MiAuth page and
// the streaming API on one port. It prints its address and a token an earlier sign-in would have
// left, for an account added by hand, and streams on the main channel: every few seconds a
// mention, a reply and a renote in turn, and every line typed on the standard input as a mention.
//
//   quillfen-fake-misskey --post-every 5
#include "FakeMisskeyServer.h"
#include "TypedLines.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>
#include <QTimer>

#include <csignal>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A stand-in Misskey server for local trials"));
    parser.addHelpOption();
    const QCommandLineOption postEvery(QStringLiteral("post-every"),
                                       QStringLiteral("Seconds between main-channel events (0: none)."),
                                       QStringLiteral("seconds"), QStringLiteral("0"));
    parser.addOption(postEvery);
    parser.process(app);

    FakeMisskeyServer server;
    const QJsonObject author =
        FakeMisskeyServer::userJson(QStringLiteral("u-friend"), QStringLiteral("friend"), QStringLiteral("A Friend"));
    const QJsonObject me =
        FakeMisskeyServer::userJson(QStringLiteral("u-me"), QStringLiteral("me"), QStringLiteral("Me"));
    int serial = 0;
    const auto mainEvent = [&](const QString &type, const QString &text) {
        ++serial;
        const QString id = QStringLiteral("n%1").arg(serial);
        if (type == QLatin1String("renote")) {
            const QJsonObject mine = FakeMisskeyServer::noteJson(id + QStringLiteral("o"), text, me);
            server.sendChannelEvent(QStringLiteral("main"), type, FakeMisskeyServer::renoteJson(id, author, mine));
        } else {
            server.sendChannelEvent(QStringLiteral("main"), type, FakeMisskeyServer::noteJson(id, text, author));
        }
    };

    QTimer ticker;
    if (const int seconds = parser.value(postEvery).toInt(); seconds > 0) {
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            static const QStringList types{QStringLiteral("mention"), QStringLiteral("reply"),
                                           QStringLiteral("renote")};
            const QString type = types.at(serial % types.size());
            mainEvent(type, QStringLiteral("Misskey %1 number %2").arg(type).arg(serial + 1));
        });
        ticker.start(seconds * 1000);
    }

    const TypedLines typed([&](const QString &line) { mainEvent(QStringLiteral("mention"), line); });

    QTextStream(stdout) << "misskey-url " << server.hostName() << Qt::endl
                        << "token " << server.issueToken() << Qt::endl;
    std::signal(SIGTERM, [](int) { QCoreApplication::quit(); });
    std::signal(SIGINT, [](int) { QCoreApplication::quit(); });
    return QCoreApplication::exec();
}
