#include "LXMastodonClient.h"
#include "CachedKeychain.h"
#include "LXMastodonAccount.h"
#include "LXMastodonApp.h"
#include "LXMastodonStatus.h"
#include "MastodonTestSupport.h"
#include "SecretServiceKeychain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTimeZone>

using namespace std::chrono_literals;

namespace {

using AppResult = std::tuple<std::shared_ptr<LXMastodonApp>, std::optional<Error>>;

class LXMastodonClientTest : public MastodonFixture
{};

TEST_F(LXMastodonClientTest, RegistrationIsKeptInTheKeyringAndReusedForTheSameServer)
{
    auto [app, error] = awaitCompletion<std::shared_ptr<LXMastodonApp>, std::optional<Error>>(
        [&](auto done) { client.registerAppFor(host(), done); });
    ASSERT_TRUE(app);
    EXPECT_FALSE(error);
    const QList<FakeMastodonServer::Request> registrations = server.requestsTo(QStringLiteral("/api/v1/apps"));
    ASSERT_EQ(registrations.size(), 1);
    const QMap<QString, QString> form = registrations[0].form;
    EXPECT_EQ(form.value(QStringLiteral("client_name")), QStringLiteral("Quillfen"));
    EXPECT_EQ(form.value(QStringLiteral("redirect_uris")), QStringLiteral("quillfen://oauth"));
    EXPECT_EQ(form.value(QStringLiteral("scopes")), QStringLiteral("read write"));
    EXPECT_EQ(form.value(QStringLiteral("website")), QStringLiteral("https://quillfen.test/"));

    // A second sign-in, by another client with other preferences, finds the registration in the
    // real keyring and completes before the call returns, without a request.
    QTemporaryDir otherDir;
    UserDefaults otherDefaults(otherDir.filePath(QStringLiteral("defaults.json")));
    LXMastodonClient other(Keychain::system(), otherDefaults, clock, QStringLiteral("https://quillfen.test/"));
    std::shared_ptr<LXMastodonApp> reused;
    other.registerAppFor(
        host(), [&](const std::shared_ptr<LXMastodonApp> &found, const std::optional<Error> &) { reused = found; });
    ASSERT_TRUE(reused);
    EXPECT_EQ(reused->hostName(), host());
    EXPECT_EQ(reused->clientId(), app->clientId());
    EXPECT_EQ(reused->clientSecret(), app->clientSecret());
    EXPECT_EQ(server.requestsTo(QStringLiteral("/api/v1/apps")).size(), 1);
}

// A registration the server did not finish would be stored and fail every sign-in after it.
TEST_F(LXMastodonClientTest, ARegistrationReplyWithoutClientIdAndSecretIsAnErrorAndStoresNothing)
{
    const struct
    {
        const char *name;
        QByteArray body;
    } cases[] = {
        {"neither", R"({"id":"1","name":"Quillfen"})"},
        {"no secret", R"({"id":"1","client_id":"cid"})"},
        {"no client id", R"({"id":"1","client_secret":"s3cr3t"})"},
        {"empty", R"({"client_id":"","client_secret":""})"},
        {"not text", R"({"client_id":17,"client_secret":true})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server.scriptNextReply(QStringLiteral("/api/v1/apps"), {200, c.body, "application/json"});
        auto [app, error] = awaitCompletion<std::shared_ptr<LXMastodonApp>, std::optional<Error>>(
            [&](auto done) { client.registerAppFor(host(), done); });
        EXPECT_FALSE(app);
        ASSERT_TRUE(error);
        // An alert shows the error: the half a registration held stays out of it.
        EXPECT_FALSE(error->localizedDescription().contains(QLatin1String("s3cr3t")));
        EXPECT_FALSE(error->userInfo().contains(QStringLiteral("response")));
        EXPECT_EQ(Keychain::system()
                      .findOne({.server = host(), .account = std::nullopt, .type = KeychainItemType::AppRegistration})
                      .status,
                  KeychainStatus::ItemNotFound);
    }
    // Nothing was kept, so the next sign-in registers again, and that one stays.
    auto [app, error] = awaitCompletion<std::shared_ptr<LXMastodonApp>, std::optional<Error>>(
        [&](auto done) { client.registerAppFor(host(), done); });
    ASSERT_TRUE(app);
    EXPECT_EQ(server.requestsTo(QStringLiteral("/api/v1/apps")).size(), std::size(cases) + 1);
    EXPECT_EQ(LXMastodonApp::appWithHostname(host(), Keychain::system())->clientId(), app->clientId());
}

// One registration per server in the real keyring: a new one replaces every older one, so no later
// look-up can find a stale one.
TEST_F(LXMastodonClientTest, ANewRegistrationReplacesTheServersOlderOnes)
{
    SecretServiceKeychain secretService;
    CachedKeychain keychain(secretService);
    const auto registration = [&](const QString &clientId) {
        return KeychainAttributes{.server = host(), .account = clientId, .type = KeychainItemType::AppRegistration};
    };
    for (const QString &stale : {QStringLiteral("stale-1"), QStringLiteral("stale-2")}) {
        ASSERT_EQ(secretService.store(registration(stale), QStringLiteral("old secret")), KeychainStatus::Success);
    }
    // Other items of the server stay: an account's token.
    const KeychainAttributes token{.server = host(), .account = QStringLiteral("109"), .type = KeychainItemType::Token};
    ASSERT_EQ(secretService.store(token, QStringLiteral("access")), KeychainStatus::Success);

    LXMastodonApp(host(), QStringLiteral("fresh"), QStringLiteral("new secret")).save(keychain);
    keychain.waitForPendingWrites();

    for (const QString &stale : {QStringLiteral("stale-1"), QStringLiteral("stale-2")}) {
        EXPECT_EQ(secretService.findOne(registration(stale)).status, KeychainStatus::ItemNotFound)
            << stale.toStdString();
    }
    const auto found = LXMastodonApp::appWithHostname(host(), secretService);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->clientId(), QStringLiteral("fresh"));
    EXPECT_EQ(found->clientSecret(), QStringLiteral("new secret"));
    EXPECT_EQ(secretService.findOne(token).status, KeychainStatus::Success);

    // Saving the same registration again keeps it.
    LXMastodonApp(host(), QStringLiteral("fresh"), QStringLiteral("new secret")).save(keychain);
    keychain.waitForPendingWrites();
    EXPECT_EQ(secretService.findOne(registration(QStringLiteral("fresh"))).status, KeychainStatus::Success);
}

TEST_F(LXMastodonClientTest, AuthorisationUrlCarriesTheFourQueryItemsEncoded)
{
    const LXMastodonApp app(QStringLiteral("https://social.example"), QStringLiteral("id&x=1"), QStringLiteral("s"));
    const QUrl url = app.authorisationURL();
    EXPECT_EQ(url.toString(QUrl::FullyEncoded),
              QStringLiteral("https://social.example/oauth/authorize?response_type=code&client_id=id%26x%3D1"
                             "&redirect_uri=quillfen%3A%2F%2Foauth&scope=read%20write"));
}

struct ExchangeCase
{
    const char *name;
    std::optional<int> expiresIn;
    bool refreshToken;
};

// Test names show the case name instead of the bytes.
void PrintTo(const ExchangeCase &c, std::ostream *os)
{
    *os << c.name;
}

class CodeExchangeTest : public MastodonFixture, public ::testing::WithParamInterface<ExchangeCase>
{};

TEST_P(CodeExchangeTest, TokensBecomeASavedAccountWithTheRightExpiry)
{
    server.setTokenLifetime(GetParam().expiresIn);
    server.setIssuesRefreshTokens(GetParam().refreshToken);
    server.setVersion(QStringLiteral("2.7.2 (compatible; Pleroma 2.5.0)"));
    const QDateTime before = clock.currentDateTime();
    const std::shared_ptr<LXMastodonAccount> account = signIn();
    ASSERT_TRUE(account);

    const QMap<QString, QString> form = server.requestsTo(QStringLiteral("/oauth/token")).at(0).form;
    EXPECT_EQ(form.value(QStringLiteral("grant_type")), QStringLiteral("authorization_code"));
    EXPECT_EQ(form.value(QStringLiteral("redirect_uri")), QStringLiteral("quillfen://oauth"));
    EXPECT_EQ(form.value(QStringLiteral("scope")), QStringLiteral("read write"));
    EXPECT_EQ(server.requestsTo(QStringLiteral("/api/v1/accounts/verify_credentials")).at(0).authorization,
              "Bearer " + server.lastAccessToken().toUtf8());

    EXPECT_EQ(account->accessToken(), server.lastAccessToken());
    if (GetParam().refreshToken) {
        EXPECT_EQ(account->refreshToken(), server.lastRefreshToken());
    } else {
        EXPECT_FALSE(account->refreshToken());
    }
    if (GetParam().expiresIn) {
        EXPECT_EQ(account->expires(), before.addSecs(*GetParam().expiresIn));
    } else {
        EXPECT_EQ(account->expires(), QDateTime(QDate(2121, 1, 1), QTime(0, 0), QTimeZone::utc()));
    }
    EXPECT_EQ(account->accountId(), QStringLiteral("109"));
    EXPECT_EQ(account->displayName(), QStringLiteral("@rin@social.example"));
    EXPECT_EQ(account->source(), 5u);
    EXPECT_EQ(account->sourceHashtag(), QString());
    EXPECT_EQ(account->software(), 1u);

    // What was saved loads back with the same tokens.
    const auto loaded = LXMastodonAccount::accountWithApp(account->app(), account->accountId(), client.stores());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->accessToken(), account->accessToken());
    EXPECT_EQ(loaded->refreshToken(), account->refreshToken());
    EXPECT_EQ(loaded->expires(), account->expires());
}

INSTANTIATE_TEST_SUITE_P(Replies, CodeExchangeTest,
                         ::testing::Values(ExchangeCase{"WithExpiryAndRefresh", 3600, true},
                                           ExchangeCase{"WithoutExpiryOrRefresh", std::nullopt, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(LXMastodonClientTest, SigningInAgainRenewsTheSavedAccountAndKeepsItsSource)
{
    const auto first = signIn();
    ASSERT_TRUE(first);
    first->setSource(3);
    first->setSourceHashtag(QStringLiteral("cats"));
    first->save();
    const auto second = signIn();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->source(), 3u);
    EXPECT_EQ(second->sourceHashtag(), QStringLiteral("cats"));
    EXPECT_EQ(second->accessToken(), server.lastAccessToken());
    EXPECT_NE(second->accessToken(), first->accessToken());
    // The instance is asked only for a new account.
    EXPECT_EQ(server.requestsTo(QStringLiteral("/api/v1/instance")).size(), 1);
}

TEST_F(LXMastodonClientTest, AnExpiredTokenIsRefreshedOnceAndTheNewTokensAreSaved)
{
    server.setTokenLifetime(60);
    const auto account = signIn();
    ASSERT_TRUE(account);
    const QString oldRefresh = *account->refreshToken();

    // Still valid: at once, on the caller's thread, without a request.
    std::optional<QString> immediate;
    client.accessTokenWithAccount(
        account, [&](const std::optional<QString> &token, const std::optional<Error> &) { immediate = token; });
    EXPECT_EQ(immediate, account->accessToken());

    clock.advance(61s);
    auto [token, error] = awaitCompletion<std::optional<QString>, std::optional<Error>>(
        [&](auto done) { client.accessTokenWithAccount(account, done); });
    ASSERT_TRUE(token);
    const QList<FakeMastodonServer::Request> tokenRequests = server.requestsTo(QStringLiteral("/oauth/token"));
    ASSERT_EQ(tokenRequests.size(), 2);
    EXPECT_EQ(tokenRequests[1].form.value(QStringLiteral("grant_type")), QStringLiteral("refresh_token"));
    EXPECT_EQ(tokenRequests[1].form.value(QStringLiteral("refresh_token")), oldRefresh);
    EXPECT_EQ(*token, server.lastAccessToken());
    EXPECT_TRUE(server.isValidAccessToken(*token));

    const auto loaded = LXMastodonAccount::accountWithApp(account->app(), account->accountId(), client.stores());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->accessToken(), *token);
    EXPECT_EQ(loaded->refreshToken(), server.lastRefreshToken());
    EXPECT_EQ(loaded->expires(), clock.currentDateTime().addSecs(60));

    // The lists request then carries the new token.
    server.setLists(QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("7")},
                                           {QStringLiteral("title"), QStringLiteral("Friends")}}});
    auto [lists, listsError] = awaitCompletion<std::optional<QList<LXMastodonList>>, std::optional<Error>>(
        [&](auto done) { client.getListsWithAccount(account, done); });
    ASSERT_TRUE(lists);
    ASSERT_EQ(lists->size(), 1);
    EXPECT_EQ(lists->at(0).listId(), QStringLiteral("7"));
    EXPECT_EQ(lists->at(0).title(), QStringLiteral("Friends"));
}

struct FailedRefreshCase
{
    const char *name;
    FakeMastodonServer::Reply reply;
    const char *domain;
};

// Test names show the case name instead of the bytes.
void PrintTo(const FailedRefreshCase &c, std::ostream *os)
{
    *os << c.name;
}

class FailedRefreshTest : public MastodonFixture, public ::testing::WithParamInterface<FailedRefreshCase>
{};

TEST_P(FailedRefreshTest, TheRequestIsNotSentAndTheStoredTokensStay)
{
    server.setTokenLifetime(60);
    const auto account = signIn();
    ASSERT_TRUE(account);
    const QString access = account->accessToken();
    const std::optional<QString> refresh = account->refreshToken();
    const QDateTime expires = account->expires();

    clock.advance(120s);
    server.scriptNextReply(QStringLiteral("/oauth/token"), GetParam().reply);
    auto [lists, error] = awaitCompletion<std::optional<QList<LXMastodonList>>, std::optional<Error>>(
        [&](auto done) { client.getListsWithAccount(account, done); });
    EXPECT_FALSE(lists);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), QString::fromLatin1(GetParam().domain));
    EXPECT_TRUE(server.requestsTo(QStringLiteral("/api/v1/lists")).isEmpty());

    EXPECT_EQ(account->accessToken(), access);
    EXPECT_EQ(account->refreshToken(), refresh);
    EXPECT_EQ(account->expires(), expires);
    const auto loaded = LXMastodonAccount::accountWithApp(account->app(), account->accountId(), client.stores());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->accessToken(), access);
    EXPECT_EQ(loaded->refreshToken(), refresh);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, FailedRefreshTest,
    ::testing::Values(FailedRefreshCase{"ErrorObject",
                                        {400, R"({"error":"invalid_grant"})", "application/json"},
                                        "NSCocoaErrorDomain"},
                      FailedRefreshCase{"NotJson", {502, "<html>Bad gateway</html>", "text/html"}, "QJsonParseError"},
                      // An object without an access token would otherwise wipe the stored one.
                      FailedRefreshCase{"NoAccessToken",
                                        {200, R"({"token_type":"Bearer"})", "application/json"},
                                        "NSCocoaErrorDomain"}),
    [](const auto &info) { return std::string(info.param.name); });

struct ReplyRuleCase
{
    const char *name;
    FakeMastodonServer::Reply reply;
    bool success;
    const char *domain;
    int code;
};

// Test names show the case name instead of the bytes.
void PrintTo(const ReplyRuleCase &c, std::ostream *os)
{
    *os << c.name;
}

class ReplyRulesTest : public MastodonFixture, public ::testing::WithParamInterface<ReplyRuleCase>
{};

// The instance lookup reads its reply by the shared rules: HTTP status codes do not decide.
TEST_P(ReplyRulesTest, InstanceLookup)
{
    const auto app = std::make_shared<LXMastodonApp>(host(), QStringLiteral("c"), QStringLiteral("s"));
    server.scriptNextReply(QStringLiteral("/api/v1/instance"), GetParam().reply);
    auto [info, error] = awaitCompletion<std::optional<LXMastodonInstanceInfo>, std::optional<Error>>(
        [&](auto done) { client.getInstanceInfoWithApp(app, done); });
    EXPECT_EQ(info.has_value(), GetParam().success);
    if (GetParam().success) {
        EXPECT_FALSE(error);
        return;
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), QString::fromLatin1(GetParam().domain));
    EXPECT_EQ(error->code(), GetParam().code);
    if (GetParam().code == 0) {
        EXPECT_TRUE(error->userInfo().contains(QStringLiteral("response")));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyRulesTest,
    ::testing::Values(
        ReplyRuleCase{"ObjectWithHttpError", {500, R"({"version":"4.2.0"})", "application/json"}, true, "", 0},
        ReplyRuleCase{"ErrorObject", {200, R"({"error":"Nope"})", "application/json"}, false, "NSCocoaErrorDomain", 0},
        ReplyRuleCase{"NotJson",
                      {200, "not json", "text/plain"},
                      false,
                      "QJsonParseError",
                      static_cast<int>(QJsonParseError::IllegalValue)},
        ReplyRuleCase{"ArrayInsteadOfObject", {200, "[1,2]", "application/json"}, false, "NSCocoaErrorDomain", 0},
        // A sound object, only larger than any reply of the API: not read into memory.
        ReplyRuleCase{"TooLarge",
                      {200,
                       R"({"version":"4.2.0","description":")" + QByteArray(qsizetype{3} * 1024 * 1024, 'x') + R"("})",
                       "application/json"},
                      false,
                      "QNetworkReply",
                      static_cast<int>(QNetworkReply::UnknownContentError)}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(LXMastodonClientTest, ErrorObjectKeepsTheWholeReplyUnderResponse)
{
    const auto app = std::make_shared<LXMastodonApp>(host(), QStringLiteral("c"), QStringLiteral("s"));
    server.scriptNextReply(QStringLiteral("/api/v1/instance"),
                           {403, R"({"error":"Forbidden","detail":"x"})", "application/json"});
    auto [info, error] = awaitCompletion<std::optional<LXMastodonInstanceInfo>, std::optional<Error>>(
        [&](auto done) { client.getInstanceInfoWithApp(app, done); });
    ASSERT_TRUE(error);
    const QVariantMap response = error->userInfo().value(QStringLiteral("response")).toMap();
    EXPECT_EQ(response.value(QStringLiteral("error")).toString(), QStringLiteral("Forbidden"));
    EXPECT_EQ(response.value(QStringLiteral("detail")).toString(), QStringLiteral("x"));
}

TEST_F(LXMastodonClientTest, TransportErrorCompletesWithTheNetworkError)
{
    // A port that was free a moment ago: the connection is refused.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const QString closedHost = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
    probe.close();
    const auto app = std::make_shared<LXMastodonApp>(closedHost, QStringLiteral("c"), QStringLiteral("s"));
    auto [info, error] = awaitCompletion<std::optional<LXMastodonInstanceInfo>, std::optional<Error>>(
        [&](auto done) { client.getInstanceInfoWithApp(app, done); });
    EXPECT_FALSE(info);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), QStringLiteral("QNetworkReply"));
    EXPECT_EQ(error->code(), static_cast<int>(QNetworkReply::ConnectionRefusedError));
}

TEST(LXMastodonInstanceInfoTest, SoftwareIsToldApartByVersionText)
{
    const struct
    {
        const char *version;
        unsigned software;
    } cases[] = {
        {"4.2.1", 0},
        {"2.7.2 (compatible; Pleroma 2.5.0)", 1},
        {"2.7.2 (compatible; Akkoma 3.9.3)", 2},
        {"2.7.2 (compatible; Pleroma 2.5.0; Akkoma 3.9.3)", 1},
        {"4.0.2+hometown-1.1.1", 3},
        {"4.0.2+Hometown-1.1.1", 0},
        {"", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(
            LXMastodonInstanceInfo(QJsonObject{{QStringLiteral("version"), QString::fromLatin1(c.version)}}).software(),
            c.software)
            << c.version;
    }
}

TEST(LXMastodonClientFormTest, ValuesAreEncodedSoOnlyUnreservedCharactersStayLiteral)
{
    const struct
    {
        QString value;
        QByteArray encoded;
    } cases[] = {
        {QStringLiteral("plain-text_1.2~3"), "plain-text_1.2~3"},
        {QStringLiteral("a&b=c+d e"), "a%26b%3Dc%2Bd%20e"},
        {QStringLiteral("quillfen://oauth?x=1#y"), "quillfen%3A%2F%2Foauth%3Fx%3D1%23y"},
        {QStringLiteral("Grüße ☃"), "Gr%C3%BC%C3%9Fe%20%E2%98%83"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(LXMastodonClient::httpBodyWithParams({{QStringLiteral("status"), c.value}}), "status=" + c.encoded);
    }
    const QByteArray two = LXMastodonClient::httpBodyWithParams(
        {{QStringLiteral("a"), QStringLiteral("1")}, {QStringLiteral("b"), QStringLiteral("2")}});
    EXPECT_TRUE(two == "a=1&b=2" || two == "b=2&a=1") << two.constData();
}

std::shared_ptr<LXMastodonStatus> statusWithId(const QString &id, const std::shared_ptr<LXMastodonAccount> &account)
{
    return std::make_shared<LXMastodonStatus>(
        QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("content"), QStringLiteral("<p>hi</p>")}}, account);
}

TEST_F(LXMastodonClientTest, ReplyTextReachesTheServerUnchanged)
{
    const auto account = signIn();
    ASSERT_TRUE(account);
    const QString text = QStringLiteral("Tom & Jerry = 1+1 — Grüße ☃ %20");
    auto [reply, error] = awaitCompletion<std::shared_ptr<LXMastodonStatus>, std::optional<Error>>(
        [&](auto done) { client.replyToStatusWithText(statusWithId(QStringLiteral("42"), account), text, done); });
    ASSERT_TRUE(reply) << (error ? error->localizedDescription().toStdString() : "");
    const FakeMastodonServer::Request request = server.requestsTo(QStringLiteral("/api/v1/statuses")).at(0);
    EXPECT_EQ(request.form.value(QStringLiteral("status")), text);
    EXPECT_EQ(request.form.value(QStringLiteral("in_reply_to_id")), QStringLiteral("42"));
    EXPECT_EQ(request.form.size(), 2);
    EXPECT_EQ(request.authorization, "Bearer " + account->accessToken().toUtf8());
    EXPECT_EQ(reply->account(), account);
    EXPECT_FALSE(reply->statusID().isEmpty());
}

TEST_F(LXMastodonClientTest, StatusIdIsOneEncodedPathSegmentAndActionsSetTheirFlag)
{
    const auto account = signIn();
    ASSERT_TRUE(account);
    const auto status = statusWithId(QStringLiteral("12/../../apps?x#y"), account);
    auto [error] = awaitCompletion<std::optional<Error>>([&](auto done) { client.bookmarkStatus(status, done); });
    EXPECT_FALSE(error);
    const QString expectedPath = QStringLiteral("/api/v1/statuses/12%2F..%2F..%2Fapps%3Fx%23y/bookmark");
    ASSERT_EQ(server.requestsTo(expectedPath).size(), 1);
    EXPECT_TRUE(status->bookmarked());

    const auto plain = statusWithId(QStringLiteral("77"), account);
    auto [favouriteError] =
        awaitCompletion<std::optional<Error>>([&](auto done) { client.favouriteStatus(plain, done); });
    EXPECT_FALSE(favouriteError);
    EXPECT_TRUE(plain->favourited());
    EXPECT_FALSE(plain->reblogged());

    server.scriptNextReply(QStringLiteral("/api/v1/statuses/77/reblog"),
                           {404, R"({"error":"Record not found"})", "application/json"});
    auto [reblogError] = awaitCompletion<std::optional<Error>>([&](auto done) { client.reblogStatus(plain, done); });
    ASSERT_TRUE(reblogError);
    EXPECT_EQ(reblogError->code(), 0);
    EXPECT_FALSE(plain->reblogged());

    auto [retryError] = awaitCompletion<std::optional<Error>>([&](auto done) { client.reblogStatus(plain, done); });
    EXPECT_FALSE(retryError);
    EXPECT_TRUE(plain->reblogged());
}

// Every request that carries a secret (the bearer token, the client secret, a refresh token) meets
// a redirect to another server: nothing reaches that server, and the request fails.
TEST_F(LXMastodonClientTest, SecretsNeverFollowARedirectToAnotherServer)
{
    FakeMastodonServer foreign;
    ASSERT_TRUE(foreign.start());
    server.setTokenLifetime(60);
    const auto account = signIn();
    ASSERT_TRUE(account);
    const auto status = statusWithId(QStringLiteral("77"), account);
    struct Case
    {
        const char *name;
        QString path;
        bool expireFirst; // the token is refreshed before the request
        std::function<std::optional<Error>()> run;
    };
    const auto error = [](const auto &result) { return std::get<std::optional<Error>>(result); };
    const Case cases[] = {
        {"lists", QStringLiteral("/api/v1/lists"), false,
         [&] {
             return error(awaitCompletion<std::optional<QList<LXMastodonList>>, std::optional<Error>>(
                 [&](auto done) { client.getListsWithAccount(account, done); }));
         }},
        {"favourite", QStringLiteral("/api/v1/statuses/77/favourite"), false,
         [&] {
             return std::get<0>(
                 awaitCompletion<std::optional<Error>>([&](auto done) { client.favouriteStatus(status, done); }));
         }},
        {"verification", QStringLiteral("/api/v1/accounts/verify_credentials"), false,
         [&] {
             LXMastodonOAuthResult result(QJsonObject{{QStringLiteral("access_token"), account->accessToken()}});
             return error(awaitCompletion<std::shared_ptr<LXMastodonAccount>, std::optional<Error>>(
                 [&](auto done) { client.verifyAccountWithApp(account->app(), result, done); }));
         }},
        // Last: the token stays expired after a refused refresh.
        {"token refresh", QStringLiteral("/oauth/token"), true,
         [&] {
             return error(awaitCompletion<std::optional<QString>, std::optional<Error>>(
                 [&](auto done) { client.accessTokenWithAccount(account, done); }));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.expireFirst) {
            clock.advance(61s);
        }
        const qsizetype before = server.requestsTo(c.path).size();
        server.redirectNextRequest(c.path, foreign.baseUrl() + c.path);
        EXPECT_TRUE(c.run());
        EXPECT_EQ(server.requestsTo(c.path).size(), before + 1);
    }
    for (const FakeMastodonServer::Request &request : foreign.requests()) {
        ADD_FAILURE() << "the other server got " << request.path.toStdString() << " with \""
                      << request.authorization.toStdString() << "\" and " << request.body.toStdString();
    }
    EXPECT_FALSE(status->favourited());
}

TEST_F(LXMastodonClientTest, AServerThatNeverAnswersFailsTheRequest)
{
    client.setTransferTimeout(300ms);
    const auto app = std::make_shared<LXMastodonApp>(host(), QStringLiteral("c"), QStringLiteral("s"));
    server.stallNextRequest(QStringLiteral("/api/v1/instance"));
    auto [info, error] = awaitCompletion<std::optional<LXMastodonInstanceInfo>, std::optional<Error>>(
        [&](auto done) { client.getInstanceInfoWithApp(app, done); });
    EXPECT_FALSE(info);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), QStringLiteral("QNetworkReply"));
    EXPECT_EQ(server.requestsTo(QStringLiteral("/api/v1/instance")).size(), 1);
}

QMutex capturedMutex;
QStringList captured;
void captureMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    const QMutexLocker locker(&capturedMutex);
    captured.append(message);
}

TEST_F(LXMastodonClientTest, NoSecretReachesTheLog)
{
    QLoggingCategory::setFilterRules(QStringLiteral("quillfen.*=true"));
    {
        const QMutexLocker locker(&capturedMutex);
        captured.clear();
    }
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    server.setTokenLifetime(60);
    const auto account = signIn();
    clock.advance(61s);
    std::optional<QString> refreshed;
    if (account) {
        server.scriptNextReply(QStringLiteral("/api/v1/lists"), {200, "nonsense", "text/plain"});
        auto [lists, error] = awaitCompletion<std::optional<QList<LXMastodonList>>, std::optional<Error>>(
            [&](auto done) { client.getListsWithAccount(account, done); });
        refreshed = account->accessToken();
        EXPECT_TRUE(error);
    }
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    ASSERT_TRUE(account);

    const QMutexLocker locker(&capturedMutex);
    EXPECT_FALSE(captured.isEmpty()); // the diagnostic lines were on
    const QString clientSecret = account->app()->clientSecret();
    for (const QString &line : std::as_const(captured)) {
        for (const QString &secret : {server.lastRefreshToken(), *refreshed, clientSecret}) {
            EXPECT_FALSE(line.contains(secret)) << line.toStdString();
        }
        EXPECT_FALSE(line.contains(QLatin1String("access-"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QLatin1String("access_token="))) << line.toStdString();
    }
}

} // namespace
