#include "LXMisskeyClient.h"
#include "MisskeyTestSupport.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

using AccountResult = std::tuple<std::shared_ptr<LXMisskeyAccount>, std::optional<Error>>;

class LXMisskeyClientTest : public MisskeyFixture
{
protected:
    AccountResult check(const QString &session)
    {
        return awaitMisskeyCompletion<std::shared_ptr<LXMisskeyAccount>, std::optional<Error>>(
            [&](auto done) { client.newAccountWithHost(QUrl(host()), session, done); });
    }
    QByteArray defaultsFile() const
    {
        QFile file(defaults.filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

QJsonArray namedItems(const QString &prefix, int count)
{
    QJsonArray items;
    for (int i = 0; i < count; ++i) {
        items.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("%1%2").arg(prefix).arg(i)},
                                 {QStringLiteral("name"), QStringLiteral("%1 name %2").arg(prefix).arg(i)}});
    }
    return items;
}

} // namespace

TEST_F(LXMisskeyClientTest, SignInPageCarriesAFreshSessionAndTheItemsInOrder)
{
    const QUrl first = client.authURLWithHost(QUrl(QStringLiteral("https://misskey.example")));
    const QUrl second = client.authURLWithHost(QUrl(QStringLiteral("https://misskey.example")));
    ASSERT_TRUE(first.path().startsWith(QLatin1String("/miauth/")));
    const QString session = first.path().mid(8);
    EXPECT_FALSE(QUuid::fromString(session).isNull()) << session.toStdString();
    EXPECT_EQ(session, session.toLower());
    EXPECT_NE(session, second.path().mid(8));
    EXPECT_EQ(first.host(), QLatin1String("misskey.example"));
    EXPECT_EQ(first.query(QUrl::FullyEncoded),
              QLatin1String("name=Quillfen&icon=https%3A%2F%2Fquillfen.test%2Ficon.png&callback=quillfen%3A%2F%2F"
                            "misskeyoauth&permission=write%3Anotes%2Cwrite%3Afavorites%2Cwrite%3Areactions%2C"
                            "read%3Aaccount%2Cread%3Achannels"));
    const QUrlQuery query(first);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("permission"), QUrl::FullyDecoded),
              QLatin1String("write:notes,write:favorites,write:reactions,read:account,read:channels"));
}

// The whole MiAuth road without the web view: the page is fetched and approved as a browser would,
// the redirect carries the session back, and the check saves the account with its token in the
// keyring only.
TEST_F(LXMisskeyClientTest, ApprovedSessionBecomesASavedAccount)
{
    const QUrl page = client.authURLWithHost(QUrl(host()));
    const QString session = page.path().mid(8);
    QNetworkAccessManager browser;
    browser.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *shown = browser.get(QNetworkRequest(page));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown->isFinished(); }, 10000));
    EXPECT_TRUE(shown->readAll().contains("Allow Quillfen"));
    QUrl approve(host());
    approve.setPath(QStringLiteral("/miauth/%1/approve").arg(session));
    QNetworkReply *approved = browser.post(QNetworkRequest(approve), QByteArray());
    ASSERT_TRUE(QTest::qWaitFor([&] { return approved->isFinished(); }, 10000));
    const QUrl redirect = approved->header(QNetworkRequest::LocationHeader).toUrl();
    EXPECT_EQ(redirect.scheme(), QLatin1String("quillfen"));
    EXPECT_EQ(redirect.host(), QLatin1String("misskeyoauth"));
    EXPECT_EQ(QUrlQuery(redirect).queryItemValue(QStringLiteral("session")), session);
    delete shown;
    delete approved;

    const auto [account, error] = check(session);
    ASSERT_TRUE(account) << (error ? error->debugDescription().toStdString() : "");
    EXPECT_FALSE(error);
    EXPECT_EQ(account->hostName(), host());
    EXPECT_EQ(account->accountId(), QLatin1String("9abc"));
    EXPECT_EQ(account->identifier(), host() + QStringLiteral(":9abc"));
    EXPECT_EQ(account->displayName(), QLatin1String("@rin@127.0.0.1"));
    EXPECT_EQ(account->streamSources(), QList<LXMisskeyStreamSource>{LXMisskeyStreamSource(2)});
    EXPECT_TRUE(server.isValidToken(account->accessToken()));
    const auto checks = server.requestsTo(QStringLiteral("/api/miauth/%1/check").arg(session));
    ASSERT_EQ(checks.size(), 1);
    EXPECT_EQ(checks[0].method, "POST");
    EXPECT_TRUE(checks[0].body.isEmpty());

    const auto loaded = LXMisskeyAccount::accountWithHostName(host(), QStringLiteral("9abc"), client.stores());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->accessToken(), account->accessToken());
    EXPECT_FALSE(defaultsFile().contains(account->accessToken().toUtf8()));
}

// Signing in again to a saved account (a revoked token, a new machine's keyring) takes the new
// token and names but keeps the channels chosen for it, an emptied list as well.
TEST_F(LXMisskeyClientTest, SigningInAgainKeepsTheChosenSourcesAndTakesTheNewToken)
{
    LXMisskeyStreamSource antenna(LXMisskeyStreamSource::Antenna);
    antenna.setAntennaId(QStringLiteral("an1"));
    antenna.setAntennaName(QStringLiteral("Cats"));
    const QList<QList<LXMisskeyStreamSource>> choices{
        {LXMisskeyStreamSource(LXMisskeyStreamSource::Main), antenna},
        {},
    };
    int serial = 0;
    for (const QList<LXMisskeyStreamSource> &chosen : choices) {
        SCOPED_TRACE(chosen.size());
        server.setUser(
            FakeMisskeyServer::userJson(QStringLiteral("9abc"), QStringLiteral("rin"), QStringLiteral("Rin")));
        const QString first = QStringLiteral("first-%1").arg(serial);
        server.approve(first);
        const auto [signedIn, firstError] = check(first);
        ASSERT_TRUE(signedIn);
        // What the channel sheet does.
        auto edited = LXMisskeyAccount::accountWithHostName(host(), QStringLiteral("9abc"), client.stores());
        ASSERT_TRUE(edited);
        edited->setStreamSources(chosen);
        edited->save();

        // The user has been renamed on the server since.
        server.setUser(
            FakeMisskeyServer::userJson(QStringLiteral("9abc"), QStringLiteral("rina"), QStringLiteral("Rina")));
        const QString again = QStringLiteral("again-%1").arg(serial++);
        const QString newToken = server.approve(again);
        const auto [account, error] = check(again);
        ASSERT_TRUE(account) << (error ? error->debugDescription().toStdString() : "");
        EXPECT_EQ(account->accessToken(), newToken);
        EXPECT_NE(account->accessToken(), signedIn->accessToken());
        EXPECT_EQ(account->displayName(), QLatin1String("@rina@127.0.0.1"));
        EXPECT_EQ(account->streamSources(), chosen);

        const auto loaded = LXMisskeyAccount::accountWithHostName(host(), QStringLiteral("9abc"), client.stores());
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->accessToken(), newToken);
        EXPECT_EQ(loaded->displayName(), QLatin1String("@rina@127.0.0.1"));
        EXPECT_EQ(loaded->streamSources(), chosen);
        EXPECT_EQ(LXMisskeyAccount::allAccounts(client.stores()).size(), 1);
    }
}

TEST_F(LXMisskeyClientTest, CheckThatGrantsNothingSavesNothing)
{
    server.scriptNextReply(QStringLiteral("/api/miauth/s-error/check"),
                           {400, R"({"error":{"message":"Invalid session","code":"INVALID"}})"});
    server.scriptNextReply(QStringLiteral("/api/miauth/s-text/check"), {502, "<html>Bad gateway</html>", "text/html"});
    server.scriptNextReply(QStringLiteral("/api/miauth/s-array/check"), {200, "[1]"});
    server.scriptNextReply(QStringLiteral("/api/miauth/s-nouser/check"), {200, R"({"ok":true,"token":"t"})"});
    const struct
    {
        const char *session;
        const char *domain;
        const char *userInfoKey;
    } cases[] = {
        {"never-approved", "NSCocoaErrorDomain", "ok"}, // the server answers {"ok": false}
        {"s-error", "NSCocoaErrorDomain", "response"},  {"s-text", "QJsonParseError", "reason"},
        {"s-array", "NSCocoaErrorDomain", "response"},  {"s-nouser", "NSCocoaErrorDomain", "ok"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.session);
        const auto [account, error] = check(QString::fromLatin1(c.session));
        EXPECT_FALSE(account);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), QLatin1String(c.domain));
        EXPECT_TRUE(error->userInfo().contains(QLatin1String(c.userInfoKey)));
        if (error->domain() == QLatin1String("NSCocoaErrorDomain")) {
            EXPECT_EQ(error->code(), 0);
        }
    }
    EXPECT_TRUE(defaults.dictionaryForKey(QStringLiteral("LXMisskeyAccount")).isEmpty());
    EXPECT_FALSE(Keychain::system().findOne({.server = host(), .account = {}, .type = {}}).item);

    // A session checked once gives its token only that once.
    server.approve(QStringLiteral("once"));
    EXPECT_TRUE(std::get<0>(check(QStringLiteral("once"))));
    EXPECT_FALSE(std::get<0>(check(QStringLiteral("once"))));
}

TEST_F(LXMisskeyClientTest, CheckWithoutAServerIsATransportError)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const QString gone = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
    probe.close();
    const auto [account, error] = awaitMisskeyCompletion<std::shared_ptr<LXMisskeyAccount>, std::optional<Error>>(
        [&](auto done) { client.newAccountWithHost(QUrl(gone), QStringLiteral("s"), done); });
    EXPECT_FALSE(account);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), QLatin1String("QNetworkReply"));
}

TEST_F(LXMisskeyClientTest, ReadsAntennasListsAndChannelsAsSources)
{
    server.setAntennas(namedItems(QStringLiteral("a"), 3));
    server.setUserLists(namedItems(QStringLiteral("l"), 2));
    server.setFollowedChannels(namedItems(QStringLiteral("c"), 150));
    const auto mine = account();
    using Read =
        void (LXMisskeyClient::*)(const std::shared_ptr<LXMisskeyAccount> &, LXMisskeyClient::SourcesCompletion);
    const struct
    {
        Read read;
        const char *path;
        int limit;
        unsigned type;
        int count;
    } cases[] = {
        {&LXMisskeyClient::getAntennaSourcesWithAccount, "/api/antennas/list", 999, 5, 3},
        {&LXMisskeyClient::getUserListSourcesWithAccount, "/api/users/lists/list", 999, 6, 2},
        {&LXMisskeyClient::getChannelSourcesWithAccount, "/api/channels/followed", 100, 7, 100},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const auto [sources, error] =
            awaitMisskeyCompletion<std::optional<QList<LXMisskeyStreamSource>>, std::optional<Error>>(
                [&](auto done) { (client.*c.read)(mine, done); });
        EXPECT_FALSE(error);
        ASSERT_TRUE(sources);
        ASSERT_EQ(sources->size(), c.count);
        const LXMisskeyStreamSource &second = sources->at(1);
        EXPECT_EQ(second.type(), c.type);
        const QString id = c.type == 5 ? second.antennaId() : c.type == 6 ? second.userListId() : second.channelId();
        const QString name = c.type == 5   ? second.antennaName()
                             : c.type == 6 ? second.userListName()
                                           : second.channelName();
        EXPECT_TRUE(id.endsWith(QLatin1Char('1')));
        EXPECT_TRUE(name.endsWith(QLatin1String("name 1")));
        const auto requests = server.requestsTo(QString::fromLatin1(c.path));
        ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].contentType, "application/json");
        EXPECT_EQ(requests[0].json.value(QLatin1String("limit")).toInt(), c.limit);
        EXPECT_EQ(requests[0].json.value(QLatin1String("i")).toString(), mine->accessToken());
    }
}

TEST_F(LXMisskeyClientTest, AListReadThatIsNotAnArrayGivesNoSources)
{
    const auto refused = LXMisskeyAccount::newAccount(host(), QStringLiteral("not-a-token"), QStringLiteral("1"),
                                                      QStringLiteral("x"), client.stores());
    server.scriptNextReply(QStringLiteral("/api/users/lists/list"), {200, "not json"});
    const struct
    {
        void (LXMisskeyClient::*read)(const std::shared_ptr<LXMisskeyAccount> &, LXMisskeyClient::SourcesCompletion);
        const char *domain;
    } cases[] = {
        {&LXMisskeyClient::getAntennaSourcesWithAccount, "NSCocoaErrorDomain"}, // 401 with an error object
        {&LXMisskeyClient::getUserListSourcesWithAccount, "QJsonParseError"},
    };
    for (const auto &c : cases) {
        const auto [sources, error] =
            awaitMisskeyCompletion<std::optional<QList<LXMisskeyStreamSource>>, std::optional<Error>>(
                [&](auto done) { (client.*c.read)(refused, done); });
        EXPECT_FALSE(sources);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), QLatin1String(c.domain));
    }
}

// The reads carry the token in their body and the check hands out a token: a redirect to another
// server reaches nothing there, and the request fails.
TEST_F(LXMisskeyClientTest, TokensNeverFollowARedirectToAnotherServer)
{
    FakeMisskeyServer foreign;
    const auto mine = account();
    const QString session = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const struct
    {
        QString path;
        std::function<std::optional<Error>()> run;
    } cases[] = {
        {QStringLiteral("/api/antennas/list"),
         [&] {
             return std::get<1>(
                 awaitMisskeyCompletion<std::optional<QList<LXMisskeyStreamSource>>, std::optional<Error>>(
                     [&](auto done) { client.getAntennaSourcesWithAccount(mine, done); }));
         }},
        {QStringLiteral("/api/miauth/%1/check").arg(session), [&] { return std::get<1>(check(session)); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        server.redirectNextRequest(c.path, foreign.hostName() + c.path);
        EXPECT_TRUE(c.run());
        EXPECT_EQ(server.requestsTo(c.path).size(), 1);
    }
    for (const FakeMisskeyServer::Request &request : foreign.requests()) {
        ADD_FAILURE() << "the other server got " << request.path.toStdString() << " with "
                      << request.body.toStdString();
    }
}

TEST_F(LXMisskeyClientTest, AServerThatNeverAnswersFailsTheRequest)
{
    client.setTransferTimeout(std::chrono::milliseconds(300));
    server.stallNextRequest(QStringLiteral("/api/channels/followed"));
    const auto [sources, error] =
        awaitMisskeyCompletion<std::optional<QList<LXMisskeyStreamSource>>, std::optional<Error>>(
            [&](auto done) { client.getChannelSourcesWithAccount(account(), done); });
    EXPECT_FALSE(sources);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), QLatin1String("QNetworkReply"));
}

TEST_F(LXMisskeyClientTest, ReadsTheEmojiListLaterNamesWinning)
{
    server.setEmojis(QJsonArray{
        QJsonObject{{QStringLiteral("name"), QStringLiteral("blob")},
                    {QStringLiteral("url"), QStringLiteral("https://files.example/blob-1.png")}},
        QJsonObject{{QStringLiteral("name"), QStringLiteral("cat")},
                    {QStringLiteral("url"), QStringLiteral("https://files.example/cat.webp")},
                    {QStringLiteral("category"), QStringLiteral("animals")},
                    {QStringLiteral("aliases"), QJsonArray{QStringLiteral("neko")}}},
        QJsonObject{{QStringLiteral("name"), QStringLiteral("blob")},
                    {QStringLiteral("url"), QStringLiteral("https://files.example/blob-2.png")}},
    });
    const auto mine = account();
    const auto read = [&] {
        return awaitMisskeyCompletion<std::optional<LXMisskeyAccount::EmojiDict>, std::optional<Error>>(
            [&](auto done) { client.getEmojiListWithAccount(mine, done); });
    };
    const auto [emojis, error] = read();
    EXPECT_FALSE(error);
    ASSERT_TRUE(emojis);
    EXPECT_EQ(emojis->size(), 2);
    EXPECT_EQ(emojis->value(QStringLiteral("blob")).URL(), QUrl(QStringLiteral("https://files.example/blob-2.png")));
    const auto requests = server.requestsTo(QStringLiteral("/api/emojis"));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_TRUE(requests[0].body.isEmpty()); // no token

    server.scriptNextReply(QStringLiteral("/api/emojis"), {200, R"({"something":"else"})"});
    const auto empty = read();
    ASSERT_TRUE(std::get<0>(empty));
    EXPECT_TRUE(std::get<0>(empty)->isEmpty());
    EXPECT_FALSE(std::get<1>(empty));

    server.scriptNextReply(QStringLiteral("/api/emojis"), {200, "[]"});
    const auto array = read();
    EXPECT_FALSE(std::get<0>(array));
    EXPECT_TRUE(std::get<1>(array));
}
