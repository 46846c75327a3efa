// End to end: the real program, driven from outside as scripts and the desktop drive it.
#include "IrcPeer.h"
#include "NgircdServer.h"
#include "PrivateSessionBus.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

namespace {

const QString BusName = QStringLiteral("org.quillfen.Quillfen");
const QString ObjectPath = QStringLiteral("/org/quillfen/Quillfen");

class ProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    }
    void TearDown() override
    {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(5000);
        }
    }

    void startProgram(QProcess &process)
    {
        process.setProgram(QStringLiteral(QUILLFEN_EXECUTABLE));
        process.setProcessEnvironment(environment);
        process.start();
        ASSERT_TRUE(process.waitForStarted(10000));
    }
    // Waits until the running program has written `text` to its log.
    bool waitForLog(const QByteArray &text)
    {
        return QTest::qWaitFor(
            [&] {
                log += program.readAllStandardError();
                return log.contains(text);
            },
            20000);
    }

    // gdbus, as a script would run it; its standard output, or null when it failed.
    QByteArray gdbus(const QStringList &arguments)
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral("gdbus"), arguments);
        if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0) {
            lastError = process.readAllStandardError();
            return {};
        }
        return process.readAllStandardOutput();
    }
    QByteArray call(const QString &method, const QStringList &arguments = {})
    {
        return gdbus(QStringList{QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"), BusName,
                                 QStringLiteral("--object-path"), ObjectPath, QStringLiteral("--method"),
                                 QStringLiteral("org.quillfen.Quillfen.") + method} +
                     arguments);
    }

    // Without the keyring's on-demand start, which would keep the program waiting for a locked one.
    PrivateSessionBus bus{PrivateSessionBus::Activation::None};
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QProcess program;
    QByteArray log;
    QByteArray lastError;
};

TEST_F(ProgramTest, ScriptsRainTextsAndASecondStartHandsOverAndSigtermQuitsCleanly)
{
    startProgram(program);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !gdbus({QStringLiteral("introspect"), QStringLiteral("--session"), QStringLiteral("--dest"), BusName,
                           QStringLiteral("--object-path"), ObjectPath})
                        .isNull();
        },
        20000))
        << lastError.toStdString();
    ASSERT_TRUE(waitForLog("Started;")) << log.toStdString();

    // Nothing streams yet, so the preferences window has opened on its Accounts pane.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            QProcess search;
            // By process: other tests may show their own preferences windows on the same display.
            search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                     QStringLiteral("--pid"), QString::number(program.processId()),
                                                     QStringLiteral("--name"), QStringLiteral("^Accounts$")});
            return search.waitForFinished(10000) && search.exitCode() == 0 && !search.readAllStandardOutput().isEmpty();
        },
        10000));

    // Texts from scripts rain on the overlay, which is on screen.
    EXPECT_EQ(call(QStringLiteral("ShowStatus"), {QStringLiteral("<b>hello</b> world"), QString()}), "()\n")
        << lastError.toStdString();
    EXPECT_EQ(call(QStringLiteral("ShowStatusIntent"), {QString(), QString()}), "(int64 4,)\n")
        << lastError.toStdString();
    // Not HTML, not a URL: still a sound drop, and the program carries on.
    EXPECT_EQ(call(QStringLiteral("ShowStatus"), {QStringLiteral("1 < 2 & so"), QStringLiteral("not a url")}), "()\n")
        << lastError.toStdString();

    // Listed oldest first, as (uniqueID, text, rawText, username, screenName).
    const QRegularExpression listed(QStringLiteral(
        R"(^\(\[\('Dummy-[0-9A-F-]+', 'hello world', 'hello world', '', ''\), \('Dummy-[0-9A-F-]+', 'null', 'null', '', ''\), \('Dummy-[0-9A-F-]+', '[^']*', '[^']*', '', ''\)\],\)$)"));
    QByteArray statuses;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            statuses = call(QStringLiteral("Statuses")).trimmed();
            return listed.match(QString::fromUtf8(statuses)).hasMatch();
        },
        10000))
        << statuses.toStdString() << lastError.toStdString();

    // A second start finds Quillfen running, asks it to come forward and ends at once.
    QProcess second;
    startProgram(second);
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(second.readAllStandardError().contains("already running"));
    EXPECT_TRUE(waitForLog("Asked to come forward")) << log.toStdString();

    // The session's log-out ends it as cleanly as Quit.
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(10000));
    log += program.readAllStandardError();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    // Nothing but our own log lines: no Qt warnings.
    for (const QByteArray &line : log.split('\n')) {
        if (!line.isEmpty()) {
            EXPECT_TRUE(line.startsWith("quillfen.")) << line.toStdString();
        }
    }
    // And the name is free again for the next start.
    EXPECT_TRUE(gdbus({QStringLiteral("introspect"), QStringLiteral("--session"), QStringLiteral("--dest"), BusName,
                       QStringLiteral("--object-path"), ObjectPath})
                    .isNull());
}

TEST_F(ProgramTest, SigtermEndsTheProgramPromptlyWhileAnIrcAccountStreams)
{
    NgircdServer server({});
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    IrcPeer peer;
    ASSERT_TRUE(peer.connectAndJoin(server.port(), "#rain"));

    // An IRC account that streams from the start, as the preferences window would have saved it.
    const QString uuid = QStringLiteral("6F1C8E2A-0B7D-4C59-9E3A-2D4B5C6E7F80");
    const QJsonObject account{
        {QStringLiteral("uuid"), uuid},          {QStringLiteral("host"), NgircdServer::host()},
        {QStringLiteral("port"), server.port()}, {QStringLiteral("nick"), QStringLiteral("rainy")},
        {QStringLiteral("tls"), false},          {QStringLiteral("channels"), QJsonArray{QStringLiteral("#rain")}}};
    const QJsonObject defaults{{QStringLiteral("LXIrcAccount"), QJsonArray{account}},
                               {QStringLiteral("streamingAccountIds"), QJsonArray{uuid}}};
    const QString configDir = home.filePath(QStringLiteral("config/Quillfen"));
    ASSERT_TRUE(QDir().mkpath(configDir));
    QFile file(configDir + QStringLiteral("/defaults.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(defaults).toJson());
    file.close();

    startProgram(program);
    ASSERT_TRUE(waitForLog("Started;")) << log.toStdString();
    ASSERT_TRUE(peer.waitFor(":rainy!")) << server.output().toStdString() << log.toStdString();
    peer.send("PRIVMSG #rain :before the end");
    ASSERT_TRUE(QTest::qWaitFor([&] { return call(QStringLiteral("Statuses")).contains("before the end"); }, 10000))
        << lastError.toStdString();

    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(5000)) << "still running 5 s after SIGTERM";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    // The stream was ended, not cut: the server saw the connection go.
    EXPECT_TRUE(peer.waitFor(":rainy!~rainy@127.0.0.1 QUIT"));
}

} // namespace
