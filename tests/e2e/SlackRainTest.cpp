// The whole program with a Slack workspace as a sign-in leaves it (its entry in the defaults, the
// app session's and the workspace's tokens in the session's real keyring), against the relay
// contract server and the fake Slack Web API: the program connects to the relay, and a message the
// relay publishes rains on the real overlay with its author's name and a custom emoji, both
// resolved through the Web API.
#include "DesktopTestSupport.h"
#include "FakeSlackApp.h"
#include "FakeSlackWebApi.h"
#include "Keychain.h"
#include "QuillfenKeychain.h"
#include "RelayServer.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QHttpServer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

namespace {

QProcessEnvironment g_environment;

QByteArray run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessEnvironment(g_environment);
    process.start(program, arguments);
    if (!process.waitForFinished(10000) || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed: " << process.readAllStandardError().toStdString();
    }
    return process.readAllStandardOutput();
}

QByteArray statuses()
{
    return DesktopTestSupport::gdbus(g_environment, DesktopTestSupport::statusesArguments());
}

int redPixelsOnScreen()
{
    const QImage image = QImage::fromData(
        run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("png:-")}),
        "PNG");
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel(image.pixel(x, y));
            if (pixel.red() > 215 && pixel.green() < 40 && pixel.blue() < 40) {
                ++count;
            }
        }
    }
    return count;
}

class SlackRainTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The emoji's picture, on a web server of its own.
        QImage red(24, 24, QImage::Format_RGB32);
        red.fill(Qt::red);
        QBuffer png;
        png.open(QIODevice::WriteOnly);
        red.save(&png, "PNG");
        const QByteArray picture = png.data();
        pictures.route(QStringLiteral("/drop.png"),
                       [picture] { return QHttpServerResponse(QByteArrayLiteral("image/png"), picture); });
        auto *tcp = new QTcpServer(&pictures);
        ASSERT_TRUE(tcp->listen(QHostAddress::LocalHost));
        pictures.bind(tcp);
        const QString pictureURL = QStringLiteral("http://127.0.0.1:%1/drop.png").arg(tcp->serverPort());

        // The workspace on the relay, and in Slack.
        relayPointer = std::make_unique<RelayServer>(relayOptions());
        RelayServer &relay = *relayPointer;
        ASSERT_TRUE(relay.listen(relayPort, 0));
        relay.startSlack();
        RelayStore::Session &session = *relay.store().createSession();
        sessionToken = session.token;
        RelayStore::Linkage linkage;
        linkage.teamId = QStringLiteral("T1");
        linkage.teamName = QStringLiteral("Acme");
        linkage.slackUserId = QStringLiteral("U0ME");
        linkage.botUserId = QStringLiteral("U0BOT");
        linkage.channels = {{QStringLiteral("C1"), QStringLiteral("general")}};
        linkage.memberships = {QStringLiteral("C1")};
        linkageId = relay.store().addLinkage(session.key, linkage)->id;
        api.setToken(slackToken);
        api.setEmoji(QJsonObject{{QStringLiteral("drop"), pictureURL}});
        api.addUser(QJsonObject{
            {QStringLiteral("id"), QStringLiteral("U7")},
            {QStringLiteral("name"), QStringLiteral("grace")},
            {QStringLiteral("real_name"), QStringLiteral("Grace Hopper")},
            {QStringLiteral("profile"), QJsonObject{{QStringLiteral("display_name"), QStringLiteral("Grace")},
                                                    {QStringLiteral("real_name"), QStringLiteral("Grace Hopper")}}}});

        // What a sign-in leaves behind: the tokens in the keyring, the account in the defaults.
        const QuillfenKeychain keychain(&Keychain::system());
        keychain.write(sessionToken, QStringLiteral("127.0.0.1"), QStringLiteral("app-session-token"));
        keychain.write(slackToken, QStringLiteral("127.0.0.1"), QStringLiteral("slack-access-token|T1"));
        const QJsonObject entry{
            {QStringLiteral("teamId"), QStringLiteral("T1")},
            {QStringLiteral("teamName"), QStringLiteral("Acme")},
            {QStringLiteral("teamDomain"), QStringLiteral("acme.slack.com")},
            {QStringLiteral("slackUserId"), QStringLiteral("U0ME")},
            {QStringLiteral("linkageId"), linkageId},
            {QStringLiteral("channels"), QJsonObject{{QStringLiteral("C1"), QStringLiteral("general")}}}};
        const QJsonObject defaults{
            {QStringLiteral("quillfenServerURL"), relay.baseUrl()},
            {QStringLiteral("quillfenCentrifugoURL"), relay.streamBaseUrl()},
            {QStringLiteral("slackAPIBaseURL"), api.baseURL().toString()},
            {QStringLiteral("QuillfenSlackAccount"), QJsonObject{{QStringLiteral("T1"), entry}}},
            {QStringLiteral("streamingAccountIds"), QJsonArray{QStringLiteral("quillfen-slack:T1")}}};
        const QString configDir = home.filePath(QStringLiteral("config/Quillfen"));
        ASSERT_TRUE(QDir().mkpath(configDir));
        QFile file(configDir + QStringLiteral("/defaults.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(defaults).toJson());
        file.close();

        // On the session's bus, where the keyring is; the e2e tests run one at a time.
        g_environment = QProcessEnvironment::systemEnvironment();
        g_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        g_environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        program.setProcessEnvironment(g_environment);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(QUILLFEN_EXECUTABLE), QStringList{});
        ASSERT_TRUE(program.waitForStarted(10000));
    }
    void TearDown() override
    {
        if (program.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
            EXPECT_TRUE(program.waitForFinished(10000));
            EXPECT_EQ(program.exitCode(), 0);
        }
        Keychain::system().remove({.server = QStringLiteral("127.0.0.1"), .account = {}, .type = {}});
    }

    // The relay of the contract tests: no Slack app, messages published by the test.
    virtual RelayServer::Options relayOptions()
    {
        RelayServer::Options options;
        options.controlInterface = true;
        return options;
    }

    const QString slackToken = QStringLiteral("xoxp-e2e-token");
    QTemporaryDir home;
    QHttpServer pictures;
    quint16 relayPort = 0;
    std::unique_ptr<RelayServer> relayPointer;
    FakeSlackWebApi api;
    QString sessionToken;
    qint64 linkageId = 0;
    QProcess program;
};

TEST_F(SlackRainTest, APublishedMessageRainsWithItsAuthorAndCustomEmoji)
{
    RelayServer &relay = *relayPointer;
    // The program connected with the session's token and the workspace's channel.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto connections = relay.realtime().connections();
            return !connections.isEmpty() && connections.first().connected && connections.first().channels.size() == 1;
        },
        30000))
        << "the program never connected to the relay";
    EXPECT_EQ(relay.realtime().connections().first().sessionToken, sessionToken);
    // The launch filled the workspace's emoji into its cache.
    const QString cacheFile = home.filePath(QStringLiteral("cache/Quillfen/SlackCache/T1.json"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(cacheFile); }, 15000));

    const QJsonObject payload{
        {QStringLiteral("type"), QStringLiteral("message")},
        {QStringLiteral("provider"), QStringLiteral("slack")},
        {QStringLiteral("text"), QStringLiteral("drizzle :drop:")},
        {QStringLiteral("slack"), QJsonObject{{QStringLiteral("ts"), QStringLiteral("1700000000.000100")},
                                              {QStringLiteral("channel_id"), QStringLiteral("C1")},
                                              {QStringLiteral("team_id"), QStringLiteral("T1")},
                                              {QStringLiteral("user"), QStringLiteral("U7")}}}};
    ASSERT_EQ(relay.publishSlackMessage(sessionToken, linkageId, QStringLiteral("C1"), payload), 1);

    // Listed as (uniqueID, text, rawText, username, screenName); the emoji is an inline picture.
    QString listed;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            listed = QString::fromUtf8(statuses());
            return listed.contains(QStringLiteral("quillfen-slack:T1:C1:1700000000.000100"));
        },
        15000))
        << listed.toStdString();
    EXPECT_TRUE(listed.contains(QStringLiteral("'drizzle ") + QChar(0xFFFC) +
                                QStringLiteral("', 'drizzle :drop:', 'grace', 'Grace')")))
        << listed.toStdString();
    EXPECT_EQ(api.requestCount(QStringLiteral("users.info"), QStringLiteral("U7")), 1);

    // On the real screen: the workspace's red emoji picture.
    EXPECT_TRUE(QTest::qWaitFor([&] { return redPixelsOnScreen() > 100; }, 15000)) << "no emoji picture on screen";
}

// The same workspace on a relay with a Slack app: its messages come from Slack itself, over Socket
// Mode and as signed Events API posts, and a post Slack did not sign rains nothing.
class SlackAppRainTest : public SlackRainTest
{
protected:
    RelayServer::Options relayOptions() override
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        relayPort = probe.serverPort();
        probe.close();
        RelayServer::Options options;
        options.slack = RelayServer::SlackApp{.clientId = QStringLiteral("1.2"),
                                              .clientSecret = QStringLiteral("fake-client-secret"),
                                              .apiUrl = slack.apiUrl(),
                                              .authorizeUrl = slack.authorizeUrl(),
                                              .appToken = appToken,
                                              .signingSecret = signingSecret};
        options.publicUrl = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(relayPort));
        // As a relay runs: its records in SQLite, its key in a file of its own.
        options.storePath = home.filePath(QStringLiteral("relay.db"));
        auto secrets = RelaySecrets::openKeyFile(home.filePath(QStringLiteral("secret.key")));
        if (auto *opened = std::get_if<RelaySecrets>(&secrets)) {
            options.secrets = *opened;
        }
        return options;
    }

    static QJsonObject messageEvent(const QString &text, const QString &ts)
    {
        return {{QStringLiteral("type"), QStringLiteral("event_callback")},
                {QStringLiteral("team_id"), QStringLiteral("T1")},
                {QStringLiteral("event"), QJsonObject{{QStringLiteral("type"), QStringLiteral("message")},
                                                      {QStringLiteral("channel"), QStringLiteral("C1")},
                                                      {QStringLiteral("user"), QStringLiteral("U7")},
                                                      {QStringLiteral("text"), text},
                                                      {QStringLiteral("ts"), ts}}}};
    }

    bool listedSoon(const QString &ts)
    {
        return QTest::qWaitFor([&] { return QString::fromUtf8(statuses()).contains(QStringLiteral("C1:") + ts); },
                               15000);
    }

    inline static const QByteArray appToken = "xapp-1-A0E2E-1-secret";
    inline static const QByteArray signingSecret = "e2e-signing-secret";
    FakeSlackApp slack{appToken};
};

TEST_F(SlackAppRainTest, MessagesSlackSendsOverSocketModeAndTheEventsApiRain)
{
    RelayServer &relay = *relayPointer;
    ASSERT_TRUE(relay.problem().isEmpty()) << relay.problem().toStdString();
    ASSERT_TRUE(QFile::exists(home.filePath(QStringLiteral("relay.db"))));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto connections = relay.realtime().connections();
            return slack.openConnections() == 1 && !connections.isEmpty() && connections.first().connected &&
                   connections.first().channels.size() == 1;
        },
        30000))
        << "the program or Slack never connected to the relay";

    const QString envelope =
        slack.deliver(messageEvent(QStringLiteral("over the socket"), QStringLiteral("1700000001.000100")));
    ASSERT_TRUE(listedSoon(QStringLiteral("1700000001.000100"))) << statuses().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return slack.acknowledged().contains(envelope); }, 10000));

    const QUrl events(relay.baseUrl() + QStringLiteral("/slack/events"));
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QNetworkReply *forged = slack.postEvent(
        events, "not the secret", messageEvent(QStringLiteral("forged"), QStringLiteral("1700000002.000100")), now);
    QNetworkReply *signed_ = slack.postEvent(
        events, signingSecret, messageEvent(QStringLiteral("over HTTP"), QStringLiteral("1700000003.000100")), now);
    ASSERT_TRUE(QTest::qWaitFor([&] { return forged->isFinished() && signed_->isFinished(); }, 10000));
    EXPECT_EQ(forged->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);
    EXPECT_EQ(signed_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    ASSERT_TRUE(listedSoon(QStringLiteral("1700000003.000100"))) << statuses().toStdString();
    EXPECT_FALSE(QString::fromUtf8(statuses()).contains(QStringLiteral("1700000002.000100")));
}

} // namespace
