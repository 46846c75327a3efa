/*
 * Checks how Mastodon accounts are stored and loaded. An account is spread over two places: its
 * settings sit in the preferences, nested by server and then account id, while its tokens and the
 * server's app registration sit in the keyring. Loading needs the entry, the access token and the
 * registration together, so the tests remove or refuse one of them and see what survives. Others
 * save from two threads and count the keyring queries behind a cache. The remaining tests cover
 * the names of the stream sources and the registration of the account kind.
 */
#include "LXMastodonAccount.h"
#include "AccountKindRegistry.h"
#include "CachedKeychain.h"
#include "Keychain.h"
#include "LXMastodonApp.h"
#include "LXMastodonClient.h"
#include "LXMastodonOAuthResult.h"
#include "ManualClock.h"
#include "MastodonAccountKind.h"
#include "RecordingKeychain.h"
#include "SecretServiceKeychain.h"
#include "UserDefaults.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

// Accounts on two made-up servers, kept in the real keyring and a preferences file of their own.
class LXMastodonAccountTest : public ::testing::Test
{
protected:
    // Accounts get their app from the keyring, so both servers need a stored registration before a
    // test can make or load one.
    void SetUp() override
    {
        for (const QString &host : {hostA, hostB}) {
            LXMastodonApp(host, QStringLiteral("client-") + host, QStringLiteral("app-secret")).save(keychain);
        }
    }
    void TearDown() override
    {
        for (const QString &host : {hostA, hostB}) {
            // With account and type left open, the query matches by server alone and covers tokens
            // and registration alike.
            keychain.remove({.server = host, .account = {}, .type = {}});
        }
    }

    // Builds an account without saving it. The profile address and handle depend on the id and not
    // on the host, so accounts with the same id on both servers differ in their server and tokens.
    std::shared_ptr<LXMastodonAccount> newAccount(const QString &host, const QString &id,
                                                  const LXMastodonOAuthResult &result)
    {
        return std::make_shared<LXMastodonAccount>(LXMastodonApp::appWithHostname(host, keychain), id,
                                                   QStringLiteral("https://social.example/@u") + id,
                                                   QStringLiteral("@u%1@social.example").arg(id), result, stores());
    }
    // Holds plain pointers to members of the fixture, which outlive the accounts made inside a
    // test.
    LXMastodonAccount::Stores stores() { return {.keychain = &keychain, .defaults = &defaults, .clock = &clock}; }
    // Returns the raw bytes on disk, or nothing if the file cannot be opened. A caller that looks
    // for missing text must first check that the result is not empty.
    QByteArray defaultsFile() const
    {
        QFile file(defaults.filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A new tag for each test keeps its keyring items apart from those of other runs. It has to be
    // declared before the hosts, which are built from it.
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString hostA = QStringLiteral("https://a-%1.example").arg(tag);
    const QString hostB = QStringLiteral("https://b-%1.example").arg(tag);
    Keychain &keychain = Keychain::system();
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    ManualClock clock;
};

TEST_F(LXMastodonAccountTest, SavedAccountsLoadBackWithTokensOnlyInTheKeyring)
{
    // The lifetime of 300 seconds becomes a fixed expiry time. The manual clock does not move
    // here, so the check below can ask for exactly 300 seconds from now.
    const auto a = newAccount(hostA, QStringLiteral("1"),
                              LXMastodonOAuthResult(QStringLiteral("tokA-secret"), QStringLiteral("refA-secret"), 300));
    // Sources are numbers in memory but names in the file: 7 is stored as "list" and comes back as
    // 7.
    a->setSource(7);
    a->setSourceListId(QStringLiteral("55"));
    a->setSourceListName(QStringLiteral("Friends"));
    a->setSoftware(2);
    a->save();
    // Same account id on another server: another account.
    const auto b = newAccount(hostB, QStringLiteral("1"),
                              LXMastodonOAuthResult(QStringLiteral("tokB-secret"), std::nullopt, std::nullopt));
    b->save();
    EXPECT_NE(a->identifier(), b->identifier());
    EXPECT_EQ(a->identifier(), hostA + QStringLiteral(":1"));
    EXPECT_EQ(a->kind(), QStringLiteral("LXMastodonAccount"));

    const QByteArray file = defaultsFile();
    ASSERT_FALSE(file.isEmpty());
    for (const char *secret : {"tokA-secret", "refA-secret", "tokB-secret", "app-secret"}) {
        EXPECT_FALSE(file.contains(secret)) << secret;
    }
    // Walks down the nesting: first the server's address, then the account id, then the settings
    // of that account.
    const QVariantMap entry = defaults.dictionaryForKey(QStringLiteral("LXMastodonAccount"))
                                  .value(hostA)
                                  .toMap()
                                  .value(QStringLiteral("1"))
                                  .toMap();
    EXPECT_EQ(entry.value(QStringLiteral("source")).toString(), QStringLiteral("list"));
    EXPECT_EQ(entry.value(QStringLiteral("host")).toString(), hostA);
    EXPECT_EQ(entry.value(QStringLiteral("listName")).toString(), QStringLiteral("Friends"));

    const QList<std::shared_ptr<LXMastodonAccount>> all = LXMastodonAccount::allAccounts(stores());
    ASSERT_EQ(all.size(), 2);
    // Picks the two apart by host, so the test does not depend on the order in which allAccounts
    // returns them.
    const auto loadedA = all[0]->app()->hostName() == hostA ? all[0] : all[1];
    const auto loadedB = loadedA == all[0] ? all[1] : all[0];
    EXPECT_EQ(loadedA->accessToken(), QStringLiteral("tokA-secret"));
    EXPECT_EQ(loadedA->refreshToken(), QStringLiteral("refA-secret"));
    EXPECT_EQ(loadedA->expires(), clock.currentDateTime().addSecs(300));
    EXPECT_EQ(loadedA->source(), 7u);
    EXPECT_EQ(loadedA->sourceListId(), QStringLiteral("55"));
    EXPECT_EQ(loadedA->software(), 2u);
    EXPECT_EQ(loadedA->displayNameForStreamSource(), QStringLiteral("List: Friends"));
    EXPECT_EQ(loadedB->accessToken(), QStringLiteral("tokB-secret"));
    EXPECT_FALSE(loadedB->refreshToken());
    // Without a lifetime in the result the token gets the far future expiry.
    EXPECT_EQ(loadedB->expires(), LXMastodonAccount::farFutureExpiry());
    // No source was set on this account, so it has the default, 5, which is "user".
    EXPECT_EQ(loadedB->source(), 5u);
}

TEST_F(LXMastodonAccountTest, RenewWithoutRefreshTokenKeepsTheOlderOne)
{
    const auto a =
        newAccount(hostA, QStringLiteral("9"), LXMastodonOAuthResult(QStringLiteral("t1"), QStringLiteral("r1"), 60));
    a->save();
    // renew() also saves: the load below finds "t2" without a call to save() here.
    a->renew(LXMastodonOAuthResult(QStringLiteral("t2"), std::nullopt, std::nullopt));
    EXPECT_EQ(a->refreshToken(), QStringLiteral("r1"));
    // The refresh token is kept when the result has none, but the expiry is not: the earlier 60
    // seconds give way to the far future.
    EXPECT_EQ(a->expires(), LXMastodonAccount::farFutureExpiry());
    const auto loaded = LXMastodonAccount::accountWithApp(a->app(), QStringLiteral("9"), stores());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->accessToken(), QStringLiteral("t2"));
    EXPECT_EQ(loaded->refreshToken(), QStringLiteral("r1"));
}

TEST_F(LXMastodonAccountTest, AccountsThatCannotLoadAreSkippedAndLeftInStorage)
{
    const auto a = newAccount(hostA, QStringLiteral("1"), LXMastodonOAuthResult(QStringLiteral("t"), {}, {}));
    a->save();
    const auto b = newAccount(hostB, QStringLiteral("2"), LXMastodonOAuthResult(QStringLiteral("t"), {}, {}));
    b->save();
    // The access token removed by hand.
    keychain.remove({.server = hostB, .account = QStringLiteral("2"), .type = {}});
    // The second account still has its entry and registration, but without an access token it is
    // left out and does not stop the first from loading.
    const auto all = LXMastodonAccount::allAccounts(stores());
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all[0]->identifier(), a->identifier());
    // Skipping must not clean up. With the entry kept, the account can load again once its token
    // is back.
    EXPECT_TRUE(defaults.dictionaryForKey(QStringLiteral("LXMastodonAccount"))
                    .value(hostB)
                    .toMap()
                    .contains(QStringLiteral("2")));
    // The registration gone: not loaded either.
    keychain.remove({.server = hostA, .account = {}, .type = KeychainItemType::AppRegistration});
    // The first account still has its token here, so the missing registration alone keeps it out.
    EXPECT_TRUE(LXMastodonAccount::allAccounts(stores()).isEmpty());
}

TEST_F(LXMastodonAccountTest, DeletingTheLastAccountLeavesAnEmptyServerEntryAndTheRegistration)
{
    const auto a =
        newAccount(hostA, QStringLiteral("1"), LXMastodonOAuthResult(QStringLiteral("t"), QStringLiteral("r"), {}));
    a->save();
    a->deleteAccount();
    const QVariantMap servers = defaults.dictionaryForKey(QStringLiteral("LXMastodonAccount"));
    // The server's key stays with an empty map under it, so code that reads the preferences must
    // cope with a server that has no accounts.
    ASSERT_TRUE(servers.contains(hostA));
    EXPECT_TRUE(servers.value(hostA).toMap().isEmpty());
    // The refresh token is an item of its own, stored under the account id with "|refresh-token"
    // added, so deleting has to remove two items.
    for (const QString &account : {QStringLiteral("1"), QStringLiteral("1|refresh-token")}) {
        EXPECT_FALSE(keychain.findOne({.server = hostA, .account = account, .type = KeychainItemType::Token}).item)
            << account.toStdString();
    }
    // The registration belongs to the server and not to one account, so it outlives the last of
    // them.
    EXPECT_TRUE(LXMastodonApp::appWithHostname(hostA, keychain));
    EXPECT_TRUE(LXMastodonAccount::allAccounts(stores()).isEmpty());
}

TEST_F(LXMastodonAccountTest, AFailedTokenWriteKeepsThePreviousTokenAndTheAccountListed)
{
    // Passes calls on to the real keyring until adds are set to fail. The app is still read from
    // the real one, so the failure hits this account's tokens alone.
    RecordingKeychain failing(keychain);
    LXMastodonAccount::Stores failingStores = stores();
    failingStores.keychain = &failing;
    const auto a = std::make_shared<LXMastodonAccount>(
        LXMastodonApp::appWithHostname(hostA, keychain), QStringLiteral("1"),
        QStringLiteral("https://social.example/@u1"), QStringLiteral("@u1@social.example"),
        LXMastodonOAuthResult(QStringLiteral("t1"), QStringLiteral("r1"), 60), failingStores);
    // This save still succeeds and puts "t1" and "r1" into the real keyring.
    a->save();

    // The keyring refuses the refreshed tokens (locked, full, gone).
    failing.setFailAdds(true);
    a->renew(LXMastodonOAuthResult(QStringLiteral("t2"), QStringLiteral("r2"), 60));

    // Loads through the real keyring to see what is stored, whatever the account object holds in
    // memory. Removing the old token before adding the new one would leave nothing to load.
    const auto loaded = LXMastodonAccount::accountWithApp(a->app(), QStringLiteral("1"), stores());
    ASSERT_TRUE(loaded) << "the account vanished with its token";
    EXPECT_EQ(loaded->accessToken(), QStringLiteral("t1"));
    EXPECT_EQ(loaded->refreshToken(), QStringLiteral("r1"));
}

TEST_F(LXMastodonAccountTest, SavesFromTwoThreadsKeepEveryAccount)
{
    // A token refresh saves on the client's queue while the preferences window saves on the main thread.
    constexpr int perThread = 15;
    // The prefix keeps the ids of the two threads apart, so no save replaces another one's entry.
    const auto saveAccounts = [this](const QString &prefix) {
        for (int i = 0; i < perThread; ++i) {
            newAccount(hostA, prefix + QString::number(i), LXMastodonOAuthResult(QStringLiteral("t"), {}, {}))->save();
        }
    };
    QThread *client = QThread::create(saveAccounts, QStringLiteral("queue-"));
    client->start();
    saveAccounts(QStringLiteral("main-"));
    // The thread uses the fixture's members and has to be finished before it is deleted and the
    // results are read.
    ASSERT_TRUE(client->wait(60000));
    delete client;

    const QVariantMap entries = defaults.dictionaryForKey(QStringLiteral("LXMastodonAccount")).value(hostA).toMap();
    // 2 times 15 gives 30 entries. Each save adds to the same map under one server, so if two
    // saves read the old map at once and both wrote it back, an account would be lost.
    EXPECT_EQ(entries.size(), 2 * perThread);
    // Reads the file afresh: what is on disk must match what is in memory, whichever thread wrote
    // last.
    EXPECT_EQ(
        UserDefaults(defaults.filePath()).dictionaryForKey(QStringLiteral("LXMastodonAccount")).value(hostA).toMap(),
        entries);
}

TEST_F(LXMastodonAccountTest, ReloadsAskTheKeyringOnceAndNeverOnTheCallersThread)
{
    // These writes are still on their way through the shared cache, while the test below asks the
    // secret service directly. The cast throws if the system keychain is of another type.
    dynamic_cast<CachedKeychain &>(keychain).waitForPendingWrites(); // the registrations of SetUp
    SecretServiceKeychain secretService;
    // The recorder sits between the new cache and the secret service, so it sees just the calls
    // that the cache could not answer itself.
    RecordingKeychain recorder(secretService);
    CachedKeychain cache(recorder);
    LXMastodonAccount::Stores cached = stores();
    cached.keychain = &cache;
    // A temporary that is gone after the save, so the reloads below build their accounts from
    // storage.
    LXMastodonAccount(LXMastodonApp::appWithHostname(hostA, keychain), QStringLiteral("1"),
                      QStringLiteral("https://social.example/@u1"), QStringLiteral("@u1@social.example"),
                      LXMastodonOAuthResult(QStringLiteral("t1"), QStringLiteral("r1"), 60), cached)
        .save();

    // What the account list does after every change in the preferences window.
    for (int reload = 0; reload < 3; ++reload) {
        const QList<std::shared_ptr<LXMastodonAccount>> all = LXMastodonAccount::allAccounts(cached);
        ASSERT_EQ(all.size(), 1);
        EXPECT_EQ(all[0]->accessToken(), QStringLiteral("t1"));
        EXPECT_EQ(all[0]->refreshToken(), QStringLiteral("r1"));
    }
    // value(0) gives a null pointer for an empty list, where an index would be out of range, so
    // the check below can fail cleanly.
    const auto listed = LXMastodonAccount::allAccounts(cached).value(0);
    ASSERT_TRUE(listed);
    listed->save();
    listed->deleteAccount();
    // The cache writes on another thread. Without this wait the list of calls might be incomplete
    // and the deletion not yet done.
    cache.waitForPendingWrites();

    QSet<QString> asked;
    for (const RecordingKeychain::Call &call : recorder.calls()) {
        // A keyring call can block, so none may run on the caller's thread, whether it reads,
        // writes or removes.
        EXPECT_NE(call.thread, QThread::currentThread()) << call.operation.toStdString();
        if (call.operation == QLatin1String("findOne")) {
            // Server, account and type together identify a question; parts left open count as
            // empty or 0. Asking the same thing twice means that the cache did not remember the
            // answer.
            const QString query = call.attributes.server.value_or(QString()) + QLatin1Char(' ') +
                                  call.attributes.account.value_or(QString()) + QLatin1Char(' ') +
                                  QString::number(call.attributes.type.value_or(0));
            EXPECT_FALSE(asked.contains(query)) << "asked again: " << query.toStdString();
            asked.insert(query);
        }
    }
    // Asks the service itself, past both the cache and the recorder, to see that the deletion
    // really got there.
    EXPECT_FALSE(
        secretService.findOne({.server = hostA, .account = QStringLiteral("1"), .type = KeychainItemType::Token}).item);
}

TEST(LXMastodonAccountSourceTest, StreamNamesMapBothWays)
{
    // The position in this list is the source's number, so the order must not change: "public" is
    // 0, "user" is 5, "direct" is 8.
    const QStringList names{QStringLiteral("public"),
                            QStringLiteral("public:local"),
                            QStringLiteral("public:remote"),
                            QStringLiteral("hashtag"),
                            QStringLiteral("hashtag:local"),
                            QStringLiteral("user"),
                            QStringLiteral("user:notification"),
                            QStringLiteral("list"),
                            QStringLiteral("direct")};
    for (unsigned source = 0; source < 9; ++source) {
        EXPECT_EQ(LXMastodonAccount::stringRepresentationForStreamSource(source), names[static_cast<int>(source)]);
        EXPECT_EQ(LXMastodonAccount::sourceWithStringRepresentation(names[static_cast<int>(source)]), source);
    }
    // 9 is the first number past the end and has no name.
    EXPECT_FALSE(LXMastodonAccount::stringRepresentationForStreamSource(9));
    // Names are matched by exact case, so "Public" is unknown. Unknown and null names both fall
    // back to 5, "user".
    EXPECT_EQ(LXMastodonAccount::sourceWithStringRepresentation(QStringLiteral("Public")), 5u);
    EXPECT_EQ(LXMastodonAccount::sourceWithStringRepresentation(QString()), 5u);
}

TEST(LXMastodonAccountSourceTest, SourceDisplayNames)
{
    ManualClock clock;
    const auto app = std::make_shared<LXMastodonApp>(QStringLiteral("https://x.example"), QString(), QString());
    // This account is neither saved nor loaded, so it does without a keychain and preferences.
    LXMastodonAccount account(app, QStringLiteral("1"), QString(), QString(), LXMastodonOAuthResult(),
                              {.keychain = nullptr, .defaults = nullptr, .clock = &clock});
    // A missing hashtag leaves the label with nothing after it. The hashtag "%1" must come out
    // unchanged, which would go wrong if it were itself taken as a place to fill in. Source 9 has
    // no name at all.
    const struct
    {
        unsigned source;
        QString hashtag;
        std::optional<QString> name;
    } cases[] = {
        {0, {}, QStringLiteral("Public")},
        {3, {}, QStringLiteral("Hashtag: ")},
        {3, QStringLiteral("cats"), QStringLiteral("Hashtag: cats")},
        {4, QStringLiteral("%1"), QStringLiteral("Hashtag Local: %1")},
        {6, {}, QStringLiteral("User Notification")},
        {8, {}, QStringLiteral("Direct")},
        {9, {}, std::nullopt},
    };
    for (const auto &c : cases) {
        account.setSource(c.source);
        account.setSourceHashtag(c.hashtag);
        EXPECT_EQ(account.displayNameForStreamSource(), c.name) << c.source;
    }
}

TEST_F(LXMastodonAccountTest, KindIsRegisteredAtItsOrderAndListsTheSavedAccounts)
{
    newAccount(hostA, QStringLiteral("1"), LXMastodonOAuthResult(QStringLiteral("t"), {}, {}))->save();
    LXMastodonClient client(keychain, defaults, clock, QStringLiteral("https://quillfen.test/"));
    // A registry of the test's own, so the kind is not left behind in the shared one.
    AccountKindRegistry registry;
    MastodonAccountKind::registerKind(registry, client, 7);
    const AccountKind *kind = registry.kind(QStringLiteral("LXMastodonAccount"));
    ASSERT_TRUE(kind);
    // The order is the number passed to registerKind.
    EXPECT_EQ(kind->order, 7);
    EXPECT_EQ(kind->wiring.connectedNotice, StreamNotice::Connecting);
    EXPECT_TRUE(kind->wiring.isAuthenticationFailure);
    ASSERT_TRUE(kind->openStream);
    // The kind lists accounts through the client, which was given the fixture's keychain and
    // preferences and so finds the account saved above.
    const QList<std::shared_ptr<Account>> accounts = kind->allAccounts();
    ASSERT_EQ(accounts.size(), 1);
    EXPECT_EQ(accounts[0]->identifier(), hostA + QStringLiteral(":1"));
}

} // namespace
