// The relay server with a Slack app, against the fake Slack: a workspace signs in through OAuth,
// its messages arrive over Socket Mode or the Events API and reach a real-time client, and what
// Slack says about the bot and the tokens changes the memberships and linkages.
#include "CentrifugeClient.h"
#include "FakeSlackApp.h"
#include "RelayConfig.h"
#include "RelayServer.h"
#include "SlackOAuth.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

namespace {

constexpr int timeout = 10000;
const QByteArray appToken = "xapp-1-A0FAKE-1-secret";
const QByteArray signingSecret = "8f742231b10e8888abcd99yyyzzz85a5";

// What the real-time client hears, as lines of text, from its thread.
class Heard : public CentrifugeClientDelegate
{
public:
    void onMessage(const QByteArray &data) override { add(QStringLiteral("message ") + QString::fromUtf8(data)); }
    void onSubscribed(const QString &channel, const CentrifugeSubscribedContext &) override
    {
        add(QStringLiteral("subscribed ") + channel);
    }
    void onPublication(const QString &, const CentrifugePublication &publication) override
    {
        add(QStringLiteral("publication ") + QString::fromUtf8(publication.data));
    }
    QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }
    bool waitFor(const QString &part) const
    {
        return QTest::qWaitFor(
            [&] {
                const QStringList all = lines();
                return std::any_of(all.begin(), all.end(), [&](const QString &line) { return line.contains(part); });
            },
            timeout);
    }

private:
    void add(const QString &line)
    {
        QMutexLocker lock(&m_mutex);
        m_lines << line;
    }
    mutable QMutex m_mutex;
    QStringList m_lines;
};

QStringList s_log;
QMutex s_logMutex;

void keepLog(QtMsgType, const QMessageLogContext &, const QString &message)
{
    QMutexLocker lock(&s_logMutex);
    s_log << message;
}

bool logged(const QString &part)
{
    QMutexLocker lock(&s_logMutex);
    return std::any_of(s_log.begin(), s_log.end(), [&](const QString &line) { return line.contains(part); });
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

QJsonObject messageEvent(const QString &channel, const QString &text, const QString &ts)
{
    return {{QStringLiteral("type"), QStringLiteral("event_callback")},
            {QStringLiteral("team_id"), QStringLiteral("T0FAKE")},
            {QStringLiteral("event_id"), QString(QStringLiteral("Ev") + ts)},
            {QStringLiteral("event"), QJsonObject{{QStringLiteral("type"), QStringLiteral("message")},
                                                  {QStringLiteral("channel"), channel},
                                                  {QStringLiteral("user"), QStringLiteral("U0SPEAKER")},
                                                  {QStringLiteral("text"), text},
                                                  {QStringLiteral("ts"), ts}}}};
}

QJsonObject event(const QJsonObject &inner)
{
    return {{QStringLiteral("type"), QStringLiteral("event_callback")},
            {QStringLiteral("team_id"), QStringLiteral("T0FAKE")},
            {QStringLiteral("event"), inner}};
}

class RelaySlackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        s_log.clear();
        m_previousHandler = qInstallMessageHandler(keepLog);
    }
    void TearDown() override { qInstallMessageHandler(m_previousHandler); }

    void startRelay(bool socketMode)
    {
        const quint16 port = freePort();
        RelayServer::Options options;
        options.slack = RelayServer::SlackApp{.clientId = QStringLiteral("1.2"),
                                              .clientSecret = QStringLiteral("fake-client-secret"),
                                              .apiUrl = slack.apiUrl(),
                                              .authorizeUrl = slack.authorizeUrl(),
                                              .appToken = socketMode ? appToken : QByteArray(),
                                              .signingSecret = socketMode ? QByteArray() : signingSecret};
        options.publicUrl = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
        options.recommendedLowestBuild = 140;
        options.oauthUserAgent = QStringLiteral("RelayBrowser/2.0");
        relay = std::make_unique<RelayServer>(options);
        ASSERT_TRUE(relay->listen(port, 0));
        relay->startSlack();
    }

    QNetworkReply *get(const QUrl &url)
    {
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply *reply = network.get(request);
        EXPECT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }, timeout)) << url.toString().toStdString();
        return reply;
    }

    // The browser's road through the sign-in: the relay's page, Slack's, "Allow", back to the relay;
    // the quillfen:// address it ends at.
    QUrl signIn(const QString &appSessionToken = {})
    {
        QUrl start(relay->baseUrl() + QStringLiteral("/users/log-in-with-slack"));
        if (!appSessionToken.isEmpty()) {
            start.setQuery(QUrlQuery{{QStringLiteral("token"), appSessionToken}});
        }
        QNetworkReply *toSlack = get(start);
        const QUrl authorize = toSlack->header(QNetworkRequest::LocationHeader).toUrl();
        EXPECT_EQ(toSlack->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 302);
        QNetworkReply *slackPage = get(authorize);
        const QString html = QString::fromUtf8(slackPage->readAll());
        const auto allow = QRegularExpression(QStringLiteral("id=\"allow\" href=\"([^\"]+)\"")).match(html);
        EXPECT_TRUE(allow.hasMatch()) << html.toStdString();
        QString callback = allow.captured(1);
        callback.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        QNetworkReply *back = get(QUrl(callback));
        return back->header(QNetworkRequest::LocationHeader).toUrl();
    }

    std::unique_ptr<CentrifugeClient> connectClient(const QString &token, Heard &heard)
    {
        CentrifugeClientConfiguration configuration;
        configuration.headers = {{"Authorization", "Bearer " + token.toUtf8()}};
        configuration.name = QStringLiteral("test");
        auto client = std::make_unique<CentrifugeClient>(QUrl(relay->webSocketUrl()), configuration, &heard);
        client->connect();
        return client;
    }

    FakeSlackApp slack{appToken};
    std::unique_ptr<RelayServer> relay;
    QNetworkAccessManager network;
    QtMessageHandler m_previousHandler = nullptr;
};

} // namespace

TEST_F(RelaySlackTest, AWorkspaceSignsInThroughSlackAndItsMessagesArriveOverSocketMode)
{
    startRelay(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return slack.openConnections() == 1; }, timeout));

    const QUrl end = signIn();
    ASSERT_EQ(end.scheme(), QLatin1String("quillfen")) << end.toString().toStdString();
    const QUrlQuery result(end);
    EXPECT_EQ(result.queryItemValue(QStringLiteral("slack_access_token")), QStringLiteral("xoxp-fake-user"));
    const QString token = result.queryItemValue(QStringLiteral("token"));
    // Slack was asked for the bot's scopes and the user's, with our callback.
    const QUrlQuery asked = slack.lastAuthorization();
    EXPECT_TRUE(asked.queryItemValue(QStringLiteral("scope")).contains(QStringLiteral("channels:history")));
    EXPECT_EQ(asked.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded),
              relay->baseUrl() + QStringLiteral("/users/log-in-with-slack/callback"));

    RelayStore::Session *session = relay->store().session(token);
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(session->linkages.size(), 1);
    RelayStore::Linkage &linkage = session->linkages[0];
    EXPECT_EQ(linkage.id, result.queryItemValue(QStringLiteral("id")).toLongLong());
    EXPECT_EQ(linkage.teamId, QStringLiteral("T0FAKE"));
    EXPECT_EQ(linkage.displayName, QStringLiteral("signer"));
    EXPECT_EQ(linkage.botToken, QStringLiteral("xoxb-fake-bot"));
    EXPECT_EQ(linkage.channels, (QMap<QString, QString>{{QStringLiteral("C0GENERAL"), QStringLiteral("general")}}));

    // Signing in again with the session links the same workspace once.
    EXPECT_EQ(QUrlQuery(signIn(token)).queryItemValue(QStringLiteral("token")), token);
    EXPECT_EQ(relay->store().session(token)->linkages.size(), 1);

    relay->setMemberships(session->key, linkage.id, {QStringLiteral("C0GENERAL")});
    Heard heard;
    const auto client = connectClient(token, heard);
    ASSERT_TRUE(heard.waitFor(QStringLiteral("subscribed slack:")));

    slack.deliver(messageEvent(QStringLiteral("C0OTHER"), QStringLiteral("not forwarded"), QStringLiteral("1.1")));
    const QString envelope =
        slack.deliver(messageEvent(QStringLiteral("C0GENERAL"), QStringLiteral("hello rain"), QStringLiteral("1.2")));
    ASSERT_TRUE(heard.waitFor(QStringLiteral("hello rain")));
    const QStringList publications = heard.lines().filter(QStringLiteral("publication"));
    ASSERT_EQ(publications.size(), 1);
    const QJsonObject payload =
        QJsonDocument::fromJson(publications[0].mid(QStringLiteral("publication ").size()).toUtf8()).object();
    EXPECT_EQ(payload.value(QStringLiteral("provider")).toString(), QStringLiteral("slack"));
    EXPECT_EQ(payload.value(QStringLiteral("slack")).toObject().value(QStringLiteral("ts")).toString(),
              QStringLiteral("1.2"));
    EXPECT_EQ(payload.value(QStringLiteral("slack")).toObject().value(QStringLiteral("user")).toString(),
              QStringLiteral("U0SPEAKER"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return slack.acknowledged().contains(envelope); }, timeout));

    // The bot removed from the channel ends the membership; revoked tokens end the linkage.
    slack.deliver(event({{QStringLiteral("type"), QStringLiteral("channel_left")},
                         {QStringLiteral("channel"), QStringLiteral("C0GENERAL")}}));
    ASSERT_TRUE(heard.waitFor(QStringLiteral("slack:membership_removed")));
    EXPECT_TRUE(relay->store().session(token)->linkages[0].memberships.isEmpty());
    slack.deliver(event({{QStringLiteral("type"), QStringLiteral("tokens_revoked")},
                         {QStringLiteral("tokens"), QJsonObject{{QStringLiteral("bot"), QJsonArray{"U0BOT"}}}}}));
    ASSERT_TRUE(heard.waitFor(QStringLiteral("linkage_removed")));
    EXPECT_TRUE(relay->store().session(token)->linkages.isEmpty());
}

// Every post Slack did not sign, or signed long ago, and every sign-in that did not start here or
// whose token Slack refuses, changes nothing and says why in the log.
TEST_F(RelaySlackTest, WhatSlackDidNotSendOrNoLongerAllowsChangesNothing)
{
    startRelay(false);
    // A program given only the relay's address finds the real-time side here.
    EXPECT_EQ(relay->systemConstants().value(QStringLiteral("stream-url")).toString(), relay->baseUrl());
    // The rest of the constants come from the configuration.
    EXPECT_EQ(relay->systemConstants().value(QStringLiteral("recommended-lowest-build")).toInt(), 140);
    EXPECT_EQ(relay->systemConstants().value(QStringLiteral("enforced-lowest-build")).toInt(), 0);
    EXPECT_EQ(relay->systemConstants()
                  .value(QStringLiteral("slack"))
                  .toObject()
                  .value(QStringLiteral("oauth-user-agent"))
                  .toString(),
              QStringLiteral("RelayBrowser/2.0"));
    const QUrl events(relay->baseUrl() + QStringLiteral("/slack/events"));
    const qint64 now = QDateTime::currentSecsSinceEpoch();

    QNetworkReply *verification = slack.postEvent(events, signingSecret,
                                                  {{QStringLiteral("type"), QStringLiteral("url_verification")},
                                                   {QStringLiteral("challenge"), QStringLiteral("c-42")}},
                                                  now);
    ASSERT_TRUE(QTest::qWaitFor([&] { return verification->isFinished(); }, timeout));
    EXPECT_EQ(QJsonDocument::fromJson(verification->readAll()).object().value(QStringLiteral("challenge")).toString(),
              QStringLiteral("c-42"));

    const QString token = QUrlQuery(signIn()).queryItemValue(QStringLiteral("token"));
    RelayStore::Session *session = relay->store().session(token);
    ASSERT_NE(session, nullptr);
    relay->setMemberships(session->key, session->linkages[0].id, {QStringLiteral("C0GENERAL")});
    Heard heard;
    const auto client = connectClient(token, heard);
    ASSERT_TRUE(heard.waitFor(QStringLiteral("subscribed slack:")));

    const struct
    {
        const char *name;
        QByteArray secret;
        qint64 timestamp;
        int status;
        const char *log;
    } posts[] = {
        {"another secret", "not the signing secret", now, 401, "does not match"},
        {"a replay ten minutes later", signingSecret, now - 600, 401, "stale timestamp"},
        {"signed as Slack does", signingSecret, now, 200, nullptr},
    };
    for (const auto &post : posts) {
        SCOPED_TRACE(post.name);
        QNetworkReply *reply = slack.postEvent(
            events, post.secret,
            messageEvent(QStringLiteral("C0GENERAL"), QString::fromLatin1(post.name), QStringLiteral("2.1")),
            post.timestamp);
        ASSERT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }, timeout));
        EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), post.status);
        if (post.log) {
            EXPECT_TRUE(logged(QString::fromLatin1(post.log)));
        }
    }
    ASSERT_TRUE(heard.waitFor(QStringLiteral("signed as Slack does")));
    EXPECT_EQ(heard.lines().filter(QStringLiteral("publication")).size(), 1);

    // A callback with a state that is not ours: nothing is signed in.
    const qsizetype sessions = relay->store().sessions().size();
    QNetworkReply *forged =
        get(QUrl(relay->baseUrl() + QStringLiteral("/users/log-in-with-slack/callback?code=code-1&state=forged")));
    EXPECT_EQ(forged->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 400);
    EXPECT_TRUE(logged(QStringLiteral("state that is not ours")));

    // Slack refuses the bot token it just granted: the sign-in fails and links nothing.
    slack.revokeBotToken();
    const QUrl refused = signIn();
    EXPECT_EQ(QUrlQuery(refused).queryItemValue(QStringLiteral("error")), QStringLiteral("token_revoked"))
        << refused.toString().toStdString();
    EXPECT_TRUE(logged(QStringLiteral("token_revoked")));
    EXPECT_EQ(relay->store().sessions().size(), sessions);
}

// An edit and a deletion Slack signs go, as the real-time payloads of a changed and a deleted
// message, to the sessions that forward that channel, and to no other; an edit that leaves the
// text as it was (a link preview arriving) is not forwarded.
TEST_F(RelaySlackTest, EditsAndDeletionsReachTheSessionsForwardingTheirChannel)
{
    startRelay(false);
    const QString forwarding = QUrlQuery(signIn()).queryItemValue(QStringLiteral("token"));
    const QString elsewhere = QUrlQuery(signIn()).queryItemValue(QStringLiteral("token"));
    ASSERT_NE(forwarding, elsewhere);
    RelayStore::Session *one = relay->store().session(forwarding);
    RelayStore::Session *other = relay->store().session(elsewhere);
    ASSERT_TRUE(one != nullptr && other != nullptr);
    relay->setMemberships(one->key, one->linkages[0].id, {QStringLiteral("C0GENERAL")});
    relay->setMemberships(other->key, other->linkages[0].id, {QStringLiteral("C0OTHER")});
    Heard heardOne;
    Heard heardOther;
    const auto clientOne = connectClient(forwarding, heardOne);
    const auto clientOther = connectClient(elsewhere, heardOther);
    ASSERT_TRUE(heardOne.waitFor(QStringLiteral("subscribed slack:")));
    ASSERT_TRUE(heardOther.waitFor(QStringLiteral("subscribed slack:")));

    const QUrl events(relay->baseUrl() + QStringLiteral("/slack/events"));
    int posted = 0;
    const auto post = [&](const QJsonObject &inner) {
        QJsonObject payload = event(inner);
        payload.insert(QStringLiteral("event_id"), QStringLiteral("EvEdit%1").arg(++posted));
        QNetworkReply *reply = slack.postEvent(events, signingSecret, payload, QDateTime::currentSecsSinceEpoch());
        EXPECT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }, timeout));
        EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    };
    const QJsonObject original{{QStringLiteral("type"), QStringLiteral("message")},
                               {QStringLiteral("user"), QStringLiteral("U0SPEAKER")},
                               {QStringLiteral("text"), QStringLiteral("frist")},
                               {QStringLiteral("ts"), QStringLiteral("3.1")}};
    const auto changed = [&](const QString &text) {
        QJsonObject message = original;
        message.insert(QStringLiteral("text"), text);
        message.insert(QStringLiteral("edited"), QJsonObject{{QStringLiteral("user"), QStringLiteral("U0SPEAKER")},
                                                             {QStringLiteral("ts"), QStringLiteral("3.5")}});
        return QJsonObject{{QStringLiteral("type"), QStringLiteral("message")},
                           {QStringLiteral("subtype"), QStringLiteral("message_changed")},
                           {QStringLiteral("hidden"), true},
                           {QStringLiteral("channel"), QStringLiteral("C0GENERAL")},
                           {QStringLiteral("ts"), QStringLiteral("3.5")},
                           {QStringLiteral("message"), message},
                           {QStringLiteral("previous_message"), original}};
    };
    post(changed(QStringLiteral("frist"))); // the text as it was: nothing to tell
    post(changed(QStringLiteral("first")));
    post({{QStringLiteral("type"), QStringLiteral("message")},
          {QStringLiteral("subtype"), QStringLiteral("message_deleted")},
          {QStringLiteral("hidden"), true},
          {QStringLiteral("channel"), QStringLiteral("C0GENERAL")},
          {QStringLiteral("ts"), QStringLiteral("3.9")},
          {QStringLiteral("deleted_ts"), QStringLiteral("3.1")},
          {QStringLiteral("previous_message"), original}});
    // A plain message for the other session: by the time it has it, it would have had the rest.
    post({{QStringLiteral("type"), QStringLiteral("message")},
          {QStringLiteral("channel"), QStringLiteral("C0OTHER")},
          {QStringLiteral("user"), QStringLiteral("U0SPEAKER")},
          {QStringLiteral("text"), QStringLiteral("elsewhere")},
          {QStringLiteral("ts"), QStringLiteral("4.1")}});

    ASSERT_TRUE(heardOne.waitFor(QStringLiteral("slack:message_deleted")));
    ASSERT_TRUE(heardOther.waitFor(QStringLiteral("elsewhere")));
    QList<QJsonObject> payloads;
    for (const QString &line : heardOne.lines().filter(QStringLiteral("publication"))) {
        payloads << QJsonDocument::fromJson(line.mid(QStringLiteral("publication ").size()).toUtf8()).object();
    }
    const QJsonObject origin{{QStringLiteral("ts"), QStringLiteral("3.1")},
                             {QStringLiteral("channel_id"), QStringLiteral("C0GENERAL")},
                             {QStringLiteral("team_id"), QStringLiteral("T0FAKE")}};
    QJsonObject editedOrigin = origin;
    editedOrigin.insert(QStringLiteral("user"), QStringLiteral("U0SPEAKER"));
    editedOrigin.insert(QStringLiteral("edited"), true);
    EXPECT_EQ(payloads, (QList<QJsonObject>{
                            {{QStringLiteral("type"), QStringLiteral("message")},
                             {QStringLiteral("provider"), QStringLiteral("slack")},
                             {QStringLiteral("text"), QStringLiteral("first")},
                             {QStringLiteral("slack"), editedOrigin}},
                            {{QStringLiteral("type"), QStringLiteral("event")},
                             {QStringLiteral("event"), QStringLiteral("slack:message_deleted")},
                             {QStringLiteral("slack"), origin}},
                        }));
    EXPECT_EQ(heardOther.lines().filter(QStringLiteral("publication")).size(), 1);
}

// A channel the bot joined while no event reached the relay is asked of Slack before a membership
// is refused; one the bot is not in is refused as the bot not being there.
TEST_F(RelaySlackTest, ChannelsTheBotIsNotKnownToBeInAreAskedOfSlack)
{
    startRelay(false);
    const QString token = QUrlQuery(signIn()).queryItemValue(QStringLiteral("token"));
    RelayStore::Session *session = relay->store().session(token);
    ASSERT_NE(session, nullptr);
    const qint64 linkage = session->linkages.at(0).id;
    slack.workspace().channels.insert(QStringLiteral("C0LATER"), QStringLiteral("later"));
    slack.workspace().botIn.insert(QStringLiteral("C0LATER"));
    slack.workspace().channels.insert(QStringLiteral("C0OUT"), QStringLiteral("outside"));

    QJsonArray wanted;
    for (const char *channel : {"C0GENERAL", "C0LATER", "C0OUT"}) {
        wanted.append(QJsonObject{{QStringLiteral("linkage_id"), linkage},
                                  {QStringLiteral("channel_id"), QString::fromLatin1(channel)}});
    }
    QNetworkRequest request(QUrl(relay->baseUrl() + QStringLiteral("/api/slack/channel_memberships")));
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply *reply = network.put(
        request, QJsonDocument(QJsonObject{{QStringLiteral("memberships"), wanted}}).toJson(QJsonDocument::Compact));
    ASSERT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }, timeout));
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    QStringList kept;
    for (const QJsonValue &membership : answer.value(QStringLiteral("memberships")).toArray()) {
        kept << membership.toObject().value(QStringLiteral("channel_id")).toString();
    }
    EXPECT_EQ(kept, (QStringList{QStringLiteral("C0GENERAL"), QStringLiteral("C0LATER")}));
    const QJsonArray rejected = answer.value(QStringLiteral("rejected")).toArray();
    ASSERT_EQ(rejected.size(), 1) << QJsonDocument(answer).toJson().toStdString();
    EXPECT_EQ(rejected.at(0).toObject().value(QStringLiteral("channel_id")).toString(), QStringLiteral("C0OUT"));
    EXPECT_EQ(rejected.at(0).toObject().value(QStringLiteral("error")).toString(),
              QStringLiteral("bot_not_in_channel"));
    EXPECT_EQ(relay->store().session(token)->linkages.at(0).channels.value(QStringLiteral("C0LATER")),
              QStringLiteral("later"));
}

// What an operator pastes into Slack asks for what the relay asks for at sign-in and subscribes to
// every event the relay acts on; the example configuration is one the relay reads.
TEST(RelayDistributionTest, TheManifestAndTheExampleConfigurationMatchTheRelay)
{
    QFile manifest(QStringLiteral(QUILLFEN_SERVER_DIST_DIR "/slack-app-manifest.yaml"));
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    QMap<QString, QStringList> lists; // "bot", "user", "bot_events" → their items
    QString current;
    for (const QByteArray &raw : manifest.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        if (line.endsWith(QLatin1Char(':'))) {
            current = line.chopped(1);
        } else if (line.startsWith(QLatin1String("- ")) && !current.isEmpty()) {
            lists[current] << line.mid(2);
        }
    }
    EXPECT_EQ(lists.value(QStringLiteral("bot")), SlackOAuth::BotScopes);
    EXPECT_EQ(lists.value(QStringLiteral("user")), SlackOAuth::UserScopes);
    for (const char *event : {"message.channels", "message.groups", "channel_left", "group_left",
                              "member_joined_channel", "member_left_channel", "app_uninstalled", "tokens_revoked"}) {
        EXPECT_TRUE(lists.value(QStringLiteral("bot_events")).contains(QString::fromLatin1(event))) << event;
    }

    // Filled in as an operator would, the example is a configuration the relay takes.
    QFile example(QStringLiteral(QUILLFEN_SERVER_DIST_DIR "/relay.ini"));
    ASSERT_TRUE(example.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(example.readAll());
    text.replace(QStringLiteral("client_id = \n"), QStringLiteral("client_id = 1.2\n"))
        .replace(QStringLiteral("client_secret = \n"), QStringLiteral("client_secret = s\n"))
        .replace(QStringLiteral("app_token = \n"), QStringLiteral("app_token = xapp-1\n"));
    const auto parsed = RelayConfig::parse(text);
    ASSERT_TRUE(std::holds_alternative<RelayConfig>(parsed)) << std::get<QString>(parsed).toStdString();
    EXPECT_EQ(std::get<RelayConfig>(parsed).delivery(), RelayConfig::Delivery::SocketMode);
}
