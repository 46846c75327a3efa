// A stand-in Slack Web API for trying the Slack path by hand next to `quillfen-relay --demo-session`:
// it knows the relay's trial workspace and user, accepts the access token the relay's log-in page
// hands out, and lists as many member channels as asked for (every seventh private).
//
//   quillfen-fake-slack --port 8102 --channels 200
//   then "slackAPIBaseURL" = "http://127.0.0.1:8102/api/" in defaults.json
#include "FakeSlackWebApi.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QTextStream>

#include <csignal>

namespace {

QJsonArray trialChannels(int count)
{
    static const QStringList words{QStringLiteral("design"), QStringLiteral("release"), QStringLiteral("support"),
                                   QStringLiteral("ops"),    QStringLiteral("random"),  QStringLiteral("qa"),
                                   QStringLiteral("infra"),  QStringLiteral("mobile"),  QStringLiteral("web"),
                                   QStringLiteral("sales"),  QStringLiteral("legal"),   QStringLiteral("hiring"),
                                   QStringLiteral("data"),   QStringLiteral("security")};
    QJsonArray channels;
    if (count <= 0) {
        return channels;
    }
    channels.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("C0GENERAL")},
                                {QStringLiteral("name"), QStringLiteral("general")},
                                {QStringLiteral("is_private"), false},
                                {QStringLiteral("is_member"), true}});
    for (int i = 1; i < count; ++i) {
        const QString name = QStringLiteral("%1-%2").arg(words.at(i % words.size())).arg(i);
        channels.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("C%1").arg(i, 8, 10, QLatin1Char('0'))},
                                    {QStringLiteral("name"), name},
                                    {QStringLiteral("is_private"), i % 7 == 0},
                                    {QStringLiteral("is_member"), true}});
    }
    return channels;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A stand-in Slack Web API for local trials"));
    parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0: any free one)."),
                                  QStringLiteral("port"), QStringLiteral("8102"));
    const QCommandLineOption channels(QStringLiteral("channels"), QStringLiteral("Member channels to list."),
                                      QStringLiteral("count"), QStringLiteral("200"));
    const QCommandLineOption token(QStringLiteral("token"), QStringLiteral("The access token it accepts."),
                                   QStringLiteral("token"), QStringLiteral("xoxp-trial"));
    parser.addOptions({port, channels, token});
    parser.process(app);

    FakeSlackWebApi api(static_cast<quint16>(parser.value(port).toUInt()));
    if (api.baseURL().port() <= 0) {
        QTextStream(stderr) << "quillfen-fake-slack: cannot listen on the given port\n";
        return 1;
    }
    api.setToken(parser.value(token));
    api.setIdentity({{QStringLiteral("url"), QStringLiteral("https://quillfen-trials.slack.com/")},
                     {QStringLiteral("team"), QStringLiteral("Quillfen Trials")},
                     {QStringLiteral("user"), QStringLiteral("trial user")},
                     {QStringLiteral("team_id"), QStringLiteral("T0QUILL")},
                     {QStringLiteral("user_id"), QStringLiteral("U0TRIAL")}});
    api.addUser({{QStringLiteral("id"), QStringLiteral("U0TRIAL")},
                 {QStringLiteral("name"), QStringLiteral("trial")},
                 {QStringLiteral("real_name"), QStringLiteral("Trial User")}});
    api.setMemberChannels(trialChannels(parser.value(channels).toInt()));

    QTextStream(stdout) << "slack-api-url " << api.baseURL().toString() << Qt::endl;
    std::signal(SIGTERM, [](int) { QCoreApplication::quit(); });
    std::signal(SIGINT, [](int) { QCoreApplication::quit(); });
    return QCoreApplication::exec();
}
