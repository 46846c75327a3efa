#include "SlackStatus.h"
#include "FakeSlackWebApi.h"
#include "Keychain.h"
#include "QuillfenServerEnvironment.h"
#include "QuillfenSlackAccount.h"
#include "SlackRenderTestSupport.h"
#include "SlackUser.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

namespace {

class SlackStatusTest : public ::testing::Test
{
protected:
    void SetUp() override { writeCacheFile(cache, acmeSnapshot()); }

    std::shared_ptr<QuillfenSlackAccount> account(std::optional<QString> domain = QStringLiteral("acme.slack.com"))
    {
        return std::make_shared<QuillfenSlackAccount>(QStringLiteral("T1"), QStringLiteral("Acme"), std::move(domain),
                                                      QStringLiteral("U0ME"), QStringLiteral("me"),
                                                      QuillfenSlackAccount::Stores{.keychain = nullptr,
                                                                                   .defaults = &defaults,
                                                                                   .serverAPI = nullptr,
                                                                                   .appSession = nullptr,
                                                                                   .infoCache = &cache});
    }

    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    SlackInfoCache cache{dir.filePath(QStringLiteral("SlackCache"))};
};

} // namespace

TEST_F(SlackStatusTest, IdentityTimeAndPermalinkComeFromWorkspaceChannelAndTimestamp)
{
    const auto acme = account();
    const auto first = std::make_shared<SlackStatus>(QStringLiteral("hi"), QStringLiteral("1716300000.123456"),
                                                     QStringLiteral("U2"), QStringLiteral("C1"), acme);
    const auto again = std::make_shared<SlackStatus>(QStringLiteral("hi (edited)"), QStringLiteral("1716300000.123456"),
                                                     QStringLiteral("U3"), QStringLiteral("C1"), account());
    EXPECT_EQ(first->statusID(), QStringLiteral("quillfen-slack:T1:C1:1716300000.123456"));
    EXPECT_EQ(again->statusID(), first->statusID());
    EXPECT_EQ(first->createdAt(), QDateTime::fromMSecsSinceEpoch(1716300000123LL, Qt::UTC));
    EXPECT_EQ(first->url(), QUrl(QStringLiteral("https://acme.slack.com/archives/C1/p1716300000123456")));
    EXPECT_EQ(first->text(), QStringLiteral("hi"));

    const struct
    {
        const char *ts;
        bool hasDate;
        const char *url;
    } cases[] = {
        {"1716300000", true, "https://acme.slack.com/archives/C1/p1716300000"},
        {"0.5", true, "https://acme.slack.com/archives/C1/p05"},
        {"1.5e3", true, ""},
        {"", false, ""},
        {" 1716300000.1", false, ""},
        {"1716300000.1 ", false, ""},
        {"17163x0000.1", false, ""},
        {"inf", false, ""},
        {"nan", false, ""},
        {"1e300", false, ""},
        {".", false, ""},
    };
    for (const auto &c : cases) {
        const SlackStatus status(QStringLiteral("x"), QString::fromUtf8(c.ts), std::nullopt, QStringLiteral("C1"),
                                 acme);
        EXPECT_EQ(status.createdAt().isValid(), c.hasDate) << c.ts;
        EXPECT_EQ(status.url(), QUrl(QString::fromUtf8(c.url))) << c.ts;
    }
    EXPECT_EQ(
        SlackStatus(QStringLiteral("x"), QStringLiteral("1.5e3"), std::nullopt, QStringLiteral("C1"), acme).createdAt(),
        QDateTime::fromMSecsSinceEpoch(1500000LL, Qt::UTC));

    // Without a web address of the workspace there is no permalink; the rest stays.
    for (const std::optional<QString> &domain : {std::optional<QString>(), std::optional<QString>(QString())}) {
        const SlackStatus status(QStringLiteral("x"), QStringLiteral("1716300000.123456"), std::nullopt,
                                 QStringLiteral("C1"), account(domain));
        EXPECT_TRUE(status.url().isEmpty());
        EXPECT_TRUE(status.createdAt().isValid());
    }
}

TEST_F(SlackStatusTest, AuthorIsNamedFromTheMapThenTheCacheThenTheIdOrTheWorkspace)
{
    const auto acme = account();
    const SlackMessageText::NameMap names{{QStringLiteral("U2"), QStringLiteral("Carol from the relay")},
                                          {QStringLiteral("U9"), QStringLiteral("Nine")}};
    const struct
    {
        std::optional<QString> author;
        const char *userID;
        const char *username;
        const char *screenName;
        const char *avatar;
    } cases[] = {
        {QStringLiteral("U2"), "U2", "carol", "Carol from the relay", "https://avatars.example/carol.png"},
        {QStringLiteral("U3"), "U3", "dave", "Dave Real", ""},
        {QStringLiteral("U4"), "U4", "erin", "erin", ""},
        {QStringLiteral("U9"), "U9", "U9", "Nine", ""},
        {QStringLiteral("U8"), "U8", "U8", "U8", ""},
        {std::nullopt, "T1", "Acme", "Acme", ""},
        {QString(), "T1", "Acme", "Acme", ""},
    };
    for (const auto &c : cases) {
        const SlackUser user(c.author, *acme, names);
        const QString author = c.author.value_or(QStringLiteral("(none)"));
        EXPECT_EQ(user.userID(), QString::fromUtf8(c.userID)) << qPrintable(author);
        EXPECT_EQ(user.username(), QString::fromUtf8(c.username)) << qPrintable(author);
        EXPECT_EQ(user.screenName(), QString::fromUtf8(c.screenName)) << qPrintable(author);
        EXPECT_EQ(user.profileImageURL(), QUrl(QString::fromUtf8(c.avatar))) << qPrintable(author);
    }

    const auto status = std::make_shared<SlackStatus>(QStringLiteral("<@U1> in <#C1>"), QStringLiteral("1.0"),
                                                      QStringLiteral("U2"), QStringLiteral("C1"), acme, names);
    ASSERT_TRUE(status->user());
    EXPECT_EQ(status->user()->screenName(), QStringLiteral("Carol from the relay"));
    EXPECT_EQ(status->attributedText().string(), QStringLiteral("@U1 in #C1"));
    EXPECT_FALSE(status->hasAllNames());
}

TEST_F(SlackStatusTest, HasAllNamesWhenEveryShownNameIsKnown)
{
    const auto acme = account();
    const struct
    {
        const char *text;
        std::optional<QString> author;
        bool complete;
    } cases[] = {
        {"<@U1> and <@U2> in <#C1>, <#C2> for <!subteam^S1> <!subteam^S3>", QStringLiteral("U1"), true},
        {"plain", std::nullopt, true},
        {"plain", QStringLiteral("U9"), false},
        {"<@U9>", std::nullopt, false},
        {"<@U9|nine>", std::nullopt, true},
        {"<#C9>", std::nullopt, false},
        {"<!subteam^S9>", std::nullopt, false},
    };
    for (const auto &c : cases) {
        const SlackStatus status(QString::fromUtf8(c.text), QStringLiteral("1.0"), c.author, QStringLiteral("C1"), acme,
                                 {{QStringLiteral("U1"), QStringLiteral("alice")}},
                                 {{QStringLiteral("C1"), QStringLiteral("general")}},
                                 {{QStringLiteral("S3"), QStringLiteral("oncall")}});
        EXPECT_EQ(status.hasAllNames(), c.complete) << c.text;
    }
}

namespace {

// Statuses whose names are not known yet, with an empty cache in front of the fake Web API and the
// token in the session's real keyring.
class SlackStatusResolveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A server of this process's own: the cases run side by side in the one session keyring, and
        // each one's clean-up removes every item of its server.
        defaults.setValue(
            QString::fromLatin1(QuillfenServerEnvironment::serverURLKey),
            QStringLiteral("https://relay-%1.slack-render-tests.invalid").arg(QCoreApplication::applicationPid()));
        api.setToken(token);
        api.addUser(QJsonObject{
            {QStringLiteral("id"), QStringLiteral("U7")},
            {QStringLiteral("name"), QStringLiteral("seven")},
            {QStringLiteral("profile"), QJsonObject{{QStringLiteral("display_name"), QStringLiteral("Seven")}}}});
        api.addUser(QJsonObject{{QStringLiteral("id"), QStringLiteral("U9")},
                                {QStringLiteral("name"), QStringLiteral("nine")},
                                {QStringLiteral("real_name"), QStringLiteral("Nine Real")}});
        api.addChannel(QJsonObject{{QStringLiteral("id"), QStringLiteral("C9")},
                                   {QStringLiteral("name"), QStringLiteral("nine-channel")}});
        api.setUserGroups(QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("S9")},
                                                 {QStringLiteral("name"), QStringLiteral("Nine group")},
                                                 {QStringLiteral("handle"), QStringLiteral("nine")}}});
    }
    void TearDown() override
    {
        Keychain::system().remove(
            {.server = QuillfenServerEnvironment(QuillfenServerEnvironment::production, &defaults).keychainServer(),
             .account = {},
             .type = {}});
    }

    std::shared_ptr<QuillfenSlackAccount> account(bool withToken = true)
    {
        auto account = std::make_shared<QuillfenSlackAccount>(
            QStringLiteral("T1"), QStringLiteral("Acme"), QStringLiteral("acme.slack.com"), QStringLiteral("U0ME"),
            QStringLiteral("me"),
            QuillfenSlackAccount::Stores{.keychain = &Keychain::system(),
                                         .defaults = &defaults,
                                         .serverAPI = nullptr,
                                         .appSession = nullptr,
                                         .infoCache = &cache});
        account->setAccessToken(withToken ? std::optional<QString>(token) : std::nullopt);
        return account;
    }

    // Resolves and waits for the completion, which must come on the main thread.
    void resolve(const std::shared_ptr<SlackStatus> &status)
    {
        bool done = false;
        QThread *completedOn = nullptr;
        status->resolveMissingNames([&] {
            done = true;
            completedOn = QThread::currentThread();
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));
        EXPECT_EQ(completedOn, qApp->thread());
    }

    QStringList requestedMethods() const
    {
        QStringList methods;
        for (const FakeSlackWebApi::Request &request : api.requests()) {
            methods << request.method;
        }
        return methods;
    }

    const QString token = QStringLiteral("xoxp-render-test-token");
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    FakeSlackWebApi api;
    SlackInfoCache cache{dir.filePath(QStringLiteral("SlackCache")), api.baseURL()};
};

} // namespace

TEST_F(SlackStatusResolveTest, FetchesUsersThenChannelsThenGroupsOnceAndRendersAgain)
{
    const auto acme = account();
    const QString text = QStringLiteral("<@U9> in <#C9> for <!subteam^S9> and <@U1>, again <@U9>");
    const SlackStatus::NameMap names{{QStringLiteral("U1"), QStringLiteral("alice")}};
    const auto status = std::make_shared<SlackStatus>(text, QStringLiteral("1716300000.000100"), QStringLiteral("U7"),
                                                      QStringLiteral("C1"), acme, names);
    EXPECT_FALSE(status->hasAllNames());
    EXPECT_EQ(status->attributedText().string(), QStringLiteral("@U9 in #C9 for @S9 and @alice, again @U9"));
    EXPECT_EQ(status->user()->screenName(), QStringLiteral("U7"));

    resolve(status);
    EXPECT_EQ(requestedMethods(),
              (QStringList{QStringLiteral("users.info"), QStringLiteral("users.info"),
                           QStringLiteral("conversations.info"), QStringLiteral("usergroups.list")}));
    EXPECT_EQ(api.requestCount(QStringLiteral("users.info"), QStringLiteral("U7")), 1);
    EXPECT_EQ(api.requestCount(QStringLiteral("users.info"), QStringLiteral("U9")), 1);
    EXPECT_TRUE(status->hasAllNames());
    EXPECT_EQ(status->attributedText().string(),
              QStringLiteral("@Nine Real in #nine-channel for @nine and @alice, again @Nine Real"));
    EXPECT_EQ(status->user()->screenName(), QStringLiteral("Seven"));
    EXPECT_EQ(status->user()->username(), QStringLiteral("seven"));

    // The next message naming the same people is complete at once and asks nothing.
    api.resetCounts();
    const auto next = std::make_shared<SlackStatus>(text, QStringLiteral("1716300001.000100"), QStringLiteral("U7"),
                                                    QStringLiteral("C1"), acme, names);
    EXPECT_TRUE(next->hasAllNames());
    resolve(next);
    EXPECT_TRUE(requestedMethods().isEmpty());
}

TEST_F(SlackStatusResolveTest, NamesThatCannotBeFetchedStayIds)
{
    // Without a token nothing is asked; with one, an unknown user is asked for and stays an ID.
    for (const bool withToken : {false, true}) {
        api.resetCounts();
        const auto status = std::make_shared<SlackStatus>(QStringLiteral("<@U5> in <#C5>"), QStringLiteral("1.0"),
                                                          std::nullopt, QStringLiteral("C1"), account(withToken));
        resolve(status);
        EXPECT_EQ(status->attributedText().string(), QStringLiteral("@U5 in #C5")) << withToken;
        EXPECT_FALSE(status->hasAllNames());
        EXPECT_EQ(requestedMethods().size(), withToken ? 2 : 0) << withToken;
    }
}

TEST_F(SlackStatusResolveTest, OneMessageLooksUpAtMostItsShareOfNames)
{
    // Every mention could be named, but one message may only ask for so many; the author comes first.
    const int mentioned = SlackStatus::maxNameLookups + 30;
    QString text;
    for (int i = 0; i < mentioned; ++i) {
        const QString user = QStringLiteral("U1%1").arg(i, 3, 10, QLatin1Char('0'));
        const QString channel = QStringLiteral("C1%1").arg(i, 3, 10, QLatin1Char('0'));
        api.addUser(QJsonObject{{QStringLiteral("id"), user}, {QStringLiteral("name"), user.toLower()}});
        api.addChannel(QJsonObject{{QStringLiteral("id"), channel}, {QStringLiteral("name"), channel.toLower()}});
        text += QStringLiteral("<@%1> <#%2> ").arg(user, channel);
    }
    const auto status = std::make_shared<SlackStatus>(text, QStringLiteral("1.0"), QStringLiteral("U7"),
                                                      QStringLiteral("C1"), account());
    resolve(status);
    EXPECT_EQ(api.requestCount(QStringLiteral("users.info")), SlackStatus::maxNameLookups);
    EXPECT_EQ(api.requestCount(QStringLiteral("conversations.info")), SlackStatus::maxNameLookups);
    EXPECT_EQ(status->user()->screenName(), QStringLiteral("Seven"));
    // The first mentions are named; the ones past the share stay IDs, as an unknown name does.
    const QString shown = status->attributedText().string();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("@u1000 #c1000 @u1001 #c1001 "))) << shown.toStdString();
    EXPECT_TRUE(shown.trimmed().endsWith(QStringLiteral("@U1%1 #C1%1").arg(mentioned - 1, 3, 10, QLatin1Char('0'))))
        << shown.toStdString();
    EXPECT_FALSE(status->hasAllNames());
}
