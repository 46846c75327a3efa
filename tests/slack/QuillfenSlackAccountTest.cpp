// Slack accounts: storage in the preferences, the token in the session's real keyring, deletion with
// and without a relay linkage (against the relay contract server), and reconciliation.
#include "QuillfenSlackAccount.h"
#include "AccountKindRegistry.h"
#include "MemoryKeychain.h"
#include "NotificationCenter.h"
#include "QuillfenAppSession.h"
#include "QuillfenServerAPI.h"
#include "QuillfenWireRecords.h"
#include "RelayServer.h"
#include "SlackAccountKind.h"
#include "SlackTestSupport.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QTest>

namespace {

// Checks the account class against what it leaves in storage rather than the object a test holds:
// tests build accounts or write raw preference entries, then read them back as new snapshots
// through allAccounts or accountWithTeamId. The fixture counts accounts-changed notifications and
// connection-hook calls, so tests can also assert how often something is announced. Accounts reach
// their storage, keychain, server and app session through the Stores value given to them. A
// derived fixture points that value at a local relay, where linkage removal finishes
// asynchronously and has to be waited for.
class QuillfenSlackAccountTest : public SlackFixture
{
protected:
    void SetUp() override
    {
        SlackFixture::SetUp();
        // The hook is reached through the class, not an account, so it applies to whichever
        // account triggers it. It captures this fixture, which is why TearDown has to clear it.
        QuillfenSlackAccount::updateConnectionHook() = [this] { ++connectionUpdates; };
        // Counts start at zero in each test because GoogleTest builds a new fixture object per
        // test; the exact-count assertions below rely on that.
        NotificationCenter::defaultCenter().addObserver(&observer,
                                                        QuillfenSlackAccount::accountsChangedNotificationName(),
                                                        [this](const Notification &) { ++notifications; });
    }
    void TearDown() override
    {
        QuillfenSlackAccount::updateConnectionHook() = nullptr;
        // The reconciliation test installs a lambda that holds references to its own locals.
        // Clearing it here also covers the case where a failed ASSERT leaves that test early.
        QuillfenSlackAccount::replaceChannelsHook() = nullptr;
        SlackFixture::TearDown();
    }

    // Reads the raw preference map, keyed by team id, without going through the account class, so
    // tests can see exactly which keys were written.
    QVariantMap stored() { return defaults.dictionaryForKey(QStringLiteral("QuillfenSlackAccount")); }
    QStringList teamIds()
    {
        QStringList ids;
        for (const auto &account : QuillfenSlackAccount::allAccounts(stores()))
            ids.append(account->teamId());
        return ids;
    }

    QObject observer;
    int notifications = 0;
    int connectionUpdates = 0;
};

// Four entries, two of which load: TC lacks a slackUserId and TD is not a map. A missing teamName
// alone does not disqualify an entry, as TA shows.
TEST_F(QuillfenSlackAccountTest, LoadsEntriesByTeamIdAndSkipsMalformedOnes)
{
    defaults.setValue(
        QStringLiteral("QuillfenSlackAccount"),
        QVariantMap{
            {QStringLiteral("TB"),
             QVariantMap{{QStringLiteral("teamId"), QStringLiteral("TB")},
                         {QStringLiteral("teamName"), QStringLiteral("Bee")},
                         {QStringLiteral("slackUserId"), QStringLiteral("U1")},
                         {QStringLiteral("linkageId"), 42},
                         {QStringLiteral("needsAuthentication"), true},
                         {QStringLiteral("channels"), QVariantMap{{QStringLiteral("C1"), QStringLiteral("general")}}}}},
            {QStringLiteral("TA"), QVariantMap{{QStringLiteral("teamId"), QStringLiteral("TA")},
                                               {QStringLiteral("slackUserId"), QStringLiteral("U2")}}},
            {QStringLiteral("TC"), QVariantMap{{QStringLiteral("teamId"), QStringLiteral("TC")},
                                               {QStringLiteral("teamName"), QStringLiteral("No user")}}},
            {QStringLiteral("TD"), QStringLiteral("not an entry")},
        });
    const auto accounts = QuillfenSlackAccount::allAccounts(stores());
    // ASSERT rather than EXPECT, since the indexing below would run past the end of a shorter
    // list.
    ASSERT_EQ(accounts.size(), 2);
    EXPECT_EQ(accounts[0]->teamId(), QStringLiteral("TA"));
    // With no teamName stored, the team id stands in for it.
    EXPECT_EQ(accounts[0]->teamName(), QStringLiteral("TA"));
    // Absent optional values read back as unset, not as 0 or an empty map. Reconciliation depends
    // on this to tell an account without channels from one whose channels were chosen.
    EXPECT_FALSE(accounts[0]->linkageId());
    EXPECT_FALSE(accounts[0]->channels());
    EXPECT_FALSE(accounts[0]->needsAuthentication());
    EXPECT_EQ(accounts[1]->teamName(), QStringLiteral("Bee"));
    EXPECT_EQ(accounts[1]->linkageId(), 42);
    EXPECT_TRUE(accounts[1]->needsAuthentication());
    EXPECT_EQ(accounts[1]->sortedChannelNames(), QStringList{QStringLiteral("general")});
    EXPECT_EQ(QuillfenSlackAccount::accountWithTeamId(QStringLiteral("TB"), stores())->slackUserId(),
              QStringLiteral("U1"));
    // Looking up by id applies the same validity rule as listing: the TC entry exists in the
    // preferences but yields no account.
    EXPECT_FALSE(QuillfenSlackAccount::accountWithTeamId(QStringLiteral("TC"), stores()));
}

TEST_F(QuillfenSlackAccountTest, SavingTwiceKeepsOneEntryWithOnlyThePresentKeys)
{
    QuillfenSlackAccount acme(QStringLiteral("T1"), QStringLiteral("Acme"), std::nullopt, QStringLiteral("U1"),
                              std::nullopt, stores());
    acme.save();
    acme.setTeamName(QStringLiteral("Acme Inc"));
    // The second save goes under the same key, T1, so it replaces the entry instead of adding
    // another.
    acme.save();
    EXPECT_EQ(stored().size(), 1);
    const QVariantMap entry = stored().value(QStringLiteral("T1")).toMap();
    // Comparing the whole map proves absence too: the unset optionals and a needsAuthentication of
    // false leave no key behind.
    EXPECT_EQ(entry, (QVariantMap{{QStringLiteral("teamId"), QStringLiteral("T1")},
                                  {QStringLiteral("teamName"), QStringLiteral("Acme Inc")},
                                  {QStringLiteral("slackUserId"), QStringLiteral("U1")}}));

    acme.setNeedsAuthentication(true);
    acme.setLinkageId(7);
    acme.setChannels(QMap<QString, QString>{{QStringLiteral("C1"), QStringLiteral("general")}});
    acme.save();
    const QVariantMap full = stored().value(QStringLiteral("T1")).toMap();
    EXPECT_EQ(full.value(QStringLiteral("needsAuthentication")), QVariant(true));
    EXPECT_EQ(full.value(QStringLiteral("linkageId")).toLongLong(), 7);
    // A snapshot loaded from the preferences must give back the same id-to-name map, so this
    // covers both writing and parsing of the channels.
    EXPECT_EQ(QuillfenSlackAccount::allAccounts(stores()).value(0)->channels(), acme.channels());
    EXPECT_EQ(notifications, 0); // saving announces nothing
}

TEST_F(QuillfenSlackAccountTest, NamesAndIdentity)
{
    QuillfenSlackAccount acme(QStringLiteral("T1"), QStringLiteral("Acme"), QStringLiteral("acme.slack.com"),
                              QStringLiteral("U1"), QStringLiteral("ann"), stores());
    EXPECT_EQ(acme.identifier(), QStringLiteral("quillfen-slack:T1"));
    EXPECT_EQ(acme.displayName(), QStringLiteral("(Slack) Acme"));
    EXPECT_EQ(acme.shortDisplayName(), QStringLiteral("Acme"));
    EXPECT_EQ(acme.kind(), QStringLiteral("QuillfenSlackAccount"));
    EXPECT_FALSE(acme.serviceImage().isNull());
    // The names are chosen so that id order and plain string order are both wrong: either would
    // put team10 before team9. The expected result compares the digits as numbers, 9 before 10.
    acme.setChannels(QMap<QString, QString>{{QStringLiteral("C1"), QStringLiteral("team10")},
                                            {QStringLiteral("C2"), QStringLiteral("team9")},
                                            {QStringLiteral("C3"), QStringLiteral("alpha")}});
    EXPECT_EQ(acme.sortedChannelNames(),
              (QStringList{QStringLiteral("alpha"), QStringLiteral("team9"), QStringLiteral("team10")}));
    EXPECT_EQ(acme.subscribedChannelIds(),
              (QSet<QString>{QStringLiteral("C1"), QStringLiteral("C2"), QStringLiteral("C3")}));
}

TEST_F(QuillfenSlackAccountTest, TokenLivesInTheKeyringOnly)
{
    const auto acme = account();
    EXPECT_EQ(acme->accessToken(), token);
    // Looks the item up directly, so the server and account name used here are a storage contract:
    // a change to either would leave existing tokens unfound.
    const auto found = Keychain::system().findOne(
        {.server = relayHost, .account = QStringLiteral("slack-access-token|T1"), .type = KeychainItemType::Token});
    ASSERT_EQ(found.status, KeychainStatus::Success);
    EXPECT_EQ(found.item->secret, token);
    // Flushes pending preferences to disk first; otherwise the token could be missing from the
    // file merely because nothing had been written yet.
    ASSERT_TRUE(defaults.synchronize());
    QFile file(defaults.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains(token.toUtf8()));
    // Another snapshot of the account reads the same item.
    EXPECT_EQ(QuillfenSlackAccount::accountWithTeamId(QStringLiteral("T1"), stores())->accessToken(), token);
    // Setting no token clears the stored one, and the next read returns an empty optional.
    acme->setAccessToken(std::nullopt);
    EXPECT_FALSE(acme->accessToken());
}

TEST_F(QuillfenSlackAccountTest, DeletingTheLastUnlinkedAccountEndsTheAppSession)
{
    QuillfenAppSession session(QuillfenServerEnvironment(QuillfenServerEnvironment::production, &defaults),
                               QuillfenKeychain(&Keychain::system()));
    session.setToken(QStringLiteral("app-session-1"));
    // Deletion finds the session through the account's stores, so both accounts have to be built
    // with this copy.
    auto withSession = stores();
    withSession.appSession = &session;
    auto first = std::make_shared<QuillfenSlackAccount>(QStringLiteral("T1"), QStringLiteral("One"), std::nullopt,
                                                        QStringLiteral("U1"), std::nullopt, withSession);
    auto second = std::make_shared<QuillfenSlackAccount>(QStringLiteral("T2"), QStringLiteral("Two"), std::nullopt,
                                                         QStringLiteral("U2"), std::nullopt, withSession);
    for (const auto &a : {first, second}) {
        a->setAccessToken(token);
        a->save();
        cache.storeChannels({}, a->teamId());
    }

    // T2 still remains, so the session token stays and no connection update is made; only T1's
    // entry, token and cache file go.
    first->deleteAccount();
    EXPECT_EQ(teamIds(), QStringList{QStringLiteral("T2")});
    EXPECT_FALSE(first->accessToken());
    EXPECT_FALSE(QFile::exists(cacheFile(QStringLiteral("T1"))));
    EXPECT_TRUE(session.hasToken());
    EXPECT_EQ(connectionUpdates, 0);

    // These accounts have no linkage, so the session has ended by the time deleteAccount returns
    // and no wait is needed.
    second->deleteAccount();
    EXPECT_TRUE(teamIds().isEmpty());
    EXPECT_FALSE(session.hasToken());
    EXPECT_EQ(connectionUpdates, 1);
    // Only a lower bound, so the test does not fix how many announcements two deletions make.
    EXPECT_GE(notifications, 1);
}

// Adds a running relay with one session holding two linkages, and a client whose session carries
// that same token. Accounts made by linked() therefore match linkages the relay really has.
class SlackAccountRelayTest : public QuillfenSlackAccountTest
{
protected:
    void SetUp() override
    {
        QuillfenSlackAccountTest::SetUp();
        ASSERT_TRUE(relay.listen());
        // The environment member was constructed before SetUp runs and holds a pointer to these
        // preferences, so the address can still be redirected to the relay here. It is read only
        // after listen() has succeeded.
        defaults.setValue(QString::fromLatin1(QuillfenServerEnvironment::serverURLKey), relay.baseUrl());
        RelayStore::Session &relaySession = *relay.store().createSession();
        // The client has to present the token the relay issued, or its requests would not belong
        // to the session that owns the linkages.
        session.setToken(relaySession.token);
        for (const char *team : {"T1", "T2"}) {
            RelayStore::Linkage linkage;
            linkage.teamId = QString::fromLatin1(team);
            linkage.teamName = QStringLiteral("Team");
            linkage.slackUserId = QStringLiteral("U0ME");
            // Appended in team order, so index 0 is T1's linkage and index 1 is T2's; linked()
            // relies on this.
            linkageIds.append(relay.store().addLinkage(relaySession.key, linkage)->id);
        }
    }
    void TearDown() override
    {
        // Stops the API while the hooks and preferences of the base fixtures are still in place.
        api_.stop();
        QuillfenSlackAccountTest::TearDown();
    }
    QuillfenSlackAccount::Stores relayStores()
    {
        auto s = stores();
        // The same in-memory keychain backs the session member, so account tokens and the session
        // token share one store and the system keyring stays out of these tests.
        s.keychain = &memory;
        s.serverAPI = &api_;
        s.appSession = &session;
        return s;
    }
    // Takes a zero-based index: linked(0) builds T1 with linkageIds[0], linked(1) builds T2 with
    // linkageIds[1]. The account is saved before it is returned, so it counts as a remaining
    // account when another is deleted.
    std::shared_ptr<QuillfenSlackAccount> linked(int index)
    {
        auto a =
            std::make_shared<QuillfenSlackAccount>(QStringLiteral("T%1").arg(index + 1), QStringLiteral("Team"),
                                                   std::nullopt, QStringLiteral("U0ME"), std::nullopt, relayStores());
        a->setLinkageId(linkageIds.value(index));
        a->setAccessToken(token);
        a->save();
        return a;
    }

    RelayServer relay;
    MemoryKeychain memory;
    // Declaration order matters from here: the session is built from the environment and the
    // keychain, and the API from the environment and the session. Members are constructed in this
    // order and destroyed in reverse.
    QuillfenServerEnvironment environment{QuillfenServerEnvironment::production, &defaults};
    QuillfenAppSession session{environment, QuillfenKeychain(&memory)};
    QuillfenServerAPI api_{environment, session};
    QList<qint64> linkageIds;
};

TEST_F(SlackAccountRelayTest, DeletingLinkedAccountsDropsTheLinkagesAndTheSessionWithTheLast)
{
    const auto first = linked(0);
    const auto second = linked(1);
    first->deleteAccount();
    // Gone locally at once, on the server once it has answered.
    EXPECT_EQ(teamIds(), QStringList{QStringLiteral("T2")});
    // qWaitFor keeps the event loop running, which lets the request and its reply proceed, and
    // gives up after 20 seconds.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // value(0) yields a null pointer when the relay has no session, hence the check before
            // it is used.
            auto *s = relay.store().sessions().value(0);
            return s != nullptr && s->linkages.size() == 1;
        },
        20000));
    EXPECT_TRUE(session.hasToken());

    second->deleteAccount();
    // The server ended the app session with its last linkage.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session.hasToken(); }, 20000));
    // One update across both deletions: removing the first account causes none.
    EXPECT_EQ(connectionUpdates, 1);
}

TEST_F(SlackAccountRelayTest, AFailedLinkageRemovalStillEndsTheSessionWhenNoAccountIsLeft)
{
    const auto only = linked(0);
    // The relay answers the removal of exactly this linkage with a 500, so the end of the session
    // cannot come from a successful removal on the server.
    relay.fault(QStringLiteral("/api/slack/linkages/%1").arg(linkageIds[0]), 500, R"({"error":"boom"})");
    only->deleteAccount();
    EXPECT_TRUE(teamIds().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session.hasToken(); }, 20000));
    EXPECT_EQ(connectionUpdates, 1);
}

TEST_F(QuillfenSlackAccountTest, ReconciliationReportsALostLinkOnceAndKeepsChosenChannels)
{
    auto kept = std::make_shared<QuillfenSlackAccount>(QStringLiteral("T1"), QStringLiteral("Old name"), std::nullopt,
                                                       QStringLiteral("U1"), std::nullopt, stores());
    // C9 is not among the memberships reported below, so if reconciliation overwrote chosen
    // channels, the loss would show.
    kept->setChannels(QMap<QString, QString>{{QStringLiteral("C9"), QStringLiteral("mine")}});
    kept->save();
    auto seeded = std::make_shared<QuillfenSlackAccount>(QStringLiteral("T2"), QStringLiteral("Two"), std::nullopt,
                                                         QStringLiteral("U2"), std::nullopt, stores());
    // Starts out flagged and without channels, so one pass has to both clear the flag and fill the
    // channels in.
    seeded->setNeedsAuthentication(true);
    seeded->save();
    auto lost = std::make_shared<QuillfenSlackAccount>(QStringLiteral("T3"), QStringLiteral("Three"), std::nullopt,
                                                       QStringLiteral("U3"), std::nullopt, stores());
    // Linkage 3 does not appear in the overview, which makes T3 the account whose link was lost.
    lost->setLinkageId(3);
    lost->save();

    QuillfenSessionOverview overview;
    QuillfenSessionOverview::SlackLinkage one;
    one.id = 11;
    one.slackUserId = QStringLiteral("U1");
    one.displayName = QStringLiteral("ann");
    one.workspace = {QStringLiteral("T1"), QStringLiteral("New name")};
    one.memberships = {{QStringLiteral("C1"), QStringLiteral("general"), QStringLiteral("x")}};
    QuillfenSessionOverview::SlackLinkage two;
    two.id = 12;
    two.slackUserId = QStringLiteral("U2");
    // An empty workspace name must not overwrite the stored one; T2 is still called "Two"
    // afterwards.
    two.workspace = {QStringLiteral("T2"), QStringLiteral("")};
    two.memberships = {{QStringLiteral("C1"), QStringLiteral("general"), QStringLiteral("x")},
                       {QStringLiteral("C2"), QString(), QStringLiteral("y")}};
    overview.slack.linkages = {one, two};

    QList<std::pair<QString, QMap<QString, QString>>> replaced;
    // With a hook installed, new channels are handed to it, so it has to set them on the account
    // itself as well as record the call.
    QuillfenSlackAccount::replaceChannelsHook() = [&](QuillfenSlackAccount &account,
                                                      const QMap<QString, QString> &channels) {
        replaced.append({account.teamId(), channels});
        account.setChannels(channels);
    };

    const auto firstLost = QuillfenSlackAccount::applySessionOverview(overview, stores());
    ASSERT_EQ(firstLost.size(), 1);
    EXPECT_EQ(firstLost[0]->teamId(), QStringLiteral("T3"));
    // The same overview again reports nothing, because the first pass already left T3 marked as
    // needing authentication.
    EXPECT_TRUE(QuillfenSlackAccount::applySessionOverview(overview, stores()).isEmpty());
    // Two in total over the two passes, although the first changed several accounts.
    EXPECT_EQ(notifications, 2);

    const auto t1 = QuillfenSlackAccount::accountWithTeamId(QStringLiteral("T1"), stores());
    EXPECT_EQ(t1->linkageId(), 11);
    EXPECT_EQ(t1->teamName(), QStringLiteral("New name"));
    EXPECT_EQ(t1->slackUserName(), QStringLiteral("ann"));
    EXPECT_EQ(t1->channels(), (QMap<QString, QString>{{QStringLiteral("C9"), QStringLiteral("mine")}}));
    const auto t2 = QuillfenSlackAccount::accountWithTeamId(QStringLiteral("T2"), stores());
    EXPECT_FALSE(t2->needsAuthentication());
    EXPECT_EQ(t2->teamName(), QStringLiteral("Two"));
    EXPECT_EQ(t2->channels(), (QMap<QString, QString>{{QStringLiteral("C1"), QStringLiteral("general")},
                                                      {QStringLiteral("C2"), QStringLiteral("C2")}}));
    ASSERT_EQ(replaced.size(), 1); // only the account that had none, and only the first time
    EXPECT_EQ(replaced[0].first, QStringLiteral("T2"));
    EXPECT_TRUE(QuillfenSlackAccount::accountWithTeamId(QStringLiteral("T3"), stores())->needsAuthentication());
}

TEST_F(QuillfenSlackAccountTest, MarkAllNeedAuthenticationAnnouncesOnce)
{
    // The returned objects are not needed; what matters is the entries they leave in the
    // preferences, which the call below loads itself.
    account(QStringLiteral("T1"));
    account(QStringLiteral("T2"));
    QuillfenSlackAccount::markAllNeedAuthentication(stores());
    for (const auto &a : QuillfenSlackAccount::allAccounts(stores()))
        EXPECT_TRUE(a->needsAuthentication());
    // One announcement for the whole batch, not one per account. Creating the accounts added none,
    // since saving is silent.
    EXPECT_EQ(notifications, 1);
}

TEST_F(QuillfenSlackAccountTest, KindListsTheAccountsAndOpensNoStream)
{
    AccountKindRegistry registry;
    SlackAccountKind::registerKind(registry, 3, stores());
    const AccountKind *kind = registry.kind(QStringLiteral("QuillfenSlackAccount"));
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(kind->order, 3);
    EXPECT_FALSE(kind->openStream);
    // Created after registration and still listed below, so the kind reads the stored accounts
    // when asked instead of capturing a list when registered.
    account(QStringLiteral("T1"));
    const auto accounts = kind->allAccounts();
    ASSERT_EQ(accounts.size(), 1);
    EXPECT_EQ(accounts[0]->identifier(), QStringLiteral("quillfen-slack:T1"));
}

} // namespace
