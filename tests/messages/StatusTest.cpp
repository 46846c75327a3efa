/*
 * Checks what statuses, users and accounts answer when little or nothing has been set on them. The
 * main rule is fallback: a rich text that is missing is made from the plain one, and a content
 * warning takes the place of the body only when it has a character. The rest covers the base class
 * refusing actions by exception and the identifiers that notices make for themselves.
 */
#include "Status.h"
#include "Account.h"
#include "DummyStatus.h"
#include "NewUpdateStatus.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// One row of the spoiler table: the three inputs and the two answers expected from them.
struct SpoilerCase
{
    // Becomes the end of the generated test's name, so it has to be unique in the table and made
    // of characters GoogleTest accepts there.
    const char *name;
    QString text;
    QString spoiler;
    // With nullopt the setter is not called at all, which is a different case from setting an
    // empty rich text.
    std::optional<QString> attributedSpoiler;
    QString expectedSpoilerOrText;
    QString expectedAttributed;
};

// GoogleTest finds this overload by argument type and prints the case's name in place of the raw
// bytes of the struct.
void PrintTo(const SpoilerCase &c, std::ostream *os)
{
    *os << c.name;
}

class StatusSpoilerTest : public ::testing::TestWithParam<SpoilerCase>
{};

// The plain and the rich answer are chosen separately, so one can give the warning while the other
// gives the body.
TEST_P(StatusSpoilerTest, PicksTheContentWarningOnlyWhenItHasACharacter)
{
    const SpoilerCase &c = GetParam();
    Status status;
    status.setText(c.text);
    status.setSpoilerText(c.spoiler);
    if (c.attributedSpoiler) {
        status.setAttributedSpoilerText(RichText(*c.attributedSpoiler));
    }
    EXPECT_EQ(status.spoilerOrText(), c.expectedSpoilerOrText);
    EXPECT_EQ(status.attributedSpoilerOrText().string(), c.expectedAttributed);
}

// In "space" a single blank counts as a warning and hides the body. In "warning" only the plain
// spoiler is set, so the plain answer is "cw" while the rich one stays "body".
INSTANTIATE_TEST_SUITE_P(Cases, StatusSpoilerTest,
                         ::testing::Values(SpoilerCase{"empty", QStringLiteral("body"), QStringLiteral(""), QString(),
                                                       QStringLiteral("body"), QStringLiteral("body")},
                                           SpoilerCase{"space", QStringLiteral("body"), QStringLiteral(" "),
                                                       QStringLiteral(" "), QStringLiteral(" "), QStringLiteral(" ")},
                                           SpoilerCase{"warning", QStringLiteral("body"), QStringLiteral("cw"),
                                                       std::nullopt, QStringLiteral("cw"), QStringLiteral("body")}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(StatusTest, AttributedTextFallsBackToPlainText)
{
    Status status;
    EXPECT_TRUE(status.attributedText().isEmpty());
    status.setText(QStringLiteral("plain"));
    EXPECT_EQ(status.attributedText(), RichText(QStringLiteral("plain")));
    // Once set, the rich text wins over the plain one.
    status.setAttributedText(RichText(QStringLiteral("rich")));
    EXPECT_EQ(status.attributedText().string(), QStringLiteral("rich"));
}

TEST(StatusTest, ScriptingAccessorsAreNeverNull)
{
    Status empty;
    // QString tells null from empty, and isEmpty is true for both, so the loop checks both
    // properties.
    for (const QString &value : {empty.textForScripting(), empty.rawTextForScripting(), empty.usernameForScripting(),
                                 empty.screenNameForScripting()}) {
        EXPECT_FALSE(value.isNull());
        EXPECT_TRUE(value.isEmpty());
    }

    Status status;
    status.setText(QStringLiteral("raw :emoji:"));
    // U+FFFC is the character that holds the place of an embedded object, here where the raw text
    // has :emoji:. The two accessors must keep these forms apart.
    status.setAttributedText(RichText(QStringLiteral("raw \uFFFC")));
    auto user = std::make_shared<User>();
    user->setUsername(QStringLiteral("alice"));
    user->setScreenName(QStringLiteral("Alice"));
    status.setUser(user);
    EXPECT_EQ(status.textForScripting(), QStringLiteral("raw \uFFFC"));
    EXPECT_EQ(status.rawTextForScripting(), QStringLiteral("raw :emoji:"));
    EXPECT_EQ(status.usernameForScripting(), QStringLiteral("alice"));
    EXPECT_EQ(status.screenNameForScripting(), QStringLiteral("Alice"));
}

TEST(StatusTest, BaseStatusSupportsNoActions)
{
    Status status;
    EXPECT_FALSE(status.canReply() || status.canBookmark() || status.canFavourite() || status.canReblog());
    const auto expectNotImplemented = [](const std::function<void()> &call) {
        try {
            call();
            // Reached when the call returns normally; it records the failure and lets the
            // remaining actions be tried.
            ADD_FAILURE() << "no exception";
        } catch (const std::logic_error &error) {
            EXPECT_STREQ(error.what(), "Not implemented");
        }
    };
    expectNotImplemented([&] { status.replyToStatusWithText(QStringLiteral("x"), {}); });
    expectNotImplemented([&] { status.bookmarkStatusWithCompletionHandler({}); });
    expectNotImplemented([&] { status.favouriteStatusWithCompletionHandler({}); });
    expectNotImplemented([&] { status.reblogStatusWithCompletionHandler({}); });
}

TEST(StatusTest, NoticesGetFreshUpperCaseIdentifiers)
{
    const QRegularExpression uuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    const DummyStatus first(QStringLiteral("same words"));
    const DummyStatus second(QStringLiteral("same words"));
    // The words are the same, so the identifier cannot be derived from the text alone.
    EXPECT_NE(first.statusID(), second.statusID());
    for (const Status *status : {static_cast<const Status *>(&first), static_cast<const Status *>(&second)}) {
        ASSERT_TRUE(status->statusID().startsWith(QStringLiteral("Dummy-")));
        // Skips the 6 characters of "Dummy-"; for "NewUpdate-" below it is 10.
        EXPECT_TRUE(uuid.match(status->statusID().mid(6)).hasMatch()) << status->statusID().toStdString();
        EXPECT_EQ(status->user(), nullptr);
    }
    const NewUpdateStatus update;
    EXPECT_TRUE(update.statusID().startsWith(QStringLiteral("NewUpdate-")));
    EXPECT_TRUE(uuid.match(update.statusID().mid(10)).hasMatch());
}

TEST(StatusTest, UserAndAccountDefaults)
{
    User user;
    EXPECT_TRUE(user.attributedScreenName().isEmpty());
    user.setScreenName(QStringLiteral("Bob"));
    EXPECT_EQ(user.attributedScreenName().string(), QStringLiteral("Bob"));

    // Overrides displayName alone, so the short name checked below has to come from it.
    struct NamedAccount : Account
    {
        QString displayName() const override { return QStringLiteral("bob@example.social"); }
    };
    const NamedAccount named;
    EXPECT_EQ(named.shortDisplayName(), QStringLiteral("bob@example.social"));
    const Account base;
    EXPECT_EQ(base.displayName(), QStringLiteral("[Account]"));
    EXPECT_TRUE(base.identifier().isEmpty());
    EXPECT_TRUE(base.serviceImage().isNull());
}

} // namespace
