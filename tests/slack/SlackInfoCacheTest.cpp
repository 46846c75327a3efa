// The workspace cache against the fake Web API and a cache folder of its own: lookups, each kind of
// update, the file, concurrent updates and files it cannot use.
#include "SlackInfoCache.h"
#include "SlackTestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QtConcurrent>

namespace {

class SlackInfoCacheTest : public SlackFixture
{
protected:
    QJsonObject readFile(const QString &teamId)
    {
        QFile file(cacheFile(teamId));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    void writeFile(const QString &teamId, const QByteArray &data)
    {
        QDir().mkpath(cache.directory());
        QFile file(cacheFile(teamId));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
    }
    static QStringList idsIn(const QJsonValue &array)
    {
        QStringList ids;
        for (const QJsonValue &item : array.toArray())
            ids.append(item.toObject().value(QStringLiteral("id")).toString());
        return ids;
    }
    void addUser(const QString &id, const QString &name)
    {
        api.addUser(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("name"), name}});
    }
    // Runs both on the thread pool at once and waits for them.
    static void together(const std::function<void()> &a, const std::function<void()> &b)
    {
        QFuture<void> first = QtConcurrent::run(a);
        QFuture<void> second = QtConcurrent::run(b);
        ASSERT_TRUE(QTest::qWaitFor([&] { return first.isFinished() && second.isFinished(); }, 20000));
    }
};

TEST_F(SlackInfoCacheTest, FirstLookupWithoutFileMarksTheWorkspaceLoaded)
{
    EXPECT_FALSE(cache.isLoaded(QStringLiteral("T1")));
    EXPECT_FALSE(cache.cachedUser(QStringLiteral("U1"), QStringLiteral("T1")));
    EXPECT_TRUE(cache.isLoaded(QStringLiteral("T1")));
    // A file that appears later is not read again in this process.
    writeFile(QStringLiteral("T1"),
              R"({"teamId":"T1","updatedAt":"2024-05-01T12:00:00Z","users":[{"id":"U1","name":"a"}],"emoji":[]})");
    EXPECT_FALSE(cache.cachedUser(QStringLiteral("U1"), QStringLiteral("T1")));
    // Another cache (the next process) reads it.
    SlackInfoCache next(cache.directory(), api.baseURL());
    EXPECT_EQ(next.cachedUser(QStringLiteral("U1"), QStringLiteral("T1"))->name, QStringLiteral("a"));
}

TEST_F(SlackInfoCacheTest, RefreshEmojiReplacesTheEmojiAndKeepsTheRest)
{
    const auto acme = account();
    addUser(QStringLiteral("U1"), QStringLiteral("ann"));
    cache.fetchUsers({QStringLiteral("U1")}, *acme);
    cache.storeChannels({{QStringLiteral("C1"), QStringLiteral("general"), false, true}}, acme->teamId());
    api.setEmoji({{QStringLiteral("party"), QStringLiteral("https://emoji.test/party.gif")},
                  {QStringLiteral("yay"), QStringLiteral("alias:party")}});

    const QDateTime before = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
    EXPECT_FALSE(cache.refreshEmoji(*acme));

    EXPECT_EQ(cache.emojiURL(QStringLiteral("yay"), acme->teamId()),
              QUrl(QStringLiteral("https://emoji.test/party.gif")));
    const QJsonObject file = readFile(acme->teamId());
    EXPECT_EQ(file.value(QStringLiteral("emoji")).toArray().size(), 2);
    EXPECT_EQ(idsIn(file.value(QStringLiteral("users"))), QStringList{QStringLiteral("U1")});
    EXPECT_EQ(idsIn(file.value(QStringLiteral("channels"))), QStringList{QStringLiteral("C1")});
    const QDateTime updatedAt = QDateTime::fromString(file.value(QStringLiteral("updatedAt")).toString(), Qt::ISODate);
    EXPECT_GE(updatedAt, before);
    EXPECT_LE(updatedAt, QDateTime::currentDateTimeUtc());
}

TEST_F(SlackInfoCacheTest, RefreshEmojiFailuresStoreNothing)
{
    const auto acme = account();
    api.script(QStringLiteral("emoji.list"), FakeSlackWebApi::Reply{500, "", {}});
    EXPECT_EQ(cache.refreshEmoji(*acme), SlackAPIError::makeHttp(500));
    EXPECT_FALSE(QFile::exists(cacheFile(acme->teamId())));

    acme->setAccessToken(std::nullopt);
    EXPECT_EQ(cache.refreshEmoji(*acme), SlackAPIError(SlackAPIError::missingAccessToken));
    cache.fetchUsers({QStringLiteral("U1")}, *acme);
    cache.refreshUserGroups(*acme);
    EXPECT_EQ(api.requests().size(), 1); // only the failed emoji list
}

TEST_F(SlackInfoCacheTest, FetchUsersPutsARefetchedUserLastAndGoesOnAfterAFailure)
{
    writeFile(QStringLiteral("T1"), R"({"teamId":"T1","updatedAt":"2024-05-01T12:00:00Z","emoji":[],
        "users":[{"id":"U1","name":"old"},{"id":"U2","name":"two"}]})");
    const auto acme = account();
    addUser(QStringLiteral("U1"), QStringLiteral("new"));
    cache.fetchUsers({QStringLiteral("U404"), QStringLiteral("U1")}, *acme);

    const QJsonObject file = readFile(QStringLiteral("T1"));
    EXPECT_EQ(idsIn(file.value(QStringLiteral("users"))), (QStringList{QStringLiteral("U2"), QStringLiteral("U1")}));
    EXPECT_EQ(cache.cachedUser(QStringLiteral("U1"), QStringLiteral("T1"))->name, QStringLiteral("new"));
    // updatedAt belongs to the emoji refresh.
    EXPECT_EQ(file.value(QStringLiteral("updatedAt")).toString(), QStringLiteral("2024-05-01T12:00:00Z"));
    EXPECT_EQ(api.requestCount(QStringLiteral("users.info"), QStringLiteral("U404")), 1);
}

TEST_F(SlackInfoCacheTest, FetchChannelsAndUserGroupsFillTheirLookups)
{
    const auto acme = account();
    api.addChannel(QJsonObject{{QStringLiteral("id"), QStringLiteral("C9")},
                               {QStringLiteral("name"), QStringLiteral("design")},
                               {QStringLiteral("is_private"), true}});
    api.setUserGroups(QJsonDocument::fromJson(R"([{"id":"S1","name":"Ops","handle":"ops"}])").array());
    cache.fetchChannels({QStringLiteral("C9"), QStringLiteral("C404")}, *acme);
    cache.refreshUserGroups(*acme);

    EXPECT_EQ(cache.cachedChannel(QStringLiteral("C9"), QStringLiteral("T1")),
              (SlackChannel{QStringLiteral("C9"), QStringLiteral("design"), true, true}));
    EXPECT_FALSE(cache.cachedChannel(QStringLiteral("C404"), QStringLiteral("T1")));
    EXPECT_EQ(cache.cachedUserGroup(QStringLiteral("S1"), QStringLiteral("T1"))->handle, QStringLiteral("ops"));
    // A workspace first made by these updates has the far past as its time.
    EXPECT_EQ(readFile(QStringLiteral("T1")).value(QStringLiteral("updatedAt")).toString(),
              QStringLiteral("0001-01-01T00:00:00Z"));
}

TEST_F(SlackInfoCacheTest, StoreChannelsKeepsLeftChannelsAsNonMembers)
{
    const QString team = QStringLiteral("T1");
    cache.storeChannels({{QStringLiteral("C1"), QStringLiteral("general"), false, true},
                         {QStringLiteral("C2"), QStringLiteral("left"), false, true}},
                        team);
    cache.storeChannels({{QStringLiteral("C3"), QStringLiteral("new"), true, true},
                         {QStringLiteral("C1"), QStringLiteral("general"), false, true}},
                        team);
    const QList<SlackChannel> expected{{QStringLiteral("C2"), QStringLiteral("left"), false, false},
                                       {QStringLiteral("C3"), QStringLiteral("new"), true, true},
                                       {QStringLiteral("C1"), QStringLiteral("general"), false, true}};
    EXPECT_EQ(cache.cachedChannels(team), expected);
    SlackInfoCache next(cache.directory());
    EXPECT_EQ(next.cachedChannels(team), expected);
}

TEST_F(SlackInfoCacheTest, FileWithoutChannelsAndGroupsDecodes)
{
    writeFile(QStringLiteral("T1"), R"({"teamId":"T1","updatedAt":"2024-05-01T12:00:00.250Z",
        "users":[{"id":"U1","name":"a","avatarURL":"https://a.test/1.png","future":1}],
        "emoji":[{"name":"x","url":"https://e.test/x.png"}]})");
    EXPECT_EQ(cache.cachedUser(QStringLiteral("U1"), QStringLiteral("T1"))->avatarURL,
              QUrl(QStringLiteral("https://a.test/1.png")));
    EXPECT_EQ(cache.emojiURL(QStringLiteral("x"), QStringLiteral("T1")), QUrl(QStringLiteral("https://e.test/x.png")));
    EXPECT_FALSE(cache.cachedChannel(QStringLiteral("C1"), QStringLiteral("T1")));
    EXPECT_FALSE(cache.cachedUserGroup(QStringLiteral("S1"), QStringLiteral("T1")));
    EXPECT_TRUE(cache.cachedChannels(QStringLiteral("T1")).isEmpty());
    EXPECT_FALSE(cache.snapshot(QStringLiteral("T1"))->channels.has_value());
}

TEST_F(SlackInfoCacheTest, RemoveTeamForgetsTheWorkspaceAndItsFile)
{
    cache.storeChannels({{QStringLiteral("C1"), QStringLiteral("general"), false, true}}, QStringLiteral("T1"));
    ASSERT_TRUE(QFile::exists(cacheFile(QStringLiteral("T1"))));
    cache.removeTeam(QStringLiteral("T1"));
    EXPECT_FALSE(cache.cachedChannel(QStringLiteral("C1"), QStringLiteral("T1")));
    EXPECT_FALSE(QFile::exists(cacheFile(QStringLiteral("T1"))));
    cache.storeChannels({}, QStringLiteral("T1"));
    EXPECT_TRUE(QFile::exists(cacheFile(QStringLiteral("T1"))));
}

TEST_F(SlackInfoCacheTest, ABatchOfLookupsWritesTheFileOnce)
{
    const auto acme = account();
    QStringList users;
    QStringList channels;
    for (int i = 1; i <= 5; ++i) {
        addUser(QStringLiteral("U%1").arg(i), QStringLiteral("user%1").arg(i));
        api.addChannel(QJsonObject{{QStringLiteral("id"), QStringLiteral("C%1").arg(i)},
                                   {QStringLiteral("name"), QStringLiteral("channel%1").arg(i)}});
        users << QStringLiteral("U%1").arg(i);
        channels << QStringLiteral("C%1").arg(i);
    }
    users << QStringLiteral("U404");
    QStringList written;
    cache.setFileWrittenHook([&](const QString &teamId) { written << teamId; });
    cache.fetchUsers(users, *acme);
    EXPECT_EQ(written, QStringList{QStringLiteral("T1")});
    cache.fetchChannels(channels, *acme);
    EXPECT_EQ(written, (QStringList{QStringLiteral("T1"), QStringLiteral("T1")}));
    // Each entry reached the file all the same.
    const QJsonObject file = readFile(QStringLiteral("T1"));
    EXPECT_EQ(idsIn(file.value(QStringLiteral("users"))), users.mid(0, 5));
    EXPECT_EQ(idsIn(file.value(QStringLiteral("channels"))), channels);
    // A batch that finds nothing has nothing to write.
    cache.fetchUsers({QStringLiteral("U405"), QStringLiteral("U406")}, *acme);
    EXPECT_EQ(written.size(), 2);
}

TEST_F(SlackInfoCacheTest, ConcurrentFetchesOfDifferentUsersBothReachTheFile)
{
    const auto acme = account();
    addUser(QStringLiteral("U1"), QStringLiteral("one"));
    addUser(QStringLiteral("U2"), QStringLiteral("two"));
    api.setDelay(QStringLiteral("users.info"), 200);
    together([&] { cache.fetchUsers({QStringLiteral("U1")}, *acme); },
             [&] { cache.fetchUsers({QStringLiteral("U2")}, *acme); });
    QStringList ids = idsIn(readFile(QStringLiteral("T1")).value(QStringLiteral("users")));
    ids.sort();
    EXPECT_EQ(ids, (QStringList{QStringLiteral("U1"), QStringLiteral("U2")}));
}

TEST_F(SlackInfoCacheTest, ConcurrentAsksForTheSameUserMakeOneRequest)
{
    const auto acme = account();
    addUser(QStringLiteral("U1"), QStringLiteral("one"));
    api.setDelay(QStringLiteral("users.info"), 300);
    together([&] { cache.fetchUsers({QStringLiteral("U1")}, *acme); },
             [&] { cache.fetchUsers({QStringLiteral("U1")}, *acme); });
    EXPECT_EQ(api.requestCount(QStringLiteral("users.info"), QStringLiteral("U1")), 1);
    EXPECT_EQ(cache.cachedUser(QStringLiteral("U1"), QStringLiteral("T1"))->name, QStringLiteral("one"));
}

// Files the cache cannot use: each is set aside, the workspace starts empty and the next store
// writes a good file.
class SlackCacheFileTest : public SlackInfoCacheTest, public ::testing::WithParamInterface<const char *>
{};

TEST_P(SlackCacheFileTest, UnusableFileIsDiscardedAndRebuilt)
{
    writeFile(QStringLiteral("T1"), QByteArray(GetParam()));
    EXPECT_FALSE(cache.cachedUser(QStringLiteral("U1"), QStringLiteral("T1")));
    EXPECT_FALSE(cache.snapshot(QStringLiteral("T1")));
    cache.storeChannels({{QStringLiteral("C1"), QStringLiteral("general"), false, true}}, QStringLiteral("T1"));
    SlackInfoCache next(cache.directory());
    EXPECT_TRUE(next.cachedChannel(QStringLiteral("C1"), QStringLiteral("T1")));
}

INSTANTIATE_TEST_SUITE_P(
    Files, SlackCacheFileTest,
    ::testing::Values(
        "", "{", R"({"teamId":"T1","updatedAt":"2024-05-01T12:00:00Z","users":[{"id":"U1","na)",
        R"({"version":7,"workspace":{"id":"T1"}})", R"([1,2])",
        R"({"teamId":"T1","updatedAt":"yesterday","users":[],"emoji":[]})",
        R"({"teamId":"T1","updatedAt":"2024-05-01T12:00:00Z","users":[{"name":"no id"}],"emoji":[]})",
        R"({"teamId":"T2","updatedAt":"2024-05-01T12:00:00Z","users":[{"id":"U1","name":"a"}],"emoji":[]})",
        "\xff\xfe\x00garbage"));

TEST_F(SlackInfoCacheTest, UnwritableFolderKeepsTheMemoryCopy)
{
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SlackInfoCache stuck(dir.filePath(QStringLiteral("blocker/SlackCache")), api.baseURL());
    const auto acme = account();
    addUser(QStringLiteral("U1"), QStringLiteral("one"));
    stuck.fetchUsers({QStringLiteral("U1")}, *acme);
    EXPECT_EQ(stuck.cachedUser(QStringLiteral("U1"), QStringLiteral("T1"))->name, QStringLiteral("one"));
    EXPECT_FALSE(QFile::exists(stuck.fileFor(QStringLiteral("T1"))));
}

class SlackHostileTeamIdTest : public SlackInfoCacheTest, public ::testing::WithParamInterface<const char *>
{};

TEST_P(SlackHostileTeamIdTest, TeamIdNeverLeavesTheCacheFolder)
{
    const QString teamId = QString::fromUtf8(GetParam());
    EXPECT_FALSE(SlackInfoCache::isValidTeamId(teamId));
    // A file where the name would lead must stay untouched.
    const QString outside = dir.filePath(QStringLiteral("cache/Quillfen/evil.json"));
    QDir().mkpath(QFileInfo(outside).absolutePath());
    QFile bait(outside);
    ASSERT_TRUE(bait.open(QIODevice::WriteOnly));
    bait.write(
        R"({"teamId":"../evil","updatedAt":"2024-05-01T12:00:00Z","users":[{"id":"U1","name":"x"}],"emoji":[]})");
    bait.close();

    const auto hostile = account(teamId);
    addUser(QStringLiteral("U1"), QStringLiteral("one"));
    EXPECT_FALSE(cache.cachedUser(QStringLiteral("U1"), teamId));
    cache.storeChannels({{QStringLiteral("C1"), QStringLiteral("general"), false, true}}, teamId);
    cache.fetchUsers({QStringLiteral("U1")}, *hostile);
    EXPECT_TRUE(cache.refreshEmoji(*hostile).has_value());
    cache.removeTeam(teamId);
    EXPECT_TRUE(QFile::exists(outside));
    EXPECT_TRUE(QDir(cache.directory()).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(api.requests().size(), 0);
}

INSTANTIATE_TEST_SUITE_P(TeamIds, SlackHostileTeamIdTest,
                         ::testing::Values("../evil", "a/b", "", ".", "..", "T1.json", "T 1", "T1\n"));

} // namespace
