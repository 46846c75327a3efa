#include "AccountKindRegistry.h"
#include "DummyStatus.h"
#include "IRCConnectionController.h"
#include "IrcAccountKind.h"
#include "IrcPeer.h"
#include "IrcStreamHandle.h"
#include "IrcTestSupport.h"
#include "Keychain.h"
#include "LXIrcAccount.h"
#include "LXIrcClient.h"
#include "LXIrcStreamHandle.h"
#include "ManualClock.h"
#include "NgircdServer.h"
#include "StreamController.h"
#include "StreamControllerDelegate.h"
#include "UserDefaults.h"

#include <QMutex>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>

using namespace std::chrono_literals;

// These tests talk to a real IRC server, Debian's ngircd, on loopback.
namespace {

struct ServerMode
{
    const char *name;
    bool tls;
    const char *password;
};

class IrcNgircdStreamTest : public ::testing::TestWithParam<ServerMode>
{
protected:
    void TearDown() override { LXIrcClient::shared().setSslConfiguration(std::nullopt); }
};

TEST_P(IrcNgircdStreamTest, ChannelMessagesBecomeDrops)
{
    const ServerMode &mode = GetParam();
    const QString password = QString::fromUtf8(mode.password);
    NgircdServer server({.tls = mode.tls, .password = password});
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    IrcPeer peer;
    ASSERT_TRUE(peer.connectAndJoin(server.port(), "#rain", password));

    auto account = std::make_shared<LXIrcAccount>();
    account->setHost(NgircdServer::host());
    account->setPort(mode.tls ? server.tlsPort() : server.port());
    account->setTls(mode.tls);
    account->setNick(QStringLiteral("rainy"));
    account->setPass(password);
    account->setChannels({QStringLiteral("#rain")});
    if (mode.tls) {
        LXIrcClient::shared().setSslConfiguration(server.trustingConfiguration());
    }

    IrcAccountKind::registerKind(AccountKindRegistry::shared(), LXIrcClient::shared(), UserDefaults::standard(),
                                 Keychain::system(), 2);
    const AccountKind *kind = AccountKindRegistry::shared().kind(QStringLiteral("LXIrcAccount"));
    ASSERT_NE(kind, nullptr);
    // The stream makes its notices itself, formatting and all; the controller shows them as they are.
    EXPECT_FALSE(kind->wiring.statusesAsNotices);
    std::unique_ptr<StreamHandle> handle = kind->openStream(account);
    ASSERT_NE(handle, nullptr);

    QMutex mutex;
    QList<std::shared_ptr<Status>> statuses;
    std::atomic<int> connected{0};
    std::atomic<int> ended{0};
    handle->setOnStatus([&](const std::shared_ptr<Status> &status) {
        QMutexLocker lock(&mutex);
        statuses.append(status);
    });
    handle->setOnConnected([&] { ++connected; });
    handle->setOnDisconnected([&] { ++ended; });
    handle->setOnError([&](const Error &) { ++ended; });
    auto texts = [&] {
        QMutexLocker lock(&mutex);
        QStringList result;
        for (const std::shared_ptr<Status> &status : std::as_const(statuses)) {
            result.append(status->text());
        }
        return result;
    };

    ASSERT_TRUE(peer.waitFor(":rainy!")) << server.output().toStdString();
    // Registered (the server's welcome came before the JOIN went out): the stream is connected.
    EXPECT_TRUE(QTest::qWaitFor([&] { return connected.load() == 1; }, 10000));
    peer.send("PRIVMSG #rain :hello rain \xC3\xA9t\xC3\xA9");
    peer.send("PRIVMSG #rain :");
    peer.send("PRIVMSG #rain :\x01"
              "VERSION\x01");
    peer.send("PRIVMSG #rain :\x01"
              "ACTION waves\x01");
    peer.send("PRIVMSG #rain :\x02"
              "bold\x02 \x03"
              "04,02red\x03 plain");
    peer.send("NOTICE #rain :a notice");
    const QString notice = QStringLiteral("a notice");
    ASSERT_TRUE(QTest::qWaitFor([&] { return texts().contains(notice); }, 10000));
    EXPECT_EQ(texts(), (QStringList{QStringLiteral("hello rain \u00E9t\u00E9"), QStringLiteral("* peer waves"),
                                    QStringLiteral("bold red plain"), notice}));
    {
        QMutexLocker lock(&mutex);
        for (const std::shared_ptr<Status> &status : std::as_const(statuses)) {
            EXPECT_NE(dynamic_cast<DummyStatus *>(status.get()), nullptr);
            EXPECT_TRUE(status->statusID().startsWith(QStringLiteral("Dummy-")));
        }
        const RichText formatted = statuses.at(2)->attributedText();
        const std::vector<RichText::Run> runs = formatted.runs();
        ASSERT_EQ(runs.size(), 4u);
        ASSERT_TRUE(runs[0].attributes.font);
        EXPECT_TRUE(runs[0].attributes.font->bold());
        EXPECT_EQ(runs[2].attributes.foregroundColor, QColor(Qt::red));
        EXPECT_FALSE(runs[3].attributes.foregroundColor);
    }

    handle->disconnect();
    EXPECT_TRUE(peer.waitFor(":rainy!~rainy@127.0.0.1 QUIT"));
    // Our own close is not reported.
    EXPECT_EQ(connected.load(), 1);
    EXPECT_EQ(ended.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, IrcNgircdStreamTest,
                         ::testing::Values(ServerMode{"Plain", false, ""}, ServerMode{"Tls", true, ""},
                                           ServerMode{"PasswordWithSpaces", false, "rain pw 1"}),
                         [](const ::testing::TestParamInfo<ServerMode> &info) { return std::string(info.param.name); });

// The whole road through the stream controller: a server that goes away is announced once, and
// once it is back the stream reconnects and a line said afterwards rains.
TEST(IrcNgircdTest, AStreamComesBackWhenTheServerDoes)
{
    NgircdServer server({});
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();

    IrcAccountKind::registerKind(AccountKindRegistry::shared(), LXIrcClient::shared(), UserDefaults::standard(),
                                 Keychain::system(), 2);
    ManualClock clock;
    StreamController controller(AccountKindRegistry::shared(), clock);
    NoticeRecorder recorder;
    controller.setDelegate(&recorder);
    auto account = std::make_shared<LXIrcAccount>();
    account->setUuid(QStringLiteral("5C6E7F80-0B7D-4C59-9E3A-2D4B6F1C8E2A"));
    account->setHost(NgircdServer::host());
    account->setPort(server.port());
    account->setNick(QStringLiteral("rainy"));
    account->setChannels({QStringLiteral("#rain")});
    const QString connecting = QStringLiteral("Connecting to rainy@127.0.0.1");
    const QString reconnecting = QStringLiteral("Reconnecting to rainy@127.0.0.1");

    controller.startStreamingWithAccount(account);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.texts.contains(connecting); }, 10000));

    server.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.texts.contains(reconnecting); }, 10000));
    EXPECT_TRUE(controller.streams().at(account->identifier())->scheduledReconnect);
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    IrcPeer peer;
    ASSERT_TRUE(peer.connectAndJoin(server.port(), "#rain"));

    clock.advance(10s);
    ASSERT_TRUE(peer.waitFor(":rainy!")) << server.output().toStdString();
    peer.send("PRIVMSG #rain :after the storm");
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.texts.contains(QStringLiteral("after the storm")); }, 10000));
    // Server notices rain too; the connection's own notices come once each.
    const QStringList notices = recorder.texts.filter(QStringLiteral("onnecting to "));
    EXPECT_EQ(notices, (QStringList{connecting, reconnecting, connecting}));
    controller.disconnectStreamWithAccount(account);
}

// The nick is taken by a second user: the stream registers with an alternative and streams all the same.
TEST(IrcNgircdTest, ATakenNickRegistersWithAnAlternative)
{
    NgircdServer server({});
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    IrcPeer holder;
    ASSERT_TRUE(holder.connectAndJoin(server.port(), "#rain", {}, "rainy"));

    LXIrcAccount account;
    account.setHost(NgircdServer::host());
    account.setPort(server.port());
    account.setNick(QStringLiteral("rainy"));
    account.setChannels({QStringLiteral("#rain")});
    IrcStreamHandle handle(LXIrcClient::shared().streamWithAccount(account));
    QMutex mutex;
    QStringList texts;
    std::atomic<int> connected{0};
    std::atomic<int> failed{0};
    handle.setOnStatus([&](const std::shared_ptr<Status> &status) {
        QMutexLocker lock(&mutex);
        texts.append(status->text());
    });
    handle.setOnConnected([&] { ++connected; });
    handle.setOnError([&](const Error &) { ++failed; });

    ASSERT_TRUE(holder.waitFor(":rainy_!~rainy@127.0.0.1 JOIN")) << server.output().toStdString();
    EXPECT_EQ(connected.load(), 1);
    holder.send("PRIVMSG #rain :still here");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            QMutexLocker lock(&mutex);
            return texts.contains(QStringLiteral("still here"));
        },
        10000));
    EXPECT_EQ(failed.load(), 0);
    handle.disconnect();
}

TEST(IrcNgircdTest, TlsThatDoesNotVerifyFailsWithoutFallingBack)
{
    NgircdServer server({.tls = true});
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    struct Case
    {
        const char *name;
        QString host;
        bool trustServer;
    };
    const Case cases[] = {
        {"untrusted certificate", QStringLiteral("127.0.0.1"), false},
        {"host name not in the certificate", QStringLiteral("127.0.0.2"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDelegate delegate;
        IRCConnectionController cc;
        cc.setHost(c.host);
        cc.setPort(server.tlsPort());
        cc.setSsl(true);
        cc.setNick(QStringLiteral("tlsfail"));
        cc.setDelegate(&delegate);
        if (c.trustServer) {
            cc.setSslConfiguration(server.trustingConfiguration());
        }
        cc.connect();
        ASSERT_TRUE(QTest::qWaitFor([&] { return cc.connectionErrorCount() > 0; }, 15000));
        EXPECT_EQ(cc.state(), 0);
        EXPECT_FALSE(cc.authenticated()) << "registration went out over an unverified connection";
        EXPECT_TRUE(delegate.messages().isEmpty());
        cc.endConnection();
    }
}

TEST(IrcNgircdTest, WrongPasswordIsRefusedByTheServer)
{
    NgircdServer server({.password = QStringLiteral("right-pw")});
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    RecordingDelegate delegate;
    IRCConnectionController cc;
    cc.setHost(NgircdServer::host());
    cc.setPort(server.port());
    cc.setNick(QStringLiteral("wrongpw"));
    cc.setPass(QStringLiteral("wrong-pw"));
    cc.setDelegate(&delegate);
    cc.connect();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QList<IRCMessage> messages = delegate.messages();
            return cc.state() == 0 && std::any_of(messages.begin(), messages.end(), [](const IRCMessage &m) {
                       return m.prefix == QStringLiteral("ERROR");
                   });
        },
        15000));
    EXPECT_FALSE(cc.finishedRegistering());
}

} // namespace
