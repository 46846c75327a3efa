#include "QuillfenSlackAccount.h"
#include "SlackRenderTestSupport.h"
#include "SlackStatus.h"
#include "SlackUser.h"
#include "UserDefaults.h"

#include <gtest/gtest.h>

namespace {

class SlackStatusTest : public ::testing::Test
{
protected:
    void SetUp() override { writeCacheFile(cache, acmeSnapshot()); }

    std::shared_ptr<QuillfenSlackAccount> account(std::optional<QString> domain = QStringLiteral("acme.slack.com"))
    {
        return std::make_shared<QuillfenSlackAccount>(
            QStringLiteral("T1"), QStringLiteral("Acme"), std::move(domain), QStringLiteral("U0ME"),
            QStringLiteral("me"),
            QuillfenSlackAccount::Stores{.keychain = nullptr, .defaults = &defaults, .serverAPI = nullptr,
                                         .appSession = nullptr, .infoCache = &cache});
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
        const SlackStatus status(QStringLiteral("x"), QString::fromUtf8(c.ts), std::nullopt, QStringLiteral("C1"), acme);
        EXPECT_EQ(status.createdAt().isValid(), c.hasDate) << c.ts;
        EXPECT_EQ(status.url(), QUrl(QString::fromUtf8(c.url))) << c.ts;
    }
    EXPECT_EQ(SlackStatus(QStringLiteral("x"), QStringLiteral("1.5e3"), std::nullopt, QStringLiteral("C1"), acme)
                  .createdAt(),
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
