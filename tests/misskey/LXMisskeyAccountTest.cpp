/*
 * Checks what a Misskey account leaves in storage and what comes back from it: the token goes to
 * the keyring, the rest to a preferences file under "LXMisskeyAccount", nested by server and then
 * by account id. Most tests create an account through the fixture, save it and load it again with
 * allAccounts or accountWithHostName. They also go around the account, straight to
 * Keychain::system() and the preferences dictionary, to inspect the stored data or to damage it
 * before a load. Stream sources are covered both inside a stored account and by themselves.
 */
#include "LXMisskeyAccount.h"
#include "AccountKindRegistry.h"
#include "Keychain.h"
#include "LXMisskeyClient.h"
#include "LXMisskeyStreamSource.h"
#include "ManualClock.h"
#include "MisskeyAccountKind.h"
#include "RecordingKeychain.h"
#include "UserDefaults.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

// Fills in the id and the name together, since both are written to storage and the name also
// counts in equality.
LXMisskeyStreamSource antenna(const QString &id, const QString &name)
{
    LXMisskeyStreamSource source(LXMisskeyStreamSource::Antenna);
    source.setAntennaId(id);
    source.setAntennaName(name);
    return source;
}

// Accounts on two made-up servers, kept in the real keyring (through a recorder) and a preferences
// file of their own.
class LXMisskeyAccountTest : public ::testing::Test
{
protected:
    // The real keyring outlives the test, so items left there must be removed by hand. The removal
    // names only the server, in order to reach items under any account and type, such as the
    // "other" item the deletion test leaves behind.
    void TearDown() override
    {
        for (const QString &host : {hostA, hostB}) {
            Keychain::system().remove({.server = host, .account = {}, .type = {}});
        }
    }

    // Accounts are later saved and deleted without being handed the stores again, so they depend
    // on these pointers and must not be used once the fixture is gone.
    LXMisskeyAccount::Stores stores() { return {.keychain = &keychain, .defaults = &defaults}; }
    std::shared_ptr<LXMisskeyAccount> newAccount(const QString &host, const QString &id, const QString &token)
    {
        // The argument order changes here: the helper takes the id before the token, the account
        // takes the token first. The user name follows from the id, so id "1" gives "user1".
        return LXMisskeyAccount::newAccount(host, token, id, QStringLiteral("user") + id, stores());
    }
    QByteArray defaultsFile() const
    {
        QFile file(defaults.filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // A missing server or account turns into an empty map at each step, so an empty result means
    // there is no entry, or an entry with nothing in it.
    QVariantMap entry(const QString &host, const QString &id) const
    {
        return defaults.dictionaryForKey(QStringLiteral("LXMisskeyAccount")).value(host).toMap().value(id).toMap();
    }

    // Members are initialised in the order they are declared, so the tag must stay above the two
    // hosts built from it. A fresh value for each test keeps its keyring items apart from those of
    // other runs.
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString hostA = QStringLiteral("https://a-%1.example").arg(tag);
    const QString hostB = QStringLiteral("https://b-%1.example").arg(tag);
    RecordingKeychain keychain{Keychain::system()};
    // Must be declared before the preferences that live in it: the path is needed when they are
    // built, and the directory is then removed only after they are destroyed.
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
};

} // namespace

TEST_F(LXMisskeyAccountTest, SavedAccountsLoadBackWithTheTokenOnlyInTheKeyring)
{
    const auto a = newAccount(hostA, QStringLiteral("1"), QStringLiteral("tokA-secret"));
    EXPECT_EQ(a->displayName(), QStringLiteral("@user1@a-%1.example").arg(tag));
    // No source has been set yet, so this is the source a new account starts with.
    EXPECT_EQ(a->displayNameForStreamSource(), QLatin1String("Home Timeline"));
    a->setStreamSources({LXMisskeyStreamSource(LXMisskeyStreamSource::Home),
                         LXMisskeyStreamSource(LXMisskeyStreamSource::Main),
                         antenna(QStringLiteral("an1"), QStringLiteral("Cats"))});
    a->save();
    // The same account id on another server is another account.
    const auto b = newAccount(hostB, QStringLiteral("1"), QStringLiteral("tokB-secret"));
    b->save();
    EXPECT_EQ(a->identifier(), hostA + QStringLiteral(":1"));
    EXPECT_NE(a->identifier(), b->identifier());
    EXPECT_EQ(a->kind(), QLatin1String("LXMisskeyAccount"));
    EXPECT_FALSE(a->serviceImage().isNull());

    // The raw bytes are searched, not one entry, so a token written under any key would be found.
    // The file must first be shown to have content, because an empty one would pass both searches.
    const QByteArray file = defaultsFile();
    ASSERT_FALSE(file.isEmpty());
    EXPECT_FALSE(file.contains("tokA-secret"));
    EXPECT_FALSE(file.contains("tokB-secret"));
    const QVariantMap stored = entry(hostA, QStringLiteral("1"));
    EXPECT_EQ(stored.value(QStringLiteral("accountId")).toString(), QLatin1String("1"));
    EXPECT_EQ(stored.value(QStringLiteral("host")).toString(), hostA);
    // Sources are stored in their set order, each with its type as text. Only the antenna carries
    // an id and a name.
    EXPECT_EQ(stored.value(QStringLiteral("streamSources")).toList(),
              (QVariantList{QVariantMap{{QStringLiteral("type"), QStringLiteral("home")}},
                            QVariantMap{{QStringLiteral("type"), QStringLiteral("main")}},
                            QVariantMap{{QStringLiteral("type"), QStringLiteral("antenna")},
                                        {QStringLiteral("antennaId"), QStringLiteral("an1")},
                                        {QStringLiteral("antennaName"), QStringLiteral("Cats")}}}));
    // The token went to the keyring as one "otok" item under the server and account.
    const Keychain::FindResult item =
        Keychain::system().findOne({.server = hostA, .account = QStringLiteral("1"), .type = 0x6F746F6B});
    ASSERT_TRUE(item.item);
    EXPECT_EQ(item.item->secret, QLatin1String("tokA-secret"));

    const auto all = LXMisskeyAccount::allAccounts(stores());
    ASSERT_EQ(all.size(), 2);
    // The order of the loaded accounts is not relied on, so the right one is picked by its server.
    const auto loadedA = all[0]->hostName() == hostA ? all[0] : all[1];
    EXPECT_EQ(loadedA->accessToken(), QLatin1String("tokA-secret"));
    EXPECT_EQ(loadedA->displayName(), a->displayName());
    EXPECT_EQ(loadedA->streamSources(), a->streamSources());
    EXPECT_EQ(loadedA->displayNameForStreamSource(),
              QLatin1String("Home Timeline, Main (Reply and Renote), Antenna - Cats"));

    // The registered kind lists the same accounts.
    AccountKindRegistry registry;
    // Built on the same stores as the accounts above, which is why the kind can list the two that
    // were saved.
    LXMisskeyClient client(keychain, defaults);
    MisskeyAccountKind::registerKind(registry, client, 5);
    const AccountKind *kind = registry.kind(QStringLiteral("LXMisskeyAccount"));
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(kind->order, 5);
    EXPECT_EQ(kind->allAccounts().size(), 2);
    EXPECT_TRUE(kind->openStream);
}

TEST_F(LXMisskeyAccountTest, AccountsThatCannotLoadAreSkippedAndLeftInStorage)
{
    newAccount(hostA, QStringLiteral("1"), QStringLiteral("t1"))->save();
    newAccount(hostB, QStringLiteral("2"), QStringLiteral("t2"))->save();
    // Takes the token away behind the account's back while its preferences entry stays, so the
    // second account has an entry but no secret to load with.
    Keychain::system().remove({.server = hostB, .account = QStringLiteral("2"), .type = {}});
    auto all = LXMisskeyAccount::allAccounts(stores());
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all[0]->hostName(), hostA);
    EXPECT_FALSE(entry(hostB, QStringLiteral("2")).isEmpty());

    // An entry without "host" does not load either.
    defaults.update(QStringLiteral("LXMisskeyAccount"), [&](const QVariant &stored) {
        QVariantMap servers = stored.toMap();
        QVariantMap entries = servers.value(hostA).toMap();
        QVariantMap one = entries.value(QStringLiteral("1")).toMap();
        one.remove(QStringLiteral("host"));
        entries.insert(QStringLiteral("1"), one);
        servers.insert(hostA, entries);
        return QVariant(servers);
    });
    EXPECT_TRUE(LXMisskeyAccount::allAccounts(stores()).isEmpty());
    EXPECT_FALSE(LXMisskeyAccount::accountWithHostName(QString(), QStringLiteral("1"), stores()));
}

TEST_F(LXMisskeyAccountTest, StoredSourcesLoadByTheirTypeText)
{
    const QVariantList stored{
        QVariantMap{{QStringLiteral("type"), QStringLiteral("main")}},
        QVariantMap{{QStringLiteral("type"), QStringLiteral("antenna")}},
        QVariantMap{{QStringLiteral("type"), QStringLiteral("Home")}},
        QVariantMap{},
        QVariantMap{{QStringLiteral("type"), 2}},
        QVariantMap{{QStringLiteral("type"), QStringLiteral("channel")},
                    {QStringLiteral("channelId"), QStringLiteral("ch")},
                    {QStringLiteral("channelName"), QStringLiteral("Tea")}},
        QStringLiteral("not a map"),
    };
    const LXMisskeyAccount account(
        hostA, QStringLiteral("1"), QStringLiteral("t"),
        {{QStringLiteral("displayName"), QStringLiteral("@u@a")}, {QStringLiteral("streamSources"), stored}}, stores());
    const QList<LXMisskeyStreamSource> sources = account.streamSources();
    ASSERT_EQ(sources.size(), 7);
    // The type text must match exactly. "Home" with a capital, a missing type, the number 2
    // (though 2 is the home type) and an item that is not a map become type 0, global. Nothing is
    // dropped, so seven stored items give seven sources.
    const unsigned types[] = {4, 5, 0, 0, 0, 7, 0};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(sources[i].type(), types[i]) << i;
    }
    // An antenna stored without an id still loads as an antenna, and its connect parameters then
    // hold an empty id.
    EXPECT_TRUE(sources[1].antennaId().isEmpty());
    EXPECT_EQ(sources[1].connectParams(), (QJsonObject{{QStringLiteral("antennaId"), QString()}}));
    EXPECT_EQ(sources[5].displayName(), QLatin1String("Channel - Tea"));

    // Text where a list belongs gives no sources at all; the account does not fall back to the
    // home timeline.
    const LXMisskeyAccount none(hostA, QStringLiteral("1"), QStringLiteral("t"),
                                {{QStringLiteral("streamSources"), QStringLiteral("home")}}, stores());
    EXPECT_TRUE(none.streamSources().isEmpty());
    EXPECT_EQ(none.displayNameForStreamSource(), QString());
}

TEST_F(LXMisskeyAccountTest, StreamSourceKindsNamesAndEquality)
{
    const struct
    {
        unsigned type;
        const char *stored;
        const char *display;
        const char *channel;
    } kinds[] = {
        {0, "global", "Global Timeline", "globalTimeline"},
        {1, "local", "Local Timeline", "localTimeline"},
        {2, "home", "Home Timeline", "homeTimeline"},
        {3, "hybrid", "Hybrid Timeline", "hybridTimeline"},
        {4, "main", "Main (Reply and Renote)", "main"},
        {5, "antenna", "Antenna - N", "antenna"},
        {6, "userList", "List - N", "userList"},
        {7, "channel", "Channel - N", "channel"},
    };
    // Each source gets all three names, whatever its type. The display name must use only the one
    // that belongs to the type, and the round trip must compare equal even when the source carries
    // names its type has no use for.
    for (const auto &k : kinds) {
        LXMisskeyStreamSource source(k.type);
        source.setAntennaName(QStringLiteral("N"));
        source.setUserListName(QStringLiteral("N"));
        source.setChannelName(QStringLiteral("N"));
        EXPECT_EQ(source.dictionaryRepresentation().value(QStringLiteral("type")).toString(), QLatin1String(k.stored));
        EXPECT_EQ(source.displayName(), QLatin1String(k.display));
        EXPECT_EQ(source.channelForAPI(), QLatin1String(k.channel));
        EXPECT_EQ(LXMisskeyStreamSource::fromDictionary(source.dictionaryRepresentation()), source);
    }
    // 9 lies outside the types 0 to 7: it has no stored form, and its channel falls back to that
    // of the global timeline.
    const LXMisskeyStreamSource unknown(9);
    EXPECT_TRUE(unknown.dictionaryRepresentation().isEmpty());
    EXPECT_EQ(unknown.channelForAPI(), QLatin1String("globalTimeline"));
    EXPECT_TRUE(unknown.connectParams().isEmpty());

    // Names count: a renamed antenna is another source; the hash follows the ids.
    EXPECT_NE(antenna(QStringLiteral("1"), QStringLiteral("Old")), antenna(QStringLiteral("1"), QStringLiteral("New")));
    EXPECT_EQ(antenna(QStringLiteral("1"), QStringLiteral("X")), antenna(QStringLiteral("1"), QStringLiteral("X")));
    EXPECT_EQ(qHash(antenna(QStringLiteral("1"), QStringLiteral("X"))),
              qHash(antenna(QStringLiteral("1"), QStringLiteral("X"))));
    QList<unsigned> defaults;
    for (const LXMisskeyStreamSource &source : LXMisskeyStreamSource::defaultSources()) {
        defaults << source.type();
    }
    // The order counts as well: home, main, local, global, hybrid.
    EXPECT_EQ(defaults, (QList<unsigned>{2, 4, 1, 0, 3}));
}

TEST_F(LXMisskeyAccountTest, DeletingRemovesTheTokenAndLeavesAnEmptyServerEntry)
{
    const auto a = newAccount(hostA, QStringLiteral("1"), QStringLiteral("t"));
    a->save();
    // An unrelated item of the same server stays.
    Keychain::system().store({.server = hostA, .account = QStringLiteral("other"), .type = 0x6F746F6B},
                             QStringLiteral("keep"));
    // Forgets the calls made by save, so that the count below covers the deletion alone.
    keychain.clear();
    a->deleteAccount();
    const QVariantMap servers = defaults.dictionaryForKey(QStringLiteral("LXMisskeyAccount"));
    // Only the account is taken out of the server's map; the server key itself stays with an empty
    // map.
    ASSERT_TRUE(servers.contains(hostA));
    EXPECT_TRUE(servers.value(hostA).toMap().isEmpty());
    EXPECT_FALSE(Keychain::system().findOne({.server = hostA, .account = QStringLiteral("1"), .type = {}}).item);
    EXPECT_TRUE(Keychain::system().findOne({.server = hostA, .account = QStringLiteral("other"), .type = {}}).item);
    ASSERT_EQ(keychain.count(QStringLiteral("remove")), 1);
    // Reading the last call works because the removal is the last thing the deletion asks of the
    // keyring.
    const KeychainAttributes removed = keychain.calls().last().attributes;
    EXPECT_EQ(removed.server, hostA);
    EXPECT_EQ(removed.account, QStringLiteral("1"));
    EXPECT_FALSE(removed.type); // any type
}

// A keyring that refuses the write leaves the token that was there: the account still loads.
TEST_F(LXMisskeyAccountTest, AFailedTokenWriteKeepsThePreviousToken)
{
    const auto a = newAccount(hostA, QStringLiteral("1"), QStringLiteral("first"));
    a->save();
    // Set after the first save, so only the second write is refused. If saving removed the old
    // item before adding the new one, no token would be left here and the load below would return
    // null.
    keychain.setFailAdds(true);
    const auto again = newAccount(hostA, QStringLiteral("1"), QStringLiteral("second"));
    again->save();
    keychain.setFailAdds(false);
    const auto loaded = LXMisskeyAccount::accountWithHostName(hostA, QStringLiteral("1"), stores());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->accessToken(), QLatin1String("first"));
}
