// The Slack Web API client against the fake Web API: request shape, answers, refusals, paging and
// rate limits.
#include "SlackAPIClient.h"
#include "QuillfenUserAgent.h"
#include "SlackTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <functional>

namespace {

class SlackAPIClientTest : public SlackFixture
{
protected:
    SlackAPIClient client{token, api.baseURL()};
};

TEST_F(SlackAPIClientTest, TestAuthSendsTheTokenAndReadsTheIdentity)
{
    const SlackResult<SlackIdentity> identity = client.testAuth();
    ASSERT_TRUE(identity.ok()) << identity.error().localizedDescription().toStdString();
    EXPECT_EQ(identity.value(),
              (SlackIdentity{QStringLiteral("T0ACME"), QStringLiteral("Acme"), QStringLiteral("U0ALICE"),
                             QStringLiteral("alice"), QUrl(QStringLiteral("https://acme.slack.com/"))}));
    const FakeSlackWebApi::Request request = api.requests().value(0);
    EXPECT_EQ(request.method, QStringLiteral("auth.test"));
    EXPECT_EQ(request.authorization, "Bearer " + token.toUtf8());
    EXPECT_EQ(request.contentType, "application/x-www-form-urlencoded; charset=utf-8");
    EXPECT_EQ(request.userAgent, QuillfenUserAgent::string().toUtf8());
    EXPECT_TRUE(request.query.isEmpty());
}

TEST_F(SlackAPIClientTest, AnotherTokenIsRefusedBySlack)
{
    SlackAPIClient stranger(QStringLiteral("xoxp-someone-else"), api.baseURL());
    const auto identity = stranger.testAuth();
    ASSERT_FALSE(identity.ok());
    EXPECT_EQ(identity.error(), SlackAPIError::makeApi(QStringLiteral("invalid_auth")));
}

TEST_F(SlackAPIClientTest, BaseURLComesFromThePreferencesAndFallsBackToSlack)
{
    EXPECT_EQ(SlackAPIClient::baseURL(&defaults), QUrl(QStringLiteral("https://slack.com/api/")));
    defaults.setValue(QString::fromLatin1(SlackAPIClient::baseURLKey), QStringLiteral("http://127.0.0.1:9/api"));
    EXPECT_EQ(SlackAPIClient::baseURL(&defaults), QUrl(QStringLiteral("http://127.0.0.1:9/api/")));
    defaults.setValue(QString::fromLatin1(SlackAPIClient::baseURLKey), QStringLiteral("file:///etc/"));
    EXPECT_EQ(SlackAPIClient::baseURL(&defaults), QUrl(QStringLiteral("https://slack.com/api/")));
}

// Answers of the wrong shape or refusals, each given to one call.
struct FailureCase
{
    const char *name;
    const char *method;
    FakeSlackWebApi::Reply reply;
    SlackAPIError expected;
    const char *description; // empty: not checked
};

void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << c.name;
}

class SlackAPIFailureTest : public SlackAPIClientTest, public ::testing::WithParamInterface<FailureCase>
{};

SlackAPIError callFor(SlackAPIClient &client, const QString &method)
{
    if (method == QLatin1String("auth.test"))
        return client.testAuth().error();
    if (method == QLatin1String("users.info"))
        return client.userInfo(QStringLiteral("U1")).error();
    if (method == QLatin1String("emoji.list"))
        return client.listEmoji().error();
    if (method == QLatin1String("users.conversations"))
        return client.listMemberChannels().error();
    if (method == QLatin1String("conversations.info"))
        return client.conversationInfo(QStringLiteral("C1")).error();
    return client.listUserGroups().error();
}

TEST_P(SlackAPIFailureTest, FailsWithTheRightError)
{
    const FailureCase &c = GetParam();
    api.script(QString::fromLatin1(c.method), c.reply);
    const SlackAPIError error = callFor(client, QString::fromLatin1(c.method));
    if (c.expected.kind() == SlackAPIError::json) {
        EXPECT_EQ(error.kind(), SlackAPIError::json);
        EXPECT_FALSE(error.localizedDescription().isEmpty());
    } else {
        EXPECT_EQ(error, c.expected);
    }
    if (*c.description) {
        EXPECT_EQ(error.localizedDescription(), QString::fromUtf8(c.description));
    }
}

FakeSlackWebApi::Reply raw(const QByteArray &body, int status = 200)
{
    return FakeSlackWebApi::Reply{status, body, {}};
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SlackAPIFailureTest,
    ::testing::Values(
        FailureCase{"OkFalseWithoutError", "auth.test", raw(R"({"ok":false})"),
                    SlackAPIError::makeApi(QStringLiteral("unknown")), "Slack refused the request: unknown"},
        FailureCase{"OkNotBoolean", "emoji.list", raw(R"({"ok":"true","emoji":{}})"),
                    SlackAPIError::makeApi(QStringLiteral("unknown")), ""},
        FailureCase{"MissingScope", "usergroups.list", raw(R"({"ok":false,"error":"missing_scope"})"),
                    SlackAPIError::makeApi(QStringLiteral("missing_scope")),
                    "Slack refused the request: missing_scope"},
        FailureCase{"ServerError", "users.info", raw("oops", 503), SlackAPIError::makeHttp(503),
                    "Slack answered with 503."},
        FailureCase{"NotJson", "auth.test", raw("<html>"), SlackAPIError::makeJson({}), ""},
        FailureCase{"TopLevelArray", "auth.test", raw("[1]"), SlackAPIError(SlackAPIError::malformedResponse),
                    "Slack sent a response Quillfen could not read."},
        FailureCase{"IdentityWithoutUserId", "auth.test", raw(R"({"ok":true,"team_id":"T1"})"),
                    SlackAPIError(SlackAPIError::malformedResponse), ""},
        FailureCase{"UserNotAnObject", "users.info", raw(R"({"ok":true,"user":"U1"})"),
                    SlackAPIError(SlackAPIError::malformedResponse), ""},
        FailureCase{"EmojiValueNotText", "emoji.list", raw(R"({"ok":true,"emoji":{"a":1}})"),
                    SlackAPIError(SlackAPIError::malformedResponse), ""},
        FailureCase{"ChannelWithoutName", "conversations.info", raw(R"({"ok":true,"channel":{"id":"C1"}})"),
                    SlackAPIError(SlackAPIError::malformedResponse), ""},
        FailureCase{"UserGroupsMissing", "usergroups.list", raw(R"({"ok":true})"),
                    SlackAPIError(SlackAPIError::malformedResponse), ""},
        FailureCase{"ChannelPageRefused", "users.conversations", raw(R"({"ok":false,"error":"invalid_cursor"})"),
                    SlackAPIError::makeApi(QStringLiteral("invalid_cursor")), ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SlackAPIClientTest, MissingAccessTokenHasItsDescription)
{
    EXPECT_EQ(SlackAPIError(SlackAPIError::missingAccessToken).localizedDescription(),
              QStringLiteral("This Slack workspace has no access token, please log in again."));
}

TEST_F(SlackAPIClientTest, EmojiAliasesAreResolvedWithinTenLookups)
{
    QJsonObject emoji{{QStringLiteral("b"), QStringLiteral("https://emoji.test/b.png")},
                      {QStringLiteral("a"), QStringLiteral("alias:b")},
                      {QStringLiteral("lost"), QStringLiteral("alias:nowhere")},
                      {QStringLiteral("notaurl"), QStringLiteral("")},
                      {QStringLiteral("x12"), QStringLiteral("https://emoji.test/x.png")}};
    // x1 → x2 → … → x12: x1 needs eleven lookups, x2 ten.
    for (int i = 1; i <= 11; ++i)
        emoji.insert(QStringLiteral("x%1").arg(i), QStringLiteral("alias:x%1").arg(i + 1));
    api.setEmoji(emoji);

    const auto list = client.listEmoji();
    ASSERT_TRUE(list.ok()) << list.error().localizedDescription().toStdString();
    QStringList names;
    for (const SlackCachedEmoji &e : list.value())
        names.append(e.name);
    QStringList expected{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("x12")};
    for (int i = 2; i <= 11; ++i)
        expected.append(QStringLiteral("x%1").arg(i));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(list.value().value(0).url, QUrl(QStringLiteral("https://emoji.test/b.png")));
    EXPECT_EQ(list.value().value(1).url, QUrl(QStringLiteral("https://emoji.test/b.png")));
}

// users.info answers and the record they give.
struct UserCase
{
    const char *name;
    const char *user; // the "user" object
    SlackCachedUser expected;
};

void PrintTo(const UserCase &c, std::ostream *os)
{
    *os << c.name;
}

class SlackUserInfoTest : public SlackAPIClientTest, public ::testing::WithParamInterface<UserCase>
{};

TEST_P(SlackUserInfoTest, ReadsTheUser)
{
    const QJsonObject user = QJsonDocument::fromJson(GetParam().user).object();
    ASSERT_FALSE(user.isEmpty());
    api.addUser(user);
    const auto result = client.userInfo(user.value(QStringLiteral("id")).toString());
    ASSERT_TRUE(result.ok()) << result.error().localizedDescription().toStdString();
    EXPECT_EQ(result.value(), GetParam().expected);
    EXPECT_EQ(api.requests().value(0).query.queryItemValue(QStringLiteral("user")),
              user.value(QStringLiteral("id")).toString());
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, SlackUserInfoTest,
    ::testing::Values(
        UserCase{"WithoutProfile",
                 R"({"id":"U1","name":"bob","real_name":"Bob B"})",
                 {QStringLiteral("U1"), QStringLiteral("bob"), QStringLiteral("Bob B"), std::nullopt, std::nullopt}},
        UserCase{"EmptyDisplayName",
                 R"({"id":"U2","name":"eve","profile":{"display_name":""}})",
                 {QStringLiteral("U2"), QStringLiteral("eve"), std::nullopt, std::nullopt, std::nullopt}},
        UserCase{
            "RealNameFromProfile",
            R"({"id":"U3","name":"kim","profile":{"real_name":"Kim K","display_name":"kk","image_72":"https://a.test/72.png"}})",
            {QStringLiteral("U3"), QStringLiteral("kim"), QStringLiteral("Kim K"), QStringLiteral("kk"),
             QUrl(QStringLiteral("https://a.test/72.png"))}},
        UserCase{"LargerAvatarFirst",
                 R"({"id":"U4","profile":{"image_72":"https://a.test/72.png","image_192":"https://a.test/192.png"}})",
                 {QStringLiteral("U4"), QStringLiteral("U4"), std::nullopt, std::nullopt,
                  QUrl(QStringLiteral("https://a.test/192.png"))}},
        UserCase{"ProfileNotAnObject",
                 R"({"id":"U5","name":"lee","profile":"x"})",
                 {QStringLiteral("U5"), QStringLiteral("lee"), std::nullopt, std::nullopt, std::nullopt}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SlackAPIClientTest, UserGroupsAreNamedByNameHandleOrId)
{
    api.setUserGroups(QJsonDocument::fromJson(R"([
        {"id":"S1","name":"Design","handle":"design"},
        {"id":"S2","handle":"ops"},
        {"id":"S3"},
        {"id":"S4","name":"Empty handle","handle":""},
        {"name":"no id"}
    ])")
                          .array());
    const auto groups = client.listUserGroups();
    ASSERT_TRUE(groups.ok());
    EXPECT_EQ(groups.value(),
              (QList<SlackUserGroup>{{QStringLiteral("S1"), QStringLiteral("Design"), QStringLiteral("design")},
                                     {QStringLiteral("S2"), QStringLiteral("ops"), QStringLiteral("ops")},
                                     {QStringLiteral("S3"), QStringLiteral("S3"), std::nullopt},
                                     {QStringLiteral("S4"), QStringLiteral("Empty handle"), std::nullopt}}));
    EXPECT_EQ(api.requests().value(0).query.queryItemValue(QStringLiteral("include_disabled")), QStringLiteral("true"));
}

TEST_F(SlackAPIClientTest, ChannelListReadsEveryPageInOrder)
{
    auto page = [](const char *channels, const char *cursor) {
        QJsonObject answer{{QStringLiteral("ok"), true},
                           {QStringLiteral("channels"), QJsonDocument::fromJson(channels).array()}};
        if (cursor)
            answer.insert(QStringLiteral("response_metadata"),
                          QJsonObject{{QStringLiteral("next_cursor"), QString::fromLatin1(cursor)}});
        return FakeSlackWebApi::json(answer);
    };
    api.script(QStringLiteral("users.conversations"),
               page(R"([{"id":"C1","name":"general"},{"id":"C2","name":"secret","is_private":true}])", "dGVhbTpD+/="));
    api.script(QStringLiteral("users.conversations"),
               page(R"([{"id":"C3"},{"id":"C4","name":"left","is_member":false}])", "second"));
    api.script(QStringLiteral("users.conversations"), page(R"([{"id":"C5","name":"last"}])", nullptr));

    const auto channels = client.listMemberChannels();
    ASSERT_TRUE(channels.ok()) << channels.error().localizedDescription().toStdString();
    EXPECT_EQ(channels.value(), (QList<SlackChannel>{{QStringLiteral("C1"), QStringLiteral("general"), false, true},
                                                     {QStringLiteral("C2"), QStringLiteral("secret"), true, true},
                                                     {QStringLiteral("C4"), QStringLiteral("left"), false, false},
                                                     {QStringLiteral("C5"), QStringLiteral("last"), false, true}}));
    const QList<FakeSlackWebApi::Request> requests = api.requests();
    ASSERT_EQ(requests.size(), 3);
    for (const auto &request : requests) {
        EXPECT_EQ(request.query.queryItemValue(QStringLiteral("limit")), QStringLiteral("200"));
        EXPECT_EQ(request.query.queryItemValue(QStringLiteral("types"), QUrl::FullyDecoded),
                  QStringLiteral("public_channel,private_channel"));
        EXPECT_EQ(request.query.queryItemValue(QStringLiteral("exclude_archived")), QStringLiteral("true"));
    }
    EXPECT_FALSE(requests[0].query.hasQueryItem(QStringLiteral("cursor")));
    // The cursor travels intact, its "+", "/" and "=" included.
    EXPECT_EQ(requests[1].query.queryItemValue(QStringLiteral("cursor"), QUrl::FullyDecoded),
              QStringLiteral("dGVhbTpD+/="));
    EXPECT_EQ(requests[2].query.queryItemValue(QStringLiteral("cursor"), QUrl::FullyDecoded), QStringLiteral("second"));
}

TEST_F(SlackAPIClientTest, ChannelListFollowsTheServersCursors)
{
    QJsonArray channels;
    for (int i = 1; i <= 450; ++i)
        channels.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("C%1").arg(i)},
                                    {QStringLiteral("name"), QStringLiteral("c%1").arg(i)}});
    api.setMemberChannels(channels);
    const auto list = client.listMemberChannels();
    ASSERT_TRUE(list.ok()) << list.error().localizedDescription().toStdString();
    ASSERT_EQ(list.value().size(), 450);
    EXPECT_EQ(list.value().last().id, QStringLiteral("C450"));
    EXPECT_EQ(api.requestCount(QStringLiteral("users.conversations")), 3);
    // A channel the list knows is found by conversations.info too.
    const auto one = client.conversationInfo(QStringLiteral("C7"));
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(one.value().name, QStringLiteral("c7"));
    EXPECT_EQ(client.conversationInfo(QStringLiteral("C999")).error(),
              SlackAPIError::makeApi(QStringLiteral("channel_not_found")));
}

// A server whose cursors go round in a circle or never end: the list stops all the same.
TEST_F(SlackAPIClientTest, ChannelListStopsOnARepeatedOrEndlessCursor)
{
    const auto page = [](int i, const QString &cursor) {
        return FakeSlackWebApi::json(
            QJsonObject{{QStringLiteral("ok"), true},
                        {QStringLiteral("channels"),
                         QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("C%1").arg(i)},
                                                {QStringLiteral("name"), QStringLiteral("c%1").arg(i)}}}},
                        {QStringLiteral("response_metadata"), QJsonObject{{QStringLiteral("next_cursor"), cursor}}}});
    };
    struct Case
    {
        const char *name;
        std::function<QString(int)> cursorOfPage;
        int requests;
        bool ok;
    };
    const QList<Case> cases = {
        // Page 3 points back at page 2: the same pages would come round for ever.
        {"repeated", [](int i) { return i < 2 ? QStringLiteral("p%1").arg(i + 1) : QStringLiteral("p1"); }, 3, false},
        // A new cursor every time: only so many pages are read, and kept.
        {"endless", [](int i) { return QStringLiteral("p%1").arg(i + 1); }, SlackAPIClient::maxChannelPages, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeSlackWebApi server;
        server.setToken(token);
        for (int i = 0; i < SlackAPIClient::maxChannelPages + 5; ++i)
            server.script(QStringLiteral("users.conversations"), page(i, c.cursorOfPage(i)));
        SlackAPIClient paging(token, server.baseURL());
        const auto list = paging.listMemberChannels();
        EXPECT_EQ(server.requestCount(QStringLiteral("users.conversations")), c.requests);
        ASSERT_EQ(list.ok(), c.ok);
        if (c.ok) {
            ASSERT_EQ(list.value().size(), SlackAPIClient::maxChannelPages);
            EXPECT_EQ(list.value().last().id, QStringLiteral("C%1").arg(SlackAPIClient::maxChannelPages - 1));
        } else {
            EXPECT_EQ(list.error(), SlackAPIError(SlackAPIError::malformedResponse));
        }
    }
}

TEST_F(SlackAPIClientTest, RateLimitedCallIsAskedAgainAfterTheWait)
{
    api.rateLimit(QStringLiteral("auth.test"), 2, 0);
    api.rateLimit(QStringLiteral("users.info"), 1, 1);
    api.addUser(
        QJsonObject{{QStringLiteral("id"), QStringLiteral("U1")}, {QStringLiteral("name"), QStringLiteral("bo")}});

    EXPECT_TRUE(client.testAuth().ok());
    EXPECT_EQ(api.requestCount(QStringLiteral("auth.test")), 3);
    const auto user = client.userInfo(QStringLiteral("U1"));
    ASSERT_TRUE(user.ok()) << user.error().localizedDescription().toStdString();
    EXPECT_EQ(user.value().name, QStringLiteral("bo"));
    EXPECT_EQ(api.requestCount(QStringLiteral("users.info"), QStringLiteral("U1")), 2);
}

TEST_F(SlackAPIClientTest, RateLimitThatOutlastsTheRetriesFailsWith429)
{
    api.rateLimit(QStringLiteral("emoji.list"), SlackAPIClient::maxRateLimitRetries + 1, 0);
    const auto emoji = client.listEmoji();
    ASSERT_FALSE(emoji.ok());
    EXPECT_EQ(emoji.error(), SlackAPIError::makeHttp(429));
    EXPECT_EQ(emoji.error().localizedDescription(), QStringLiteral("Slack answered with 429."));
    EXPECT_EQ(api.requestCount(QStringLiteral("emoji.list")), SlackAPIClient::maxRateLimitRetries + 1);
}

TEST_F(SlackAPIClientTest, RunDeliversOnTheMainThread)
{
    bool done = false;
    QThread *deliveredOn = nullptr;
    const QUrl base = api.baseURL();
    const QString t = token;
    SlackAPIClient::run<SlackResult<SlackIdentity>>([base, t] { return SlackAPIClient(t, base).testAuth(); },
                                                    [&](SlackResult<SlackIdentity> identity) {
                                                        EXPECT_TRUE(identity.ok());
                                                        deliveredOn = QThread::currentThread();
                                                        done = true;
                                                    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));
    EXPECT_EQ(deliveredOn, QCoreApplication::instance()->thread());

    // A context gone before the answer drops it.
    api.setDelay(QStringLiteral("auth.test"), 200);
    auto *context = new QObject;
    bool delivered = false;
    std::atomic<bool> worked = false;
    SlackAPIClient::run<bool>(
        [base, t, &worked] {
            const bool ok = SlackAPIClient(t, base).testAuth().ok();
            worked = true;
            return ok;
        },
        [&](bool) { delivered = true; }, context);
    delete context;
    ASSERT_TRUE(QTest::qWaitFor([&] { return worked.load(); }, 20000));
    // A later job's delivery comes after the dropped one would have.
    bool later = false;
    SlackAPIClient::run<bool>([] { return true; }, [&](bool) { later = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return later; }, 20000));
    EXPECT_FALSE(delivered);
}

// Slack's calls wait on the network and on rate limits for up to minutes; the process's shared pool
// decodes pictures meanwhile, so Slack's work must never take all of its threads.
TEST_F(SlackAPIClientTest, RunLeavesTheSharedThreadPoolFree)
{
    QThreadPool *shared = QThreadPool::globalInstance();
    QSemaphore release;
    std::atomic<int> finished = 0;
    const int blocked = shared->maxThreadCount() + 1;
    for (int i = 0; i < blocked; ++i) {
        SlackAPIClient::run<bool>(
            [&release] {
                release.acquire();
                return true;
            },
            [&finished](bool) { ++finished; });
    }
    std::atomic<bool> decoded = false;
    shared->start([&decoded] { decoded = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return decoded.load(); }, 5000));
    release.release(blocked);
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.load() == blocked && decoded.load(); }, 20000));
}

} // namespace
