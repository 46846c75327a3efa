// The relay's real-time endpoint from a raw WebSocket: what a connect is answered with, and how
// each kind of misbehaving client is closed (code, and a plain-text reason).
#include "CentrifugeFrame.h"
#include "RelayServer.h"
#include "client.pb.h"

#include <QJsonDocument>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>

#include <gtest/gtest.h>

namespace proto = centrifugal::centrifuge::protocol;

namespace {

QByteArray connectFrame()
{
    proto::Command command;
    command.set_id(1);
    command.mutable_connect()->set_name("raw");
    QByteArray frame;
    CentrifugeFrame::append(frame, command);
    return frame;
}

class RelayRealtimeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.listen());
        RelayStore::Session &session = *m_server.store().createSession();
        m_token = session.token;
        RelayStore::Linkage linkage;
        linkage.teamId = QStringLiteral("T1");
        linkage.slackUserId = QStringLiteral("U1");
        linkage.channels = {{QStringLiteral("C1"), QStringLiteral("general")}};
        linkage.memberships = {QStringLiteral("C1")};
        m_channel = RelayStore::channelName(*m_server.store().addLinkage(session.key, linkage), QStringLiteral("C1"));
    }

    // Opens a socket to `path` with the bearer token and, unless `subprotocol` is empty, that subprotocol.
    void open(QWebSocket &socket, const QString &token, const QString &path = QStringLiteral("/connection/websocket"),
              const QString &subprotocol = QStringLiteral("centrifuge-protobuf"))
    {
        QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1%2").arg(m_server.realtimePort()).arg(path)));
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        QWebSocketHandshakeOptions options;
        if (!subprotocol.isEmpty()) {
            options.setSubprotocols({subprotocol});
        }
        // The handshake completes even where the server closes at once.
        QSignalSpy connected(&socket, &QWebSocket::connected);
        socket.open(request, options);
        ASSERT_TRUE(QTest::qWaitFor([&] { return connected.count() == 1; }, 5000));
    }

    RelayServer m_server;
    QString m_token;
    QString m_channel;
};

TEST_F(RelayRealtimeTest, ConnectIsAnsweredWithTheSessionsSubscriptions)
{
    QWebSocket socket;
    QSignalSpy frames(&socket, &QWebSocket::binaryMessageReceived);
    open(socket, m_token);
    EXPECT_EQ(socket.subprotocol(), QStringLiteral("centrifuge-protobuf"));
    socket.sendBinaryMessage(connectFrame());
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.count() == 1; }, 5000));
    QString error;
    const std::vector<proto::Reply> replies =
        CentrifugeFrame::read<proto::Reply>(frames.first().first().toByteArray(), 1 << 20, &error);
    ASSERT_EQ(replies.size(), 1U);
    EXPECT_EQ(replies[0].id(), 1U);
    ASSERT_TRUE(replies[0].has_connect());
    const proto::ConnectResult &result = replies[0].connect();
    EXPECT_FALSE(result.client().empty());
    EXPECT_EQ(result.ping(), 25U);
    EXPECT_TRUE(result.pong());
    ASSERT_EQ(result.subs().size(), 1U);
    EXPECT_TRUE(result.subs().contains(m_channel.toStdString()));
}

TEST_F(RelayRealtimeTest, MisbehavingClientsAreClosedWithTheProtocolsCodes)
{
    RelayRealtime::Behaviour behaviour;
    behaviour.staleMs = 300;
    behaviour.pingIntervalSeconds = 1;
    behaviour.pongTimeoutMs = 300;
    m_server.realtime().setBehaviour(behaviour);
    proto::Command notConnect;
    notConnect.set_id(1);
    notConnect.mutable_refresh()->set_token("x");
    QByteArray notConnectFrame;
    CentrifugeFrame::append(notConnectFrame, notConnect);

    struct Row
    {
        const char *name;
        QString token;
        QString path;
        QString subprotocol;
        std::function<void(QWebSocket &)> act;
        int code;
    };
    const QString path = QStringLiteral("/connection/websocket");
    const QString protobuf = QStringLiteral("centrifuge-protobuf");
    const auto nothing = [](QWebSocket &) {};
    const QList<Row> rows = {
        {"unknown session", QStringLiteral("nobody"), path, protobuf,
         [](QWebSocket &s) { s.sendBinaryMessage(connectFrame()); }, 3500},
        {"wrong path", m_token, QStringLiteral("/elsewhere"), protobuf, nothing, 3501},
        {"no subprotocol", m_token, path, QString(), nothing, 3506},
        {"never connects", m_token, path, protobuf, nothing, 3502},
        {"another command first", m_token, path, protobuf, [&](QWebSocket &s) { s.sendBinaryMessage(notConnectFrame); },
         3501},
        {"frame without a command", m_token, path, protobuf, [](QWebSocket &s) { s.sendBinaryMessage(QByteArray()); },
         3501},
        {"broken frame", m_token, path, protobuf, [](QWebSocket &s) { s.sendBinaryMessage(QByteArray("\x05\x01", 2)); },
         3501},
        {"text frame", m_token, path, protobuf, [](QWebSocket &s) { s.sendTextMessage(QStringLiteral("{}")); }, 3501},
        {"unexpected pong", m_token, path, protobuf,
         [](QWebSocket &s) {
             s.sendBinaryMessage(connectFrame());
             s.sendBinaryMessage(QByteArray(1, '\0'));
         },
         3501},
        {"no pong", m_token, path, protobuf, [](QWebSocket &s) { s.sendBinaryMessage(connectFrame()); }, 3012},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QWebSocket socket;
        open(socket, row.token, row.path, row.subprotocol);
        row.act(socket);
        ASSERT_TRUE(QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 5000));
        EXPECT_EQ(static_cast<int>(socket.closeCode()), row.code);
        // Clients read an empty or JSON reason as old-style advice; the reason is always plain text.
        EXPECT_FALSE(socket.closeReason().isEmpty());
        EXPECT_TRUE(QJsonDocument::fromJson(socket.closeReason().toUtf8()).isNull());
    }
}

} // namespace
