// End to end: the real program, driven from outside as scripts and the desktop drive it.
#include "FakeMisskeyServer.h"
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
#include <QTcpServer>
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

    void writeDefaults(const QJsonObject &defaults)
    {
        const QString configDir = home.filePath(QStringLiteral("config/Quillfen"));
        ASSERT_TRUE(QDir().mkpath(configDir));
        QFile file(configDir + QStringLiteral("/defaults.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(defaults).toJson());
    }
    QJsonObject readDefaults() const
    {
        QFile file(home.filePath(QStringLiteral("config/Quillfen/defaults.json")));
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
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

// The desktop keyring on the test's bus, in folders of its own, unlocked with a password; it owns
// the Secret Service's name once start() returns true.
class LateKeyring
{
public:
    explicit LateKeyring(QProcessEnvironment environment)
    {
        for (const char *folder : {"data", "run"}) {
            QDir(m_home.path()).mkpath(QString::fromLatin1(folder));
        }
        QFile::setPermissions(m_home.filePath(QStringLiteral("run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        environment.insert(QStringLiteral("HOME"), m_home.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("run")));
        // Not the test session's keyring, which would be asked to do the work instead.
        environment.remove(QStringLiteral("GNOME_KEYRING_CONTROL"));
        m_environment = environment;
    }
    ~LateKeyring() { stop(); }

    bool start()
    {
        m_daemon.setProcessEnvironment(m_environment);
        m_daemon.start(
            QStringLiteral("gnome-keyring-daemon"),
            {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        if (!m_daemon.waitForStarted(10000)) {
            return false;
        }
        m_daemon.write("quillfen-test");
        m_daemon.closeWriteChannel();
        return QTest::qWaitFor([&] { return run(QStringLiteral("gdbus"), nameHasOwner()).contains("true"); }, 10000);
    }
    void stop()
    {
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            m_daemon.waitForFinished(5000);
        }
    }
    // An item as the program's own keyring code writes it.
    bool store(const QString &server, const QString &account, quint32 type, const QByteArray &secret)
    {
        return !run(QStringLiteral("secret-tool"),
                    {QStringLiteral("store"), QStringLiteral("--label=Quillfen"), QStringLiteral("xdg:schema"),
                     QStringLiteral("org.quillfen.InternetPassword"), QStringLiteral("server"), server,
                     QStringLiteral("account"), account, QStringLiteral("type"),
                     QString::number(static_cast<qint32>(type))},
                    secret)
                    .isNull();
    }

private:
    static QStringList nameHasOwner()
    {
        return {QStringLiteral("call"),
                QStringLiteral("--session"),
                QStringLiteral("--dest"),
                QStringLiteral("org.freedesktop.DBus"),
                QStringLiteral("--object-path"),
                QStringLiteral("/"),
                QStringLiteral("--method"),
                QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                QStringLiteral("org.freedesktop.secrets")};
    }
    // Standard output, or null when the command failed.
    QByteArray run(const QString &program, const QStringList &arguments, const QByteArray &input = {}) const
    {
        QProcess process;
        process.setProcessEnvironment(m_environment);
        process.start(program, arguments);
        process.write(input);
        process.closeWriteChannel();
        if (!process.waitForFinished(10000) || process.exitCode() != 0) {
            return {};
        }
        const QByteArray out = process.readAllStandardOutput();
        return out.isNull() ? QByteArray("") : out;
    }

    QTemporaryDir m_home;
    QProcessEnvironment m_environment;
    QProcess m_daemon;
};

// A keyring that starts after Quillfen (autostarted at log-in) holds things up, never changes them:
// every account it holds the secrets of streams once it runs, none is marked for sign-in, and the
// streaming flags stay.
TEST_F(ProgramTest, AccountsWaitForAKeyringThatStartsLate)
{
    NgircdServer irc({.tls = false, .password = QStringLiteral("sesame")});
    QString error;
    ASSERT_TRUE(irc.start(&error)) << error.toStdString();
    IrcPeer peer;
    ASSERT_TRUE(peer.connectAndJoin(irc.port(), "#rain", QStringLiteral("sesame")));
    FakeMisskeyServer misskey;
    QTcpServer probe; // the relay: nothing listens there
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const QString relay = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
    probe.close();

    // The secrets, as earlier sign-ins left them; then the keyring stops until after the launch.
    LateKeyring keyring(environment);
    ASSERT_TRUE(keyring.start());
    const QString ircServer = QStringLiteral("%1:%2").arg(NgircdServer::host()).arg(irc.port());
    ASSERT_TRUE(keyring.store(ircServer, QStringLiteral("rainy"), 0x70617373, "sesame"));
    ASSERT_TRUE(keyring.store(misskey.hostName(), QStringLiteral("9abc"), 0x6F746F6B, misskey.issueToken().toUtf8()));
    ASSERT_TRUE(keyring.store(QStringLiteral("127.0.0.1"), QStringLiteral("app-session-token"), 0x6F746F6B, "session"));
    keyring.stop();

    const QString uuid = QStringLiteral("6F1C8E2A-0B7D-4C59-9E3A-2D4B5C6E7F81");
    const QString misskeyId = misskey.hostName() + QStringLiteral(":9abc");
    const QString slackId = QStringLiteral("quillfen-slack:T0RAIN");
    const QJsonObject ircAccount{
        {QStringLiteral("uuid"), uuid},       {QStringLiteral("host"), NgircdServer::host()},
        {QStringLiteral("port"), irc.port()}, {QStringLiteral("nick"), QStringLiteral("rainy")},
        {QStringLiteral("tls"), false},       {QStringLiteral("channels"), QJsonArray{QStringLiteral("#rain")}}};
    const QJsonObject misskeyAccount{
        {QStringLiteral("accountId"), QStringLiteral("9abc")},
        {QStringLiteral("displayName"), QStringLiteral("@rin")},
        {QStringLiteral("host"), misskey.hostName()},
        {QStringLiteral("streamSources"), QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("home")}}}}};
    const QJsonObject slackAccount{{QStringLiteral("teamId"), QStringLiteral("T0RAIN")},
                                   {QStringLiteral("teamName"), QStringLiteral("Rain")},
                                   {QStringLiteral("slackUserId"), QStringLiteral("U0RAIN")},
                                   {QStringLiteral("linkageId"), 7}};
    writeDefaults({{QStringLiteral("LXIrcAccount"), QJsonArray{ircAccount}},
                   {QStringLiteral("LXMisskeyAccount"),
                    QJsonObject{{misskey.hostName(), QJsonObject{{QStringLiteral("9abc"), misskeyAccount}}}}},
                   {QStringLiteral("QuillfenSlackAccount"), QJsonObject{{QStringLiteral("T0RAIN"), slackAccount}}},
                   {QStringLiteral("quillfenServerURL"), relay},
                   {QStringLiteral("quillfenStreamURL"), relay},
                   {QStringLiteral("streamingAccountIds"), QJsonArray{uuid, misskeyId, slackId}}});

    startProgram(program);
    ASSERT_TRUE(waitForLog("Started;")) << log.toStdString();
    ASSERT_TRUE(keyring.start());

    EXPECT_TRUE(peer.waitFor(":rainy!")) << irc.output().toStdString() << log.toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return misskey.openClientCount() == 1; }, 20000)) << log.toStdString();
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(10000));
    const QJsonObject defaults = readDefaults();
    QStringList streaming = defaults.value(QStringLiteral("streamingAccountIds")).toVariant().toStringList();
    streaming.sort();
    QStringList expected{uuid, misskeyId, slackId};
    expected.sort();
    EXPECT_EQ(streaming.join(QLatin1Char(' ')).toStdString(), expected.join(QLatin1Char(' ')).toStdString());
    const QJsonObject slack =
        defaults.value(QStringLiteral("QuillfenSlackAccount")).toObject().value(QStringLiteral("T0RAIN")).toObject();
    EXPECT_EQ(slack.value(QStringLiteral("teamName")).toString(), QStringLiteral("Rain"));
    EXPECT_FALSE(slack.contains(QStringLiteral("needsAuthentication"))) << QJsonDocument(slack).toJson().toStdString();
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
    writeDefaults(defaults);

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
