// Several relay instances on one PostgreSQL database: what Slack delivers to one reaches the
// connections of all, changes made through one reach the others, and an instance that dies and
// starts again lets its clients recover what they missed. Against a private cluster of the tests'
// own, with the instances in process and as real quillfen-relay processes.
#include "CentrifugeClient.h"
#include "CentrifugeClientDelegate.h"
#include "FakeSlackApp.h"
#include "PostgresCluster.h"
#include "RelayServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

using namespace std::chrono_literals;

// Readable failures.
void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// Milliseconds, an upper limit for a single wait. The waits return as soon as their condition
// holds, so a generous value costs time only when something fails.
constexpr int Timeout = 15000;
// Has to be the same on both sides: the relays are configured with it and event() signs with it.
const QByteArray SigningSecret = "instances-signing-secret";

// Listening without naming a port makes the system pick an unused one. The probe is closed when it
// goes out of scope, after the number has been read, so that a relay can bind the port.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// Builds the envelope Slack posts for a channel message. The timestamp takes its fraction from the
// event id without its first two characters, so "Ev12" gives 1700000000.12. Ids therefore need a
// two-character prefix, and the same id with the same text gives the same payload, which is how
// the tests imitate a repeated delivery.
QJsonObject messageEvent(const QString &eventId, const QString &channel, const QString &text)
{
    return {{QStringLiteral("type"), QStringLiteral("event_callback")},
            {QStringLiteral("team_id"), QStringLiteral("T1")},
            {QStringLiteral("event_id"), eventId},
            {QStringLiteral("event"),
             QJsonObject{{QStringLiteral("type"), QStringLiteral("message")},
                         {QStringLiteral("channel"), channel},
                         {QStringLiteral("user"), QStringLiteral("U9")},
                         {QStringLiteral("text"), text},
                         {QStringLiteral("ts"), QStringLiteral("1700000000.%1").arg(eventId.mid(2))}}}};
}

// The client's events as lines, and the texts of the messages it received in order.
class Recorder : public CentrifugeClientDelegate
{
public:
    void onConnected(const QString &, const QByteArray &) override { add(QStringLiteral("connected")); }
    // The reason text is dropped, so a test waits for the code alone, as in "disconnected 3500".
    void onDisconnected(std::uint32_t code, const QString &) override
    {
        add(QStringLiteral("disconnected %1").arg(code));
    }
    // A recovered subscription gets a line of its own. As waitFor() compares whole lines, a test
    // can tell the resubscription after a reconnect from the first one on the same channel.
    void onSubscribed(const QString &channel, const CentrifugeSubscribedContext &context) override
    {
        add(QStringLiteral("subscribed %1%2")
                .arg(channel, context.recovered ? QStringLiteral(" recovered") : QString()));
    }
    void onUnsubscribed(const QString &channel) override { add(QStringLiteral("unsubscribed ") + channel); }
    void onPublication(const QString &, const CentrifugePublication &publication) override
    {
        // Data that is not a JSON object with a text yields an empty string. It is still recorded,
        // so an unexpected publication shows up in the comparison instead of vanishing.
        const QString text =
            QJsonDocument::fromJson(publication.data).object().value(QStringLiteral("text")).toString();
        QMutexLocker lock(&m_mutex);
        m_texts << text;
    }

    // Returns a copy taken under the lock, which the caller can read while further publications
    // arrive.
    QStringList texts() const
    {
        QMutexLocker lock(&m_mutex);
        return m_texts;
    }
    // Looks through everything recorded so far, so an event that came before the call counts as
    // well. It cannot tell a second occurrence from the first.
    bool waitFor(const QString &event) const
    {
        // qWaitFor keeps processing Qt events while it waits, which lets relays living in the test
        // process do their work in the meantime.
        return QTest::qWaitFor(
            [&] {
                QMutexLocker lock(&m_mutex);
                return m_events.contains(event);
            },
            Timeout);
    }
    // Waits for at least count messages and does not notice a surplus. Tests compare the full list
    // afterwards to catch duplicates and wrong order.
    bool waitForTexts(qsizetype count) const
    {
        // The lock is taken inside texts(). Holding it here as well would deadlock, because QMutex
        // is not recursive.
        return QTest::qWaitFor([&] { return texts().size() >= count; }, Timeout);
    }

private:
    void add(const QString &event)
    {
        QMutexLocker lock(&m_mutex);
        m_events << event;
    }
    // Guards both lists, so callbacks may come from a thread other than the one waiting. It is
    // mutable because the const readers lock it too.
    mutable QMutex m_mutex;
    QStringList m_events;
    QStringList m_texts;
};

// The client gets the recorder as a plain pointer, so the recorder has to outlive it. The tests
// declare the Recorder first, and reverse destruction order then removes the client before it.
std::unique_ptr<CentrifugeClient> connectClient(const QString &webSocketUrl, const QString &token, Recorder &recorder)
{
    CentrifugeClientConfiguration configuration;
    configuration.timeout = 2000ms;
    configuration.headers = {{"Authorization", "Bearer " + token.toUtf8()}};
    // Short delays let the client come back soon after a relay restarts, well within Timeout.
    configuration.minReconnectDelay = 20ms;
    configuration.maxReconnectDelay = 200ms;
    configuration.name = QStringLiteral("Quillfen");
    configuration.version = QStringLiteral("0.1");
    // A constant in place of a random source keeps runs alike.
    configuration.random = [] { return 0.5; };
    auto client = std::make_unique<CentrifugeClient>(QUrl(webSocketUrl), std::move(configuration), &recorder);
    client->connect();
    return client;
}

// A status of 0 means that no HTTP answer arrived in time, so comparisons with a real status fail.
struct Reply
{
    int status = 0;
    QJsonObject json;
};

// Turns an asynchronous request into a blocking one and takes over the reply object. A body that
// is not a JSON object leaves json empty, and the caller sees that as missing values.
Reply finish(QNetworkReply *reply)
{
    const bool finished = QTest::qWaitFor([reply] { return reply->isFinished(); }, Timeout);
    Reply result;
    if (finished) {
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.json = QJsonDocument::fromJson(reply->readAll()).object();
    }
    // Runs after a timeout as well, so the reply is released on both paths. Deferred deletion is
    // Qt's way to dispose of a reply that may still have events pending.
    reply->deleteLater();
    return result;
}

class RelayInstancesTest : public ::testing::Test
{
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no relay is started without a
    // database.
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(cluster.start(&error)) << error.toStdString();
    }

    // Sends the extra header only when its name is not empty. The control interface's token
    // travels this way.
    Reply post(const QUrl &url, const QJsonObject &body, const QByteArray &header = {}, const QByteArray &value = {})
    {
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        if (!header.isEmpty()) {
            request.setRawHeader(header, value);
        }
        return finish(network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact)));
    }
    // Delivers an event the way Slack does, to the instance at baseUrl. Slack's request signatures
    // cover a timestamp, hence the current time next to the secret.
    Reply event(const QString &baseUrl, const QJsonObject &payload)
    {
        return finish(slack.postEvent(QUrl(baseUrl + QStringLiteral("/slack/events")), SigningSecret, payload,
                                      QDateTime::currentSecsSinceEpoch()));
    }

    PostgresCluster cluster;
    // The relays here are set up with a signing secret and no app token, so events come by HTTP
    // post and not over Socket Mode.
    FakeSlackApp slack{"xapp-unused"};
    QNetworkAccessManager network;
};

// Runs relays as objects inside the test process, where a test can reach their stores directly.
// Calling instance() twice gives two relays that share the database and the key.
class InProcessInstancesTest : public RelayInstancesTest
{
protected:
    std::unique_ptr<RelayServer> instance()
    {
        RelayServer::Options options;
        options.storePath = cluster.url().toString();
        options.secrets = secrets;
        options.slack = RelayServer::SlackApp{.clientId = QStringLiteral("1.2"),
                                              .clientSecret = QStringLiteral("secret"),
                                              .apiUrl = slack.apiUrl(),
                                              .authorizeUrl = slack.authorizeUrl(),
                                              .appToken = {},
                                              .signingSecret = SigningSecret};
        options.controlInterface = true;
        auto server = std::make_unique<RelayServer>(options);
        // EXPECT is used because GoogleTest's ASSERT needs a function returning void. After a
        // failure the server is still returned and the test goes on.
        EXPECT_TRUE(server->problem().isEmpty()) << server->problem().toStdString();
        EXPECT_TRUE(server->listen());
        return server;
    }

    // One key for all instances of a test, as processes have that share a key_file.
    const RelaySecrets secrets = RelaySecrets::withRandomKey();
};

// Follows one session through both relays: created and linked on A, connected on B, then changed
// and finally ended through A. Each stage builds on the state left by the one before, so their
// order matters.
TEST_F(InProcessInstancesTest, WhatOneInstanceHearsOrChangesReachesTheConnectionsOfTheOther)
{
    const auto a = instance();
    const auto b = instance();
    // Made on A, known on B at once.
    RelayStore::Session *session = a->store().createSession();
    ASSERT_NE(session, nullptr);
    // Copied because the session is deleted at the end of the test, while the token is still
    // needed to look for it on B.
    const QString token = session->token;
    RelayStore::Linkage linkage;
    linkage.teamId = QStringLiteral("T1");
    linkage.slackUserId = QStringLiteral("U1");
    linkage.channels = {{QStringLiteral("C1"), QStringLiteral("general")},
                        {QStringLiteral("C2"), QStringLiteral("random")}};
    // Two channels are known but one is joined, which leaves C2 free to be joined later through
    // the API.
    linkage.memberships = {QStringLiteral("C1")};
    const qint64 linkageId = a->store().addLinkage(session->key, linkage)->id;
    const QString c1 = QStringLiteral("slack:%1:T1:C1").arg(linkageId);
    const QString c2 = QStringLiteral("slack:%1:T1:C2").arg(linkageId);

    Recorder heard;
    const auto client = connectClient(b->webSocketUrl(), token, heard);
    // Events are posted after the subscription stands, so the first message cannot slip past the
    // client.
    ASSERT_TRUE(heard.waitFor(QStringLiteral("subscribed ") + c1));

    // Slack delivers to A, and again to B (its acknowledgement was lost): forwarded once.
    EXPECT_EQ(
        event(a->baseUrl(), messageEvent(QStringLiteral("Ev1"), QStringLiteral("C1"), QStringLiteral("one"))).status,
        200);
    EXPECT_EQ(
        event(b->baseUrl(), messageEvent(QStringLiteral("Ev1"), QStringLiteral("C1"), QStringLiteral("one"))).status,
        200);
    EXPECT_EQ(
        event(a->baseUrl(), messageEvent(QStringLiteral("Ev2"), QStringLiteral("C1"), QStringLiteral("two"))).status,
        200);
    ASSERT_TRUE(heard.waitForTexts(2));
    // Three posts, two texts. Had the repeat of Ev1 been forwarded, the list would hold "one"
    // twice and differ.
    EXPECT_EQ(heard.texts(), (QStringList{QStringLiteral("one"), QStringLiteral("two")}));

    // The program sets its memberships through A; B's connection follows, and B answers with them.
    QNetworkRequest put(QUrl(a->baseUrl() + QStringLiteral("/api/slack/channel_memberships")));
    put.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    put.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // The list replaces the memberships as a whole: naming C2 alone joins it and also leaves C1,
    // which is why both a subscribe and an unsubscribe are awaited below.
    const QJsonObject wanted{
        {QStringLiteral("memberships"), QJsonArray{QJsonObject{{QStringLiteral("linkage_id"), linkageId},
                                                               {QStringLiteral("channel_id"), QStringLiteral("C2")}}}}};
    EXPECT_EQ(finish(network.put(put, QJsonDocument(wanted).toJson())).status, 200);
    EXPECT_TRUE(heard.waitFor(QStringLiteral("subscribed ") + c2));
    EXPECT_TRUE(heard.waitFor(QStringLiteral("unsubscribed ") + c1));
    QNetworkRequest overview(QUrl(b->baseUrl() + QStringLiteral("/api/session")));
    overview.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    const Reply seen = finish(network.get(overview));
    // Without a proper answer the nested lookups below would just yield an empty array, so the
    // test stops here.
    ASSERT_EQ(seen.status, 200);
    const QJsonArray memberships = seen.json.value(QStringLiteral("slack"))
                                       .toObject()
                                       .value(QStringLiteral("linkages"))
                                       .toArray()
                                       .first()
                                       .toObject()
                                       .value(QStringLiteral("memberships"))
                                       .toArray();
    ASSERT_EQ(memberships.size(), 1);
    EXPECT_EQ(memberships.first().toObject().value(QStringLiteral("channel_id")).toString(), QStringLiteral("C2"));

    // The last linkage removed through A ends the session: B closes its connection as refused.
    QNetworkRequest remove(QUrl(a->baseUrl() + QStringLiteral("/api/slack/linkages/%1").arg(linkageId)));
    remove.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    const Reply removed = finish(network.deleteResource(remove));
    EXPECT_EQ(removed.status, 200);
    EXPECT_TRUE(removed.json.value(QStringLiteral("session_deleted")).toBool());
    EXPECT_TRUE(heard.waitFor(QStringLiteral("disconnected 3500")));
    // The deletion made through A has to show in B's store too, not just in its connections.
    EXPECT_EQ(b->store().sessionWithKey(RelayStore::keyOf(token)), nullptr);
}

// Posts the same event twice, once while the database is stopped and once after it is back. The
// first answer must be an error and the second a success, with the message arriving one time.
TEST_F(InProcessInstancesTest, AnEventIsAcknowledgedOnlyOnceItIsStored)
{
    const auto a = instance();
    RelayStore::Session *session = a->store().createSession();
    ASSERT_NE(session, nullptr);
    const QString token = session->token;
    RelayStore::Linkage linkage;
    linkage.teamId = QStringLiteral("T1");
    linkage.slackUserId = QStringLiteral("U1");
    linkage.channels = {{QStringLiteral("C1"), QStringLiteral("general")}};
    linkage.memberships = {QStringLiteral("C1")};
    const qint64 linkageId = a->store().addLinkage(session->key, linkage)->id;
    Recorder heard;
    const auto client = connectClient(a->webSocketUrl(), token, heard);
    ASSERT_TRUE(heard.waitFor(QStringLiteral("subscribed slack:%1:T1:C1").arg(linkageId)));

    // With the database away the event is refused, so Slack posts it again later; nothing rains.
    cluster.stop();
    const QJsonObject payload = messageEvent(QStringLiteral("Ev7"), QStringLiteral("C1"), QStringLiteral("kept"));
    // The refused attempt must leave no trace of Ev7. If it were remembered as seen, the second
    // post would be dropped as a repeat and the wait for one text would time out.
    EXPECT_EQ(event(a->baseUrl(), payload).status, 503);
    QString error;
    // The relay is not restarted and keeps the address from its options, so the cluster has to
    // come back there with its data, and the relay has to reconnect by itself.
    ASSERT_TRUE(cluster.start(&error)) << error.toStdString();
    EXPECT_EQ(event(a->baseUrl(), payload).status, 200);
    ASSERT_TRUE(heard.waitForTexts(1));
    EXPECT_EQ(heard.texts(), QStringList{QStringLiteral("kept")});
}

// A quillfen-relay process with its own configuration file on the shared database.
class RelayProcess
{
public:
    RelayProcess(const QString &configPath) : m_configPath(configPath) {}
    // Asks the process to end and allows five seconds. If it is still running then, QProcess's own
    // destructor kills it.
    ~RelayProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            m_process.waitForFinished(5000);
        }
    }
    // Can be called again after kill(), with the same configuration and so the same ports. Returns
    // true once the relay has printed its ready line and is still running.
    bool start()
    {
        // Without this the ready line of an earlier run would end the wait at once.
        m_output.clear();
        // Errors go straight to the test's own error stream, so m_output holds standard output
        // alone and can be searched line by line.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(QUILLFEN_RELAY_PROGRAM),
                        {QStringLiteral("--config"), m_configPath, QStringLiteral("--test-control")});
        const bool ready = QTest::qWaitFor(
            [this] {
                m_output += m_process.readAllStandardOutput();
                // An early exit ends the wait too, instead of using up the full timeout. The state
                // is therefore checked again before success is returned.
                return m_output.contains("ready\n") || m_process.state() == QProcess::NotRunning;
            },
            Timeout);
        for (const QByteArray &line : m_output.split('\n')) {
            if (line.startsWith("control-token ")) {
                // "control-token " is 14 characters long, so the rest of the line is the token.
                m_controlToken = line.mid(14);
            }
        }
        return ready && m_process.state() == QProcess::Running;
    }
    // SIGKILL cannot be caught, so the relay gets no chance to close connections or save anything.
    // Waiting for the end lets start() use the same QProcess again.
    void kill()
    {
        ::kill(static_cast<pid_t>(m_process.processId()), SIGKILL);
        m_process.waitForFinished(Timeout);
    }
    QByteArray controlToken() const { return m_controlToken; }
    QByteArray output() const { return m_output; }

private:
    QString m_configPath;
    QProcess m_process;
    QByteArray m_output;
    QByteArray m_controlToken;
};

// The client is connected to A while Slack posts to B, so every message has to cross from one
// process to the other. A is killed between two batches, and the messages it missed must reach the
// client after its restart without gaps or repeats.
TEST_F(RelayInstancesTest, AClientOfAnInstanceKilledMidStreamRecoversEveryMessageOnce)
{
    QTemporaryDir dir;
    // In order: A's HTTP and real-time ports, then B's.
    const quint16 ports[] = {freePort(), freePort(), freePort(), freePort()};
    auto config = [&](const QString &name, quint16 http, quint16 realtime) {
        const QString path = dir.filePath(name + QStringLiteral(".ini"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // Both files name the same database and the same key file. %1 stands twice and is filled
        // twice by the first arg(). The last four values go in with a single call, so a percent
        // sequence inside the database URL is not taken for a placeholder.
        file.write(QStringLiteral("[server]\nlisten = 127.0.0.1:%1\nrealtime_listen = 127.0.0.1:%2\n"
                                  "public_url = http://127.0.0.1:%1\n[database]\nurl = %3\n"
                                  "[slack]\nclient_id = 1.2\nclient_secret = secret\nsigning_secret = %4\n"
                                  "api_url = %5\n[secrets]\nkey_file = %6\n")
                       .arg(http)
                       .arg(realtime)
                       .arg(cluster.url().toString(), QString::fromLatin1(SigningSecret), slack.apiUrl().toString(),
                            dir.filePath(QStringLiteral("secret.key")))
                       .toUtf8());
        return path;
    };
    const QString base[] = {QStringLiteral("http://127.0.0.1:%1").arg(ports[0]),
                            QStringLiteral("http://127.0.0.1:%1").arg(ports[2])};
    RelayProcess a(config(QStringLiteral("a"), ports[0], ports[1]));
    // Waiting until A is ready leaves the first start on an empty database, with no key file yet,
    // to A alone.
    ASSERT_TRUE(a.start()) << a.output().toStdString();
    RelayProcess b(config(QStringLiteral("b"), ports[2], ports[3]));
    ASSERT_TRUE(b.start()) << b.output().toStdString();

    // The session and its linkage are made through A's control interface, which takes the token A
    // printed at its start.
    const Reply made =
        post(QUrl(base[0] + QStringLiteral("/control/sessions")), {}, "X-Control-Token", a.controlToken());
    const QString token = made.json.value(QStringLiteral("token")).toString();
    ASSERT_FALSE(token.isEmpty());
    const Reply linked =
        post(QUrl(base[0] + QStringLiteral("/control/linkages")),
             {{QStringLiteral("token"), token},
              {QStringLiteral("team_id"), QStringLiteral("T1")},
              {QStringLiteral("slack_user_id"), QStringLiteral("U1")},
              {QStringLiteral("channels"), QJsonObject{{QStringLiteral("C1"), QStringLiteral("general")}}},
              {QStringLiteral("memberships"), QJsonArray{QStringLiteral("C1")}}},
             "X-Control-Token", a.controlToken());
    const QString channel = linked.json.value(QStringLiteral("channels")).toArray().first().toString();
    ASSERT_FALSE(channel.isEmpty());

    Recorder heard;
    // ports[1] is A's real-time port, whereas deliver() posts to base[1], which is B.
    const auto client =
        connectClient(QStringLiteral("ws://127.0.0.1:%1/connection/websocket").arg(ports[1]), token, heard);
    ASSERT_TRUE(heard.waitFor(QStringLiteral("subscribed ") + channel));

    QStringList sent;
    // Posts a run of numbered messages and notes each accepted one in sent, the list the client's
    // texts are compared with. A failed ASSERT leaves the lambda but not the test.
    auto deliver = [&](int from, int to) {
        for (int i = from; i <= to; ++i) {
            const QString text = QStringLiteral("m%1").arg(i);
            ASSERT_EQ(event(base[1], messageEvent(QStringLiteral("Ev%1").arg(i), QStringLiteral("C1"), text)).status,
                      200);
            sent << text;
        }
    };
    deliver(1, 5);
    ASSERT_TRUE(heard.waitForTexts(5));

    // A dies without a word while Slack goes on delivering to B, once more than once.
    a.kill();
    deliver(6, 10);
    // Posted directly and not through deliver(), so sent does not list m8 a second time.
    EXPECT_EQ(event(base[1], messageEvent(QStringLiteral("Ev8"), QStringLiteral("C1"), QStringLiteral("m8"))).status,
              200);
    ASSERT_TRUE(a.start()) << a.output().toStdString();
    // The client reconnects on its own, since A is back on the same port. The plain "subscribed"
    // line is already recorded from the first connection, so the recovered one is what proves the
    // catch-up.
    EXPECT_TRUE(heard.waitFor(QStringLiteral("subscribed %1 recovered").arg(channel)));
    deliver(11, 15);

    ASSERT_TRUE(heard.waitForTexts(15));
    // Nothing more is on its way: a last message arrives after the others, in order.
    deliver(16, 16);
    ASSERT_TRUE(heard.waitForTexts(16));
    // A repeated m8 would have arrived before m16 and pushed the list out of step with sent.
    EXPECT_EQ(heard.texts(), sent);
}

} // namespace

namespace {

struct RelayRun
{
    int exitCode = -1;
    QString output;
};

// Runs the program to its end with both output streams merged, so a test finds messages whether
// they went to standard output or to the error stream.
RelayRun relay(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(QUILLFEN_RELAY_PROGRAM), arguments);
    process.waitForFinished(Timeout);
    return {process.exitCode(), QString::fromUtf8(process.readAll())};
}

// What an operator runs before starting (or upgrading) instances on a new database.
TEST_F(RelayInstancesTest, OperatorsCheckTheConfigurationAndMigrateTheDatabase)
{
    QTemporaryDir dir;
    // Rewrites the same relay.ini on each call and returns its path. The file is closed when the
    // lambda ends, so the text is on disk before a relay reads it.
    const auto write = [&](const QString &databaseUrl) {
        QFile file(dir.filePath(QStringLiteral("relay.ini")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QStringLiteral("[server]\npublic_url = https://relay.example.org\n[database]\nurl = %1\n"
                                  "[slack]\nclient_id = 1.2\nclient_secret = secret\nsigning_secret = s\n"
                                  "[secrets]\nkey_file = %2\n")
                       .arg(databaseUrl, dir.filePath(QStringLiteral("secret.key")))
                       .toUtf8());
        return file.fileName();
    };
    const QString config = write(cluster.url().toString());
    // The address as the relay should print it, with user, host, port and database but no
    // password.
    const QString where = QStringLiteral("postgresql://quillfen@127.0.0.1:%1/quillfen_test").arg(cluster.port());
    // Taken from the code and not written as a number, so a new migration does not break the test.
    const QString version = QString::number(RelayDatabase::schemaVersion());

    RelayRun run = relay({QStringLiteral("--config"), config, QStringLiteral("--check-config")});
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(where + QStringLiteral(": schema 0, this relay migrates it to ") + version))
        << run.output.toStdString();

    // Migrating still starts from 0, which shows that the check before it left the database
    // untouched.
    run = relay({QStringLiteral("--config"), config, QStringLiteral("--migrate")});
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("schema migrated from 0 to ") + version))
        << run.output.toStdString();

    // Running --migrate again must be harmless: it succeeds and reports the same up-to-date schema
    // as the check.
    for (const char *option : {"--migrate", "--check-config"}) {
        run = relay({QStringLiteral("--config"), config, QString::fromLatin1(option)});
        EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
        EXPECT_TRUE(run.output.contains(where + QStringLiteral(": schema ") + version + QStringLiteral(", up to date")))
            << option << ": " << run.output.toStdString();
    }

    // A database that does not answer stops the check with one line, without the password.
    QUrl unreachable = cluster.url();
    unreachable.setPassword(QStringLiteral("do-not-print"));
    // Nothing listens on a port just found free, so the connection is refused.
    unreachable.setPort(freePort());
    run = relay({QStringLiteral("--config"), write(unreachable.toString()), QStringLiteral("--check-config")});
    EXPECT_EQ(run.exitCode, 1);
    // The expected start ends before the port. Being at the very beginning, it also rules out
    // other output ahead of the message.
    EXPECT_TRUE(run.output.startsWith(QStringLiteral("quillfen-relay: postgresql://quillfen@127.0.0.1:")))
        << run.output.toStdString();
    EXPECT_FALSE(run.output.contains(QStringLiteral("do-not-print")));
}

} // namespace
