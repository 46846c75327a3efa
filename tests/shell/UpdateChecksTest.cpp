// The update paths: the release-tag check against a tags endpoint of our own, and the prompt the
// relay's system constants drive.
#include "NewUpdateStatus.h"
#include "QuillfenUpdatePrompt.h"
#include "UpdateTagCheck.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

TEST(UpdateTagCheckTest, VersionsCompareDigitRunsAsNumbers)
{
    // In "2.10" against "2.9" the runs 10 and 9 are compared as numbers, so 2.10 is newer; by
    // characters it would be older. A leading zero does not count (2.09 equals 2.9), a longer
    // version beats its own beginning, and an empty one is below "0". The run of twenty nines does
    // not fit in 64 bits, so a comparison that converts to an integer would get that row wrong.
    const struct
    {
        const char *a;
        const char *b;
        // Compared for equality, so compareVersions has to return exactly -1, 0 or 1 and not just
        // a value with the right sign.
        int order;
    } cases[] = {
        {"2.10", "2.9", 1},
        {"2.9", "2.10", -1},
        {"2.9", "2.9", 0},
        {"1.10.1", "1.10", 1},
        {"0.1.0", "0.1.0", 0},
        {"2.09", "2.9", 0},
        {"10", "9", 1},
        {"1.0b", "1.0a", 1},
        {"", "0", -1},
        {"3.0", "2.99.99", 1},
        {"99999999999999999999", "1", 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(UpdateTagCheck::compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.order)
            << c.a << " vs " << c.b;
    }
}

TEST(UpdateTagCheckTest, OnlyANewerPrefixedFirstTagCounts)
{
    // The first row has 3.0 in second place and still expects 2.10: the first tag decides, even if
    // a later one is higher. The prefix is taken off repeatedly, so "quillfen-quillfen-3.0" gives
    // 3.0, and a bare prefix gives no version. JSON of another shape, or no JSON, counts as no
    // update.
    const struct
    {
        const char *body;
        const char *installed;
        const char *newer; // null: no notice
    } cases[] = {
        {R"([{"name":"quillfen-2.10"},{"name":"quillfen-3.0"}])", "2.9", "2.10"},
        {R"([{"name":"quillfen-2.9"}])", "2.9", nullptr},
        {R"([{"name":"quillfen-2.8"}])", "2.9", nullptr},
        {R"([{"name":"v3.0"}])", "2.9", nullptr},
        {R"([{"name":"quillfen-quillfen-3.0"}])", "2.9", "3.0"},
        {R"([{"name":"quillfen-"}])", "2.9", nullptr},
        {R"([{"name":3}])", "2.9", nullptr},
        {R"([3])", "2.9", nullptr},
        {R"([])", "2.9", nullptr},
        {R"({"name":"quillfen-3.0"})", "2.9", nullptr},
        {R"({"message":"API rate limit exceeded"})", "2.9", nullptr},
        {"not json", "2.9", nullptr},
    };
    for (const auto &c : cases) {
        const std::optional<QString> newer =
            UpdateTagCheck::newerTagVersion(QByteArray(c.body), QString::fromLatin1(c.installed));
        if (c.newer == nullptr) {
            EXPECT_FALSE(newer) << c.body;
        } else {
            // An empty optional compares unequal to a string, so a missing result fails here
            // without being dereferenced.
            EXPECT_EQ(newer, QString::fromLatin1(c.newer)) << c.body;
        }
    }
}

// A small HTTP server on the loopback address that counts its requests. The handler reads body and
// status when a request comes in, so one endpoint can serve a different answer for each case.
class TagsEndpoint
{
public:
    TagsEndpoint()
    {
        m_server.route(QStringLiteral("/repos/quillfen/quillfen/tags"), [this] {
            ++requests;
            return QHttpServerResponse("application/json", body, status);
        });
        // Port 0 lets the system choose a free port, so test processes running side by side do not
        // collide. The result is 0 if listening failed, which the test asserts against before
        // using url().
        port = m_server.listen(QHostAddress::LocalHost, 0);
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/repos/quillfen/quillfen/tags").arg(port)); }

    QByteArray body;
    QHttpServerResponse::StatusCode status = QHttpServerResponse::StatusCode::Ok;
    int requests = 0;
    quint16 port = 0;

private:
    // Declared last and therefore destroyed first, so the fields its handler uses outlive it.
    QHttpServer m_server;
};

TEST(UpdateTagCheckTest, ANewerTagBecomesTheUpdateNoticeAndFailuresStaySilent)
{
    TagsEndpoint endpoint;
    ASSERT_NE(endpoint.port, 0);
    // The NotFound row carries a tag that would count as newer, so the HTTP status alone has to
    // suppress the notice.
    const struct
    {
        QByteArray body;
        QHttpServerResponse::StatusCode status;
        bool notice;
    } cases[] = {
        {R"([{"name":"quillfen-2.10"}])", QHttpServerResponse::StatusCode::Ok, true},
        {R"([{"name":"quillfen-2.9"}])", QHttpServerResponse::StatusCode::Ok, false},
        {R"([{"name":"quillfen-2.10"}])", QHttpServerResponse::StatusCode::NotFound, false},
        {R"({"message":"Server Error"})", QHttpServerResponse::StatusCode::InternalServerError, false},
        {"<html>", QHttpServerResponse::StatusCode::Ok, false},
    };
    for (const auto &c : cases) {
        endpoint.body = c.body;
        endpoint.status = c.status;
        UpdateTagCheck check(endpoint.url(), QStringLiteral("2.9"));
        // Connected before the check starts, so the signal cannot be missed.
        QSignalSpy finished(&check, &UpdateTagCheck::finished);
        QList<std::shared_ptr<Status>> delivered;
        check.checkForUpdate([&](const std::shared_ptr<Status> &notice) { delivered << notice; });
        // finished has to come after failures as well. That gives the silent cases a definite end,
        // at which the list of delivered notices can be read; a notice must therefore arrive
        // before the signal.
        ASSERT_TRUE(finished.wait(10000)) << c.body.constData();
        ASSERT_EQ(delivered.size(), c.notice ? 1 : 0) << c.body.constData();
        if (c.notice) {
            EXPECT_NE(dynamic_cast<NewUpdateStatus *>(delivered[0].get()), nullptr);
            EXPECT_EQ(delivered[0]->text(), QStringLiteral("New version of Quillfen available!"));
        }
    }
    // Five cases and five requests: a failed check is not tried again on its own.
    EXPECT_EQ(endpoint.requests, 5);

    // Nobody listening: silent too.
    UpdateTagCheck unreachable(QUrl(QStringLiteral("http://127.0.0.1:1/tags")), QStringLiteral("2.9"));
    QSignalSpy finished(&unreachable, &UpdateTagCheck::finished);
    bool delivered = false;
    unreachable.checkForUpdate([&](const std::shared_ptr<Status> &) { delivered = true; });
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_FALSE(delivered);
}

TEST(QuillfenUpdatePromptTest, RequirementFromTheLowestBuilds)
{
    using Requirement = QuillfenUpdatePrompt::Requirement;
    // An invalid QVariant leaves its key out, so {} in the table below means that the relay did
    // not send that constant.
    const auto constants = [](QVariant enforced, QVariant recommended) {
        QVariantMap map;
        if (enforced.isValid()) {
            map.insert(QStringLiteral("enforced-lowest-build"), enforced);
        }
        if (recommended.isValid()) {
            map.insert(QStringLiteral("recommended-lowest-build"), recommended);
        }
        return map;
    };
    // A build is too old when it is below the lowest one; 120 against 120 is enough, and enforced
    // goes before recommended. A whole double such as 121.0 counts, but fractions, strings and
    // booleans are ignored: 120.5 would otherwise be above build 120, and true, read as 1, above
    // build 0. The build may carry a sign, while "12a" and an empty build lead to no prompt.
    const struct
    {
        const char *name;
        QVariantMap constants;
        const char *build;
        Requirement expected;
    } cases[] = {
        {"recommended", constants({}, 121), "120", Requirement::recommended},
        {"enforced", constants(121, {}), "120", Requirement::enforced},
        {"enforcedWins", constants(121, 130), "120", Requirement::enforced},
        {"bothLower", constants(100, 100), "120", Requirement::none},
        {"equalIsEnough", constants(120, 120), "120", Requirement::none},
        {"enforcedMetRecommendedNot", constants(110, 121), "120", Requirement::recommended},
        {"noConstants", {}, "120", Requirement::none},
        {"wholeDouble", constants(121.0, {}), "120", Requirement::enforced},
        {"fraction", constants(120.5, {}), "120", Requirement::none},
        {"text", constants(QStringLiteral("121"), {}), "120", Requirement::none},
        {"boolean", constants(true, {}), "0", Requirement::none},
        {"plusSign", constants(121, {}), "+120", Requirement::enforced},
        {"negative", constants(0, {}), "-1", Requirement::enforced},
        {"buildNotANumber", constants(121, {}), "12a", Requirement::none},
        {"buildEmpty", constants(121, {}), "", Requirement::none},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(QuillfenUpdatePrompt::requirementFor(c.constants, QString::fromLatin1(c.build)), c.expected)
            << c.name;
    }
}

// Presses the button with `text` of the next modal alert, and notes what it said.
struct AlertAnswer
{
    // Has to be created before the alert opens, because evaluate returns after the alert is
    // answered. The timer then fires inside the alert's own event loop.
    explicit AlertAnswer(QString text) : button(std::move(text))
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto *alert = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // The first ticks may come before the alert is up, so the timer keeps running until
            // there is a visible one.
            if (alert == nullptr || !alert->isVisible()) {
                return;
            }
            // Stopped first, so that no later tick handles the same alert a second time while it
            // closes.
            timer.stop();
            // Everything is copied before the click, which closes the alert.
            message = alert->text();
            informative = alert->informativeText();
            icon = alert->icon();
            for (QAbstractButton *b : alert->buttons()) {
                buttons << b->text();
            }
            for (QAbstractButton *b : alert->buttons()) {
                if (b->text() == button) {
                    b->click();
                    return;
                }
            }
            // With no button of that text the alert is still closed, so evaluate returns and the
            // comparisons report the mismatch instead of the test hanging.
            alert->reject();
        });
        timer.start();
    }
    QString button;
    QTimer timer;
    QString message;
    QString informative;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
};

TEST(QuillfenUpdatePromptTest, TheAlertAndWhatItsAnswersDo)
{
    const struct
    {
        const char *name;
        const char *key;
        const char *press;
        QStringList expectedButtons;
        QString informative;
        // The order counts: when an update is enforced, the download page is opened before the
        // application quits.
        QStringList expectedActions;
    } cases[] = {
        {"recommendedOk",
         "recommended-lowest-build",
         "OK",
         {QStringLiteral("OK"), QStringLiteral("Not now")},
         QStringLiteral("Please update Quillfen to the latest version."),
         {QStringLiteral("checkForUpdates")}},
        {"recommendedNotNow",
         "recommended-lowest-build",
         "Not now",
         {QStringLiteral("OK"), QStringLiteral("Not now")},
         QStringLiteral("Please update Quillfen to the latest version."),
         {}},
        {"enforced",
         "enforced-lowest-build",
         "OK",
         {QStringLiteral("OK")},
         QStringLiteral("This version of Quillfen is no longer supported. Please update it to keep using Quillfen."),
         {QStringLiteral("openDownloadPage"), QStringLiteral("quit")}},
    };
    for (const auto &c : cases) {
        QStringList actions;
        const QuillfenUpdatePrompt::Actions handlers{
            .openDownloadPage = [&] { actions << QStringLiteral("openDownloadPage"); },
            .checkForUpdates = [&] { actions << QStringLiteral("checkForUpdates"); },
            .quit = [&] { actions << QStringLiteral("quit"); },
        };
        AlertAnswer answer{QString::fromLatin1(c.press)};
        QuillfenUpdatePrompt::evaluate({{QString::fromLatin1(c.key), 121}}, QStringLiteral("120"), handlers);
        EXPECT_EQ(answer.message, QStringLiteral("A new version of Quillfen is available.")) << c.name;
        EXPECT_EQ(answer.informative, c.informative) << c.name;
        EXPECT_EQ(answer.buttons, c.expectedButtons) << c.name;
        // Checks both directions: the enforced alert has the critical icon and the recommended one
        // must not.
        EXPECT_EQ(answer.icon == QMessageBox::Critical,
                  QString::fromLatin1(c.key).startsWith(QLatin1String("enforced")))
            << c.name;
        EXPECT_EQ(actions, c.expectedActions) << c.name;
    }

    // Nothing to ask: no alert, no action.
    QStringList actions;
    // Build 120 is above the lowest build 100, so evaluate has to return without a box. No
    // AlertAnswer is waiting here to press a button.
    QuillfenUpdatePrompt::evaluate({{QStringLiteral("recommended-lowest-build"), 100}}, QStringLiteral("120"),
                                   {.openDownloadPage = [&] { actions << QStringLiteral("open"); },
                                    .checkForUpdates = [&] { actions << QStringLiteral("check"); },
                                    .quit = [&] { actions << QStringLiteral("quit"); }});
    EXPECT_TRUE(actions.isEmpty());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

} // namespace
