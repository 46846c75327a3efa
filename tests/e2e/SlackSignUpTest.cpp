// A user adds a Slack workspace to the real program as a user does, against the relay server run
// from its configuration file (SQLite, its own key) and the fake Slack: "+" → "Slack…", the sheet
// that asks for the relay (none answers at the built-in address), the sign-in window through
// Slack's authorisation page, the channel picker; then a message Slack delivers over Socket Mode
// rains. Pointer and keys are X events (xdotool) on the session's display.
#include "DesktopTestSupport.h"
#include "FakeSlackApp.h"
#include "FakeSlackWebApi.h"
#include "Keychain.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

namespace {

QProcessEnvironment g_environment;

QByteArray run(const QString &program, const QStringList &arguments, bool quiet = false)
{
    QProcess process;
    process.setProcessEnvironment(g_environment);
    process.start(program, arguments);
    if ((!process.waitForFinished(10000) || process.exitCode() != 0) && !quiet) {
        ADD_FAILURE() << program.toStdString() << " failed: " << process.readAllStandardError().toStdString();
    }
    return process.readAllStandardOutput();
}

QByteArray xdotool(const QStringList &arguments, bool quiet = false)
{
    return run(QStringLiteral("xdotool"), arguments, quiet);
}

// The X window of that exact title, once it shows; 0 when none did in time.
QByteArray windowNamed(const QString &title, int timeoutMs = 30000)
{
    QByteArray id;
    (void)QTest::qWaitFor(
        [&] {
            id = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                          QStringLiteral("^%1$").arg(title)},
                         true)
                     .trimmed()
                     .split('\n')
                     .value(0);
            return !id.isEmpty();
        },
        timeoutMs);
    return id;
}

QByteArray statuses()
{
    return DesktopTestSupport::gdbus(g_environment, DesktopTestSupport::statusesArguments());
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

void keys(const QStringList &names)
{
    xdotool(QStringList{QStringLiteral("key")} + names);
}

int programWindowsShown()
{
    return static_cast<int>(xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                     QStringLiteral("--class"), QStringLiteral("quillfen")},
                                    true)
                                .trimmed()
                                .split('\n')
                                .size());
}

// Keys go where the keyboard focus is: to that window once it has it.
bool focusIsOn(const QByteArray &window)
{
    return QTest::qWaitFor([&] { return xdotool({QStringLiteral("getwindowfocus")}, true).trimmed() == window; },
                           20000);
}

} // namespace

TEST(SlackSignUpTest, AWorkspaceAddedThroughTheSheetTheSignInAndThePickerRains)
{
    QTemporaryDir home;
    const QString slackToken = QStringLiteral("xoxp-signup-token");
    const QByteArray appToken = "xapp-1-A0SIGNUP-1-secret";
    FakeSlackApp slack(appToken);
    slack.setApprovesAtOnce(true);
    slack.workspace().teamId = QStringLiteral("T1");
    slack.workspace().teamName = QStringLiteral("Acme");
    slack.workspace().userId = QStringLiteral("U0ME");
    slack.workspace().userToken = slackToken;
    slack.workspace().channels = {{QStringLiteral("C1"), QStringLiteral("general")}};
    slack.workspace().botIn = {QStringLiteral("C1")};
    FakeSlackWebApi api;
    api.setToken(slackToken);
    api.setIdentity({{QStringLiteral("team_id"), QStringLiteral("T1")},
                     {QStringLiteral("team"), QStringLiteral("Acme")},
                     {QStringLiteral("user_id"), QStringLiteral("U0ME")},
                     {QStringLiteral("user"), QStringLiteral("me")},
                     {QStringLiteral("url"), QStringLiteral("https://acme.slack.com/")}});
    api.setMemberChannels(QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("C1")},
                                                 {QStringLiteral("name"), QStringLiteral("general")},
                                                 {QStringLiteral("is_private"), false},
                                                 {QStringLiteral("is_member"), true}}});

    // The relay as an operator runs it.
    const quint16 httpPort = freePort();
    const quint16 realtimePort = freePort();
    const QString relayUrl = QStringLiteral("http://127.0.0.1:%1").arg(httpPort);
    const QString config = home.filePath(QStringLiteral("relay.ini"));
    {
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("[server]\nlisten = 127.0.0.1:%1\nrealtime_listen = 127.0.0.1:%2\npublic_url = %3\n"
                                  "[database]\nurl = sqlite://%4\n[slack]\nclient_id = 1.2\n"
                                  "client_secret = fake-client-secret\napp_token = %5\napi_url = %6\n"
                                  "authorize_url = %7\n[secrets]\nkey_file = %8\n")
                       .arg(httpPort)
                       .arg(realtimePort)
                       .arg(relayUrl, home.filePath(QStringLiteral("relay.db")), QString::fromLatin1(appToken),
                            slack.apiUrl().toString(), slack.authorizeUrl().toString(),
                            home.filePath(QStringLiteral("secret.key")))
                       .toUtf8());
    }
    QProcess relay;
    relay.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    relay.start(QStringLiteral(QUILLFEN_RELAY_PROGRAM), {QStringLiteral("--config"), config});
    ASSERT_TRUE(QTest::qWaitFor([&] { return relay.canReadLine() && relay.readAll().contains("ready"); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return slack.openConnections() == 1; }, 10000)) << "Socket Mode";

    // A first start: no account, the built-in relay address unreachable here.
    g_environment = QProcessEnvironment::systemEnvironment();
    g_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    g_environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("config/Quillfen"))));
    {
        QFile file(home.filePath(QStringLiteral("config/Quillfen/defaults.json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("slackAPIBaseURL"), api.baseURL().toString()},
                                             {QStringLiteral("quillfenServerURL"),
                                              QStringLiteral("http://127.0.0.1:%1").arg(freePort())}})
                       .toJson());
    }
    QProcess program;
    program.setProcessEnvironment(g_environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(QUILLFEN_EXECUTABLE), QStringList{});
    ASSERT_TRUE(program.waitForStarted(10000));
    const auto stopProgram = qScopeGuard([&] {
        if (program.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
            program.waitForFinished(10000);
        }
        relay.terminate();
        relay.waitForFinished(5000);
        Keychain::system().remove({.server = QStringLiteral("127.0.0.1"), .account = {}, .type = {}});
    });

    // "+" at the foot of the Accounts pane, then the menu's last item, "Slack…".
    const QByteArray accounts = windowNamed(QStringLiteral("Accounts"));
    ASSERT_FALSE(accounts.isEmpty()) << "the first start shows the Accounts pane";
    QMap<QString, int> geometry;
    for (const QByteArray &line :
         xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::fromLatin1(accounts)})
             .split('\n')) {
        const QList<QByteArray> parts = line.split('=');
        if (parts.size() == 2) {
            geometry.insert(QString::fromLatin1(parts[0]), parts[1].toInt());
        }
    }
    const int shown = programWindowsShown();
    xdotool({QStringLiteral("mousemove"), QString::number(geometry.value(QStringLiteral("X")) + 25),
             QString::number(geometry.value(QStringLiteral("Y")) + geometry.value(QStringLiteral("HEIGHT")) - 23),
             QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return programWindowsShown() > shown; }, 20000)) << "no menu";
    keys({QStringLiteral("Up"), QStringLiteral("Return")});

    // The sheet: the relay's address and, as no proxy joins them here, its real-time address.
    const QByteArray sheet = windowNamed(QStringLiteral("Relay Server"));
    ASSERT_FALSE(sheet.isEmpty()) << "no sheet asking for the relay";
    ASSERT_TRUE(focusIsOn(sheet));
    keys({QStringLiteral("ctrl+a")});
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), relayUrl});
    keys({QStringLiteral("Tab")});
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
             QStringLiteral("http://127.0.0.1:%1").arg(realtimePort)});
    keys({QStringLiteral("Return")});

    // The sign-in window goes through the relay and Slack's page by itself; the picker follows.
    const QByteArray picker = windowNamed(QStringLiteral("Channels of Acme"), 60000);
    ASSERT_FALSE(picker.isEmpty()) << "no channel picker";
    ASSERT_TRUE(QTest::qWaitFor([&] { return api.requestCount(QStringLiteral("users.conversations")) > 0; }, 20000));
    ASSERT_TRUE(focusIsOn(picker));
    keys({QStringLiteral("Tab"), QStringLiteral("Down"), QStringLiteral("space"), QStringLiteral("Return")});

    // The relay forwards the channel now; a message Slack delivers rains.
    const QJsonObject message{
        {QStringLiteral("type"), QStringLiteral("event_callback")},
        {QStringLiteral("team_id"), QStringLiteral("T1")},
        {QStringLiteral("event"), QJsonObject{{QStringLiteral("type"), QStringLiteral("message")},
                                              {QStringLiteral("channel"), QStringLiteral("C1")},
                                              {QStringLiteral("user"), QStringLiteral("U0ME")},
                                              {QStringLiteral("text"), QStringLiteral("signed up and raining")},
                                              {QStringLiteral("ts"), QStringLiteral("1700000100.000100")}}}};
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            slack.deliver(message);
            return QTest::qWaitFor([&] { return statuses().contains("1700000100.000100"); }, 2000);
        },
        60000))
        << statuses().toStdString();
    EXPECT_TRUE(statuses().contains("signed up and raining"));
}
