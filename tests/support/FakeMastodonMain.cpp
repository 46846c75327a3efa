// A stand-in Mastodon-family server for trying the Mastodon path by hand: the REST API and sign-in
// page on one port, the streaming API on a second one, announced in its instance information as a
// large server does (the first port answers the streaming path with 404).
//
//   quillfen-fake-mastodon --port 8110 --streaming-port 8111 --post-every 5
//   then add a Mastodon account for "http://127.0.0.1:8110" and press "Authorize" on its page.
//
// Every line typed on the standard input is streamed as a post; "!warn <title> <text>" and
// "!hide <title> <text>" stream one that a filter of that title warns of or hides; "!delete <id>"
// and "!edit <n> <text>" delete or edit the n-th post streamed (counting from 1).
#include "FakeMastodonServer.h"
#include "FakeMastodonStreaming.h"
#include "TypedLines.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QTextStream>
#include <QTimer>

#include <csignal>

namespace {

// A post of the server's account, matched by a filter of `title` with `action` when one is given.
QJsonObject post(const FakeMastodonServer &server, int serial, const QString &text, const QString &action = {},
                 const QString &title = {})
{
    QJsonObject status =
        server.statusJson(QString::number(100000 + serial), QStringLiteral("<p>%1</p>").arg(text.toHtmlEscaped()));
    if (!action.isEmpty()) {
        const QJsonObject filter{
            {QStringLiteral("id"), QString::number(serial)},
            {QStringLiteral("title"), title},
            {QStringLiteral("context"), QJsonArray{QStringLiteral("home"), QStringLiteral("notifications"),
                                                   QStringLiteral("public"), QStringLiteral("thread")}},
            {QStringLiteral("expires_at"), QJsonValue::Null},
            {QStringLiteral("filter_action"), action}};
        status.insert(QStringLiteral("filtered"),
                      QJsonArray{QJsonObject{{QStringLiteral("filter"), filter},
                                             {QStringLiteral("keyword_matches"), QJsonArray{title}},
                                             {QStringLiteral("status_matches"), QJsonValue::Null}}});
    }
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A stand-in Mastodon-family server for local trials"));
    parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("REST port on 127.0.0.1 (0: any free one)."),
                                  QStringLiteral("port"), QStringLiteral("8110"));
    const QCommandLineOption streamingPort(QStringLiteral("streaming-port"),
                                           QStringLiteral("Streaming port on 127.0.0.1 (0: any free one)."),
                                           QStringLiteral("port"), QStringLiteral("8111"));
    const QCommandLineOption postEvery(QStringLiteral("post-every"),
                                       QStringLiteral("Stream a post every so many seconds (0: only typed lines)."),
                                       QStringLiteral("seconds"), QStringLiteral("0"));
    const QCommandLineOption version(QStringLiteral("software-version"),
                                     QStringLiteral("The \"version\" of its instance information."),
                                     QStringLiteral("text"), QStringLiteral("4.2.0"));
    parser.addOptions({port, streamingPort, postEvery, version});
    parser.process(app);

    FakeMastodonServer server;
    if (!server.start(static_cast<quint16>(parser.value(port).toUInt()))) {
        QTextStream(stderr) << "quillfen-fake-mastodon: cannot listen on the REST port\n";
        return 1;
    }
    FakeMastodonStreaming streaming(FakeMastodonStreaming::Handshake::Complete,
                                    static_cast<quint16>(parser.value(streamingPort).toUInt()));
    if (!streaming.isListening()) {
        QTextStream(stderr) << "quillfen-fake-mastodon: cannot listen on the streaming port\n";
        return 1;
    }
    server.setVersion(parser.value(version));
    server.setStreamingURL(streaming.streamingURL());

    int serial = 0;
    QTimer ticker;
    if (const int seconds = parser.value(postEvery).toInt(); seconds > 0) {
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            ++serial;
            streaming.sendEvent(QStringLiteral("update"),
                                post(server, serial, QStringLiteral("Post %1 from the fake server").arg(serial)));
        });
        ticker.start(seconds * 1000);
    }

    const TypedLines typed([&](const QString &line) {
        if (line.startsWith(QLatin1String("!delete "))) {
            streaming.sendEventWithPayloadText(QStringLiteral("delete"),
                                               QString::number(100000 + line.mid(8).trimmed().toInt()));
            return;
        }
        if (line.startsWith(QLatin1String("!edit "))) {
            const QString rest = line.mid(6);
            streaming.sendEvent(
                QStringLiteral("status.update"),
                post(server, rest.section(QLatin1Char(' '), 0, 0).toInt(), rest.section(QLatin1Char(' '), 1)));
            return;
        }
        ++serial;
        for (const QString &action : {QStringLiteral("warn"), QStringLiteral("hide")}) {
            if (line.startsWith(QLatin1Char('!') + action + QLatin1Char(' '))) {
                const QString rest = line.mid(action.size() + 2);
                const QString title = rest.section(QLatin1Char(' '), 0, 0);
                streaming.sendEvent(QStringLiteral("update"),
                                    post(server, serial, rest.section(QLatin1Char(' '), 1), action, title));
                return;
            }
        }
        streaming.sendEvent(QStringLiteral("update"), post(server, serial, line));
    });

    QTextStream(stdout) << "mastodon-url " << server.baseUrl() << Qt::endl
                        << "streaming-url " << streaming.streamingURL() << Qt::endl;
    std::signal(SIGTERM, [](int) { QCoreApplication::quit(); });
    std::signal(SIGINT, [](int) { QCoreApplication::quit(); });
    return QCoreApplication::exec();
}
