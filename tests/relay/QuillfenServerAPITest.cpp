// The relay link's REST operations against the relay contract server, healthy and failing.
#include "QuillfenServerAPI.h"
#include "Keychain.h"
#include "MemoryKeychain.h"
#include "QuillfenAppSession.h"
#include "QuillfenSystemConstants.h"
#include "QuillfenUserAgent.h"
#include "RelayServer.h"
#include "UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

namespace {

template<typename T>
struct Outcome
{
    bool done = false;
    std::optional<T> value;
    std::optional<RelayAPIError> error;
    QThread *thread = nullptr;
};

class QuillfenServerAPITest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.listen());
        m_defaults.setValue(QString::fromLatin1(QuillfenServerEnvironment::serverURLKey), m_server.baseUrl());
        RelayStore::Session &session = *m_server.store().createSession();
        m_token = session.token;
        RelayStore::Linkage linkage;
        linkage.teamId = QStringLiteral("T1");
        linkage.teamName = QStringLiteral("Team One");
        linkage.slackUserId = QStringLiteral("U1");
        linkage.channels = {{QStringLiteral("C1"), QStringLiteral("general")},
                            {QStringLiteral("C2"), QStringLiteral("random")}};
        linkage.memberships = {QStringLiteral("C1")};
        m_linkageId = m_server.store().addLinkage(session.key, linkage)->id;
        m_session.setToken(m_token);
    }

    template<typename T, typename Start>
    Outcome<T> run(Start start)
    {
        auto outcome = std::make_shared<Outcome<T>>();
        start([outcome](std::optional<T> value, std::optional<RelayAPIError> error) {
            EXPECT_FALSE(outcome->done) << "completed twice";
            outcome->done = true;
            outcome->value = std::move(value);
            outcome->error = std::move(error);
            outcome->thread = QThread::currentThread();
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return outcome->done; }, 20000));
        return *outcome;
    }

    Outcome<QuillfenSessionOverview> overview()
    {
        return run<QuillfenSessionOverview>([this](auto completion) { m_api.sessionOverview(completion); });
    }

    QTemporaryDir m_dir;
    UserDefaults m_defaults{m_dir.filePath(QStringLiteral("defaults.json"))};
    MemoryKeychain m_keychain;
    QuillfenServerEnvironment m_environment{QuillfenServerEnvironment::production, &m_defaults};
    QuillfenAppSession m_session{m_environment, QuillfenKeychain(&m_keychain)};
    RelayServer m_server;
    QuillfenServerAPI m_api{m_environment, m_session};
    QString m_token;
    qint64 m_linkageId = 0;
};

TEST_F(QuillfenServerAPITest, SessionOverviewOnTheMainThreadWithTheUserAgent)
{
    const Outcome<QuillfenSessionOverview> outcome = overview();
    ASSERT_TRUE(outcome.value) << outcome.error->debugDescription().toStdString();
    EXPECT_EQ(outcome.thread, QCoreApplication::instance()->thread());
    ASSERT_EQ(outcome.value->slack.linkages.size(), 1);
    const auto &linkage = outcome.value->slack.linkages[0];
    EXPECT_EQ(linkage.id, m_linkageId);
    EXPECT_EQ(linkage.workspace.teamId, QStringLiteral("T1"));
    EXPECT_EQ(linkage.memberships.value(0).channelId, QStringLiteral("C1"));
    // The server saw the program's User-Agent.
    EXPECT_EQ(outcome.value->session.userAgent, QuillfenUserAgent::string());
}

TEST_F(QuillfenServerAPITest, CompletionRunsOnTheContextsThreadAndIsDroppedWithIt)
{
    QThread worker;
    worker.start();
    auto *context = new QObject;
    context->moveToThread(&worker);
    const Outcome<QByteArray> outcome =
        run<QByteArray>([&](auto completion) { m_api.systemConstants(completion, context); });
    EXPECT_EQ(outcome.thread, &worker);

    // A context that goes away before the answer takes the completion with it.
    bool called = false;
    auto *gone = new QObject;
    m_api.systemConstants([&called](auto, auto) { called = true; }, gone);
    delete gone;
    // The next operation's completion comes after the dropped one would have.
    const Outcome<QByteArray> after = run<QByteArray>([&](auto completion) { m_api.systemConstants(completion); });
    EXPECT_TRUE(after.value);
    EXPECT_FALSE(called);
    QMetaObject::invokeMethod(
        context, [context] { delete context; }, Qt::BlockingQueuedConnection);
    worker.quit();
    worker.wait();
}

TEST_F(QuillfenServerAPITest, MembershipsAreListedAndChanged)
{
    const auto listed = run<QuillfenChannelMembershipList>(
        [this](auto completion) { m_api.channelMemberships(std::nullopt, completion); });
    ASSERT_TRUE(listed.value);
    ASSERT_EQ(listed.value->memberships.size(), 1);
    EXPECT_EQ(listed.value->memberships[0].name, QStringLiteral("general"));
    const auto otherTeam = run<QuillfenChannelMembershipList>(
        [this](auto completion) { m_api.channelMemberships(QStringLiteral("T2"), completion); });
    ASSERT_TRUE(otherTeam.value);
    EXPECT_TRUE(otherTeam.value->memberships.isEmpty());

    const auto changed = run<QuillfenChannelMembershipUpdate>([this](auto completion) {
        m_api.setChannelMemberships({{m_linkageId, QStringLiteral("C2")}, {m_linkageId, QStringLiteral("C404")}},
                                    completion);
    });
    ASSERT_TRUE(changed.value) << changed.error->debugDescription().toStdString();
    ASSERT_EQ(changed.value->memberships.size(), 1);
    EXPECT_EQ(changed.value->memberships[0].channelId, QStringLiteral("C2"));
    ASSERT_EQ(changed.value->rejected.size(), 1);
    EXPECT_EQ(changed.value->rejected[0].channelId, QStringLiteral("C404"));
    EXPECT_EQ(changed.value->removed.value(0).channelId, QStringLiteral("C1"));
}

TEST_F(QuillfenServerAPITest, DeletingTheLastLinkageEndsTheSession)
{
    const auto missing =
        run<QuillfenLinkageRemoval>([this](auto completion) { m_api.deleteLinkage(m_linkageId + 100, completion); });
    ASSERT_TRUE(missing.error);
    EXPECT_TRUE(missing.error->is(QuillfenServerError::notLinked));
    const auto removed =
        run<QuillfenLinkageRemoval>([this](auto completion) { m_api.deleteLinkage(m_linkageId, completion); });
    ASSERT_TRUE(removed.value);
    EXPECT_EQ(removed.value->linkage.id, m_linkageId);
    EXPECT_TRUE(removed.value->sessionDeleted);
    // The server forgot the session: a 401 with its error body.
    const auto after = overview();
    ASSERT_TRUE(after.error);
    EXPECT_TRUE(after.error->is(QuillfenServerError::unauthorized));
}

TEST_F(QuillfenServerAPITest, NoOrEmptyTokenFailsWithoutAsking)
{
    for (const std::optional<QString> &token : {std::optional<QString>(), std::optional<QString>(QString())}) {
        m_session.setToken(token);
        EXPECT_FALSE(m_session.hasToken());
        const auto outcome = overview();
        ASSERT_TRUE(outcome.error);
        EXPECT_TRUE(outcome.error->is(QuillfenServerError::noSession));
        const auto memberships = run<QuillfenChannelMembershipUpdate>(
            [this](auto completion) { m_api.setChannelMemberships({}, completion); });
        EXPECT_TRUE(memberships.error && memberships.error->is(QuillfenServerError::noSession));
    }
    // Nothing reached the server: it never saw the program's User-Agent on a session.
    EXPECT_TRUE(m_server.store().session(m_token)->userAgent.isEmpty());
    // The system constants need no session.
    const auto constants = run<QByteArray>([this](auto completion) { m_api.systemConstants(completion); });
    EXPECT_TRUE(constants.value);
}

struct FaultCase
{
    const char *name;
    const char *path;
    int status;
    QByteArray body;
    // Exactly one of these is the expected result.
    std::optional<QuillfenServerError> serverError;
    bool invalidResponse = false;
};

void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.name;
}

class QuillfenServerAPIFaultTest : public QuillfenServerAPITest, public ::testing::WithParamInterface<FaultCase>
{};

TEST_P(QuillfenServerAPIFaultTest, BrokenAnswerGivesItsErrorAndKeepsTheSession)
{
    const FaultCase &c = GetParam();
    m_server.fault(QString::fromLatin1(c.path), c.status, c.body);
    std::optional<RelayAPIError> error;
    const QString path = QString::fromLatin1(c.path);
    if (path == QLatin1String("/api/session")) {
        error = overview().error;
    } else if (path == QLatin1String("/api/system_constants")) {
        error = run<QByteArray>([this](auto completion) { m_api.systemConstants(completion); }).error;
    } else if (path.startsWith(QLatin1String("/api/slack/linkages/"))) {
        error = run<QuillfenLinkageRemoval>([this](auto completion) {
                    m_api.deleteLinkage(m_linkageId, completion);
                }).error;
    } else {
        error = run<QuillfenChannelMembershipUpdate>([this](auto completion) {
                    m_api.setChannelMemberships({{m_linkageId, QStringLiteral("C1")}}, completion);
                }).error;
    }
    ASSERT_TRUE(error);
    if (c.invalidResponse) {
        EXPECT_TRUE(error->httpError() != nullptr) << error->debugDescription().toStdString();
    } else {
        ASSERT_TRUE(error->serverError() != nullptr) << error->debugDescription().toStdString();
        EXPECT_EQ(*error->serverError(), *c.serverError) << error->debugDescription().toStdString();
    }
    // Failing calls never cost the app session its token; the caller decides what a 401 means.
    EXPECT_EQ(m_session.token(), m_token);
    // The server is fine again once the fault is cleared.
    m_server.fault(QString::fromLatin1(c.path), 0, {});
    EXPECT_TRUE(overview().value);
}

const QByteArray kMembership = R"({"linkage_id":1,"team_id":"T","channel_id":"C","channel":"c"})";

INSTANTIATE_TEST_SUITE_P(
    Cases, QuillfenServerAPIFaultTest,
    ::testing::Values(
        FaultCase{"okNotJson", "/api/session", 200, "<html>hello</html>", std::nullopt, true},
        FaultCase{"okEmpty", "/api/session", 200, "", std::nullopt, true},
        FaultCase{"okArray", "/api/session", 200, "[]", std::nullopt, true},
        FaultCase{"okWrongShape", "/api/session", 200, R"({"session":{"id":"7"},"slack":{"linkages":[]}})",
                  std::nullopt, true},
        FaultCase{
            "okMembershipWithoutChannel", "/api/slack/channel_memberships", 200,
            R"({"memberships":[{"linkage_id":1,"team_id":"T","channel_id":"C"}],"added":[],"removed":[],"rejected":[]})",
            std::nullopt, true},
        FaultCase{"okRemovalWithoutFlag", "/api/slack/linkages/1", 200,
                  R"({"linkage":{"id":1,"team_id":"T","slack_user_id":"U"}})", std::nullopt, true},
        FaultCase{"constantsArray", "/api/system_constants", 200, "[1,2]", std::nullopt, true},
        FaultCase{"unauthorizedWithBody", "/api/session", 401, R"({"error":"not_linked"})",
                  QuillfenServerError(QuillfenServerError::unauthorized)},
        FaultCase{"unauthorizedWithoutBody", "/api/session", 401, "", QuillfenServerError::makeHttp(401, QString())},
        FaultCase{"unauthorizedNotJson", "/api/slack/channel_memberships", 401, "go away",
                  QuillfenServerError::makeHttp(401, QStringLiteral("go away"))},
        FaultCase{"serverErrorWithBody", "/api/slack/channel_memberships", 500, R"({"error":"slack_error"})",
                  QuillfenServerError::makeSlackRefused(std::nullopt)},
        FaultCase{"serverErrorWithoutBody", "/api/session", 503, "", QuillfenServerError::makeHttp(503, QString())},
        FaultCase{"gatewayHtml", "/api/system_constants", 502, "<h1>Bad Gateway</h1>",
                  QuillfenServerError::makeHttp(502, QStringLiteral("<h1>Bad Gateway</h1>"))},
        FaultCase{"refusedUnknownCode", "/api/slack/linkages/1", 403, R"({"error":"quota","detail":"d"})",
                  QuillfenServerError::makeRefused(QStringLiteral("quota"))}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(QuillfenServerAPITest, OversizedAnswerIsUnreadable)
{
    m_server.fault(QStringLiteral("/api/session"), 200, QByteArray(3 * 1024 * 1024, ' ') + "{}");
    const auto outcome = overview();
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(outcome.error->httpError() != nullptr) << outcome.error->debugDescription().toStdString();
}

TEST_F(QuillfenServerAPITest, UnreachableServerGivesTheNetworksError)
{
    m_defaults.setValue(QString::fromLatin1(QuillfenServerEnvironment::serverURLKey),
                        QStringLiteral("http://127.0.0.1:1"));
    const auto outcome = overview();
    ASSERT_TRUE(outcome.error);
    ASSERT_TRUE(outcome.error->transportError() != nullptr);
    EXPECT_EQ(outcome.error->transportError()->domain(), QStringLiteral("QNetworkReply"));
    EXPECT_FALSE(outcome.error->localizedDescription().isEmpty());
}

TEST_F(QuillfenServerAPITest, RequestsCarryTheirHeadersInOrder)
{
    const QNetworkRequest get = m_api.makeRequest(QStringLiteral("/api/slack/channel_memberships"), {}, m_token, false);
    EXPECT_EQ(get.url().toString(), m_server.baseUrl() + QStringLiteral("/api/slack/channel_memberships"));
    EXPECT_FALSE(get.url().toString().contains(QLatin1Char('?')));
    EXPECT_EQ(get.rawHeaderList(), (QList<QByteArray>{"Authorization", "Accept", "User-Agent"}));
    EXPECT_EQ(get.rawHeader("Authorization"), "Bearer " + m_token.toUtf8());
    EXPECT_EQ(get.transferTimeout(), 60000);

    QUrlQuery query;
    query.addQueryItem(QStringLiteral("team_id"), QStringLiteral("T 1&x"));
    const QNetworkRequest put =
        m_api.makeRequest(QStringLiteral("/api/slack/channel_memberships"), query, std::nullopt, true);
    EXPECT_EQ(put.rawHeaderList(), (QList<QByteArray>{"Accept", "User-Agent", "Content-Type"}));
    EXPECT_EQ(QUrlQuery(put.url()).queryItemValue(QStringLiteral("team_id"), QUrl::FullyDecoded),
              QStringLiteral("T 1&x"));

    // A base URL with a path, query and fragment keeps only its origin.
    m_defaults.setValue(QString::fromLatin1(QuillfenServerEnvironment::serverURLKey),
                        QStringLiteral("https://relay.example.org/base?x=1#top"));
    EXPECT_EQ(m_api.makeRequest(QStringLiteral("/api/session"), {}, m_token, false).url(),
              QUrl(QStringLiteral("https://relay.example.org/api/session")));
}

TEST_F(QuillfenServerAPITest, SystemConstantsAreStoredOnlyWhenFetched)
{
    EXPECT_TRUE(QuillfenSystemConstants::stored(m_defaults).isEmpty());
    EXPECT_FALSE(QuillfenSystemConstants::slackEnabled(m_defaults));
    EXPECT_FALSE(QuillfenSystemConstants::oauthUserAgent(m_defaults));

    auto refresh = [this] {
        std::optional<QVariantMap> handed;
        QuillfenSystemConstants::refreshInBackground(m_api, m_defaults, [&handed](const QVariantMap &constants) {
            EXPECT_TRUE(QThread::currentThread() == QCoreApplication::instance()->thread());
            handed = constants;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return handed.has_value(); }, 20000));
        return handed.value_or(QVariantMap());
    };
    m_server.setSystemConstants(QJsonObject{
        {QStringLiteral("slack"),
         QJsonObject{{QStringLiteral("enabled"), true}, {QStringLiteral("oauth-user-agent"), QStringLiteral("UA/1")}}},
        {QStringLiteral("recommended-lowest-build"), 5},
    });
    const QVariantMap first = refresh();
    EXPECT_EQ(first.value(QStringLiteral("recommended-lowest-build")).toInt(), 5);
    EXPECT_TRUE(QuillfenSystemConstants::slackEnabled(m_defaults));
    EXPECT_EQ(QuillfenSystemConstants::oauthUserAgent(m_defaults), QStringLiteral("UA/1"));

    // A failed fetch keeps what was stored and still hands it over.
    for (const auto &[status, body] : {std::pair<int, QByteArray>{200, "[]"}, {500, ""}, {200, "{"}}) {
        m_server.fault(QStringLiteral("/api/system_constants"), status, body);
        EXPECT_EQ(refresh(), first);
    }
    m_server.fault(QStringLiteral("/api/system_constants"), 0, {});

    // Odd shapes read as absent.
    for (const char *json : {R"({"slack":{"enabled":"yes","oauth-user-agent":""}})", R"({"slack":true})"}) {
        m_server.setSystemConstants(QJsonDocument::fromJson(json).object());
        refresh();
        EXPECT_FALSE(QuillfenSystemConstants::slackEnabled(m_defaults)) << json;
        EXPECT_FALSE(QuillfenSystemConstants::oauthUserAgent(m_defaults)) << json;
    }
    // Bytes that are not an object (an older or damaged file) count as nothing stored.
    m_defaults.setValue(QString::fromLatin1(QuillfenSystemConstants::defaultsKey), QByteArray("[1]"));
    EXPECT_TRUE(QuillfenSystemConstants::stored(m_defaults).isEmpty());
}

} // namespace
