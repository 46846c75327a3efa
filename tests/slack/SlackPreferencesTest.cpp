// A Slack workspace added, used and removed in the preferences' Accounts pane with the pointer and
// the keyboard: X events through xdotool on the test session's display, against the relay contract
// server and the fake Slack Web API.
#include "SlackLiveTestSupport.h"

#include "AccountKindUi.h"
#include "AccountsSettingView.h"
#include "ChannelRejectionsWindowController.h"
#include "ElidingLabel.h"
#include "QuillfenSystemConstants.h"
#include "RealInput.h"
#include "SettingAccountDetailSlackView.h"
#include "SignInWebWindow.h"
#include "SlackAccountKindUi.h"
#include "SlackChannelSelectionWindowController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QJsonArray>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QStandardItemModel>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace {

// For waits that hang on the log-in web page; the shorter limit below serves the other steps. A
// wait ends as soon as its condition holds, so long limits cost time only when a step fails.
constexpr int PageTimeoutMs = 60000;
constexpr int StepTimeoutMs = 20000;

// Ties the parts together: the relay's log-in identity, the fake Web API, the account's identifier
// and the cache file's name all use this ID.
const QString TeamId = QStringLiteral("T0PREFS");
const QString TeamName = QStringLiteral("Preference Trials");

// Puts a real Accounts pane on the live fixture's settings, relay and fake API. Tests work it
// through screen clicks and key presses, then compare what the pane shows with what the relay and
// the preferences hold. Input arrives through the event loop, so an effect is waited for rather
// than read straight after a click.
class SlackPreferencesTest : public SlackLiveFixture
{
protected:
    void SetUp() override
    {
        // Comes first, since the steps below use what the base fixture provides, such as the relay
        // client and the subscriptions.
        SlackLiveFixture::SetUp();
        // The relay's log-in page signs in this user of this workspace, its bot in two channels.
        control(QStringLiteral("/control/log_in_identity"),
                {{QStringLiteral("team_id"), TeamId},
                 {QStringLiteral("team_name"), TeamName},
                 {QStringLiteral("slack_user_id"), QStringLiteral("U0PREFS")},
                 {QStringLiteral("display_name"), QStringLiteral("prefs")},
                 {QStringLiteral("access_token"), slackToken},
                 {QStringLiteral("channels"), QJsonObject{{QStringLiteral("C0GENERAL"), QStringLiteral("general")},
                                                          {QStringLiteral("C0RANDOM"), QStringLiteral("random")}}}});
        // The Web API has to name the same team and user as the relay's log-in page, so that both
        // describe one account.
        api.setIdentity({{QStringLiteral("team_id"), TeamId},
                         {QStringLiteral("team"), TeamName},
                         {QStringLiteral("user_id"), QStringLiteral("U0PREFS")},
                         {QStringLiteral("user"), QStringLiteral("prefs")},
                         {QStringLiteral("url"), QStringLiteral("https://preference-trials.slack.com/")}});
        // Stands in for the constants the relay serves. "enabled" decides whether the add menu
        // offers Slack, and the test below switches it off for a moment.
        defaults.setValue(QString::fromLatin1(QuillfenSystemConstants::defaultsKey),
                          QJsonDocument(QJsonObject{{QStringLiteral("slack"),
                                                     QJsonObject{{QStringLiteral("enabled"), true},
                                                                 {QStringLiteral("oauth-user-agent"), QString()}}}})
                              .toJson(QJsonDocument::Compact));

        // Slack is registered before the pane is built from the registry.
        SlackAccountKindUi::registerKindUi(
            kindUis, 3, {.relay = client.get(), .subscriptions = subscriptions.get(), .stores = stores()});
        pane = std::make_unique<AccountsSettingView>(
            *settings, NotificationCenter::defaultCenter(),
            AccountsSettingView::Services{.kindUis = &kindUis, .accountNeedsAuthentication = {}});
        pane->setWindowTitle(QStringLiteral("Accounts"));
        pane->move(80, 80);
        pane->show();
        // A fatal failure here keeps the test body from running against a pane that never
        // appeared.
        ASSERT_TRUE(input.waitUntilReady(pane.get(), false));
    }
    void TearDown() override
    {
        // The pane uses the base fixture's settings, so it goes before the base is torn down. A
        // sign-in window is looked up among the application's windows, because a test that stopped
        // early can leave one open.
        pane.reset();
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (qobject_cast<SignInWebWindow *>(window) != nullptr) {
                delete window;
            }
        }
        SlackLiveFixture::TearDown();
    }

    // Slack lists these channels of the user's.
    void setSlackChannels(const QList<std::pair<QString, QString>> &channels)
    {
        // Every channel is listed as public and joined, including one the relay's bot is not in.
        // The picker can therefore offer a channel that the relay then refuses.
        QJsonArray list;
        for (const auto &[id, name] : channels) {
            list.append(QJsonObject{{QStringLiteral("id"), id},
                                    {QStringLiteral("name"), name},
                                    {QStringLiteral("is_private"), false},
                                    {QStringLiteral("is_member"), true}});
        }
        api.setMemberChannels(list);
    }

    // A left click on the middle of a widget, once it shows.
    bool clickOn(QWidget *widget)
    {
        // The centre is worked out only after the wait succeeds, so it comes from the widget's
        // position once shown.
        return input.waitUntilReady(widget, false) && input.click(RealInput::centreOf(widget));
    }

    // The shown top-level window of type T, if any.
    template<typename T>
    static T *shownWindow()
    {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            // The visibility check passes over windows of the type that exist but are hidden.
            if (auto *found = qobject_cast<T *>(window); found != nullptr && found->isVisible()) {
                return found;
            }
        }
        return nullptr;
    }

    // Where the relay's "Log in with Slack" link shows on the screen, once the page has laid it out.
    static std::optional<QPoint> logInLinkOnScreen(SignInWebWindow *window)
    {
        // The wait below runs the event loop, during which the window can be closed and destroyed;
        // the guard then turns null.
        const QPointer<SignInWebWindow> guard(window);
        // The script's answer can arrive after this function has timed out and returned. The
        // callback therefore shares ownership of the result and the flag instead of referring to
        // locals.
        auto rect = std::make_shared<std::optional<QRectF>>();
        auto asking = std::make_shared<bool>(false);
        const bool found = QTest::qWaitFor(
            [&] {
                // A vanished window ends the wait as well; the check after the wait tells the two
                // outcomes apart.
                if (!guard || rect->has_value()) {
                    return true;
                }
                // Keeps one script under way at a time. An answer without a usable box clears the
                // flag, so the next poll asks again.
                if (!*asking) {
                    *asking = true;
                    // The call returns at once and the answer comes later through the event loop.
                    // The script gives null until the document is complete and the link exists.
                    guard->webView()->page()->runJavaScript(
                        QStringLiteral("(function(){var a=document.getElementById('authorize');"
                                       "if(!a||document.readyState!=='complete')return null;"
                                       "var r=a.getBoundingClientRect();return [r.left,r.top,r.width,r.height];})()"),
                        [rect, asking](const QVariant &value) {
                            // Null turns into an empty list and fails the size check; a box
                            // without width or height is a link that takes up no space yet.
                            const QVariantList box = value.toList();
                            if (box.size() == 4 && box.at(2).toDouble() > 0 && box.at(3).toDouble() > 0) {
                                *rect = QRectF(box.at(0).toDouble(), box.at(1).toDouble(), box.at(2).toDouble(),
                                               box.at(3).toDouble());
                            }
                            *asking = false;
                        });
                }
                return false;
            },
            PageTimeoutMs);
        if (!found || !guard || !rect->has_value()) {
            return std::nullopt;
        }
        // The page's CSS pixels are the view's at the page's zoom.
        const QPointF centre = (*rect)->center() * guard->webView()->zoomFactor();
        // A link at left 100, top 40, 80 wide and 20 high has its centre at (140, 50). At a zoom
        // of 1.5 that is (210, 75) in the view, which is then moved to screen coordinates for the
        // click.
        return guard->webView()->mapToGlobal(centre.toPoint());
    }

    // The open channel picker of the pane, once its window shows and its channels are loaded.
    SlackChannelSelectionWindowController *openPicker()
    {
        SlackChannelSelectionWindowController *picker = nullptr;
        const bool open = QTest::qWaitFor(
            [&] {
                // Looked up again at each poll, as the picker may not exist yet when the wait
                // starts.
                picker = pane->findChild<SlackChannelSelectionWindowController *>();
                return picker != nullptr && picker->window() != nullptr && picker->window()->isVisible() &&
                       !picker->isBusy();
            },
            StepTimeoutMs);
        // A picker that exists but stays hidden or busy counts as not open, so the caller gets
        // null for it too.
        return open && input.waitUntilReady(picker->window(), false) ? picker : nullptr;
    }

    // Clicks the checkbox of the picker's row of `channelId`.
    bool clickChannel(SlackChannelSelectionWindowController *picker, const QString &channelId)
    {
        // These are the rows left by the filter, so a channel that is filtered out gives false.
        // The row number handed to checkboxRect counts within this list, not within allRows().
        const QList<SlackChannelSelectionWindowController::Row> &rows = picker->rows();
        for (int row = 0; row < rows.size(); ++row) {
            if (rows.at(row).channelId == channelId) {
                // The rectangle is used as screen coordinates without further mapping. An empty
                // one offers no point to click and counts as a failure.
                const QRect box = picker->checkboxRect(row);
                return !box.isEmpty() && input.click(box.center());
            }
        }
        return false;
    }

    // The relay's linkage, looked up afresh: the relay drops the session with its last linkage.
    RelayStore::Linkage *relayLinkage(qint64 linkageId)
    {
        // Null can mean that the session is gone or only the linkage; a caller who needs to know
        // which must ask the store for the session.
        RelayStore::Session *relayed = relay.store().session(sessionToken);
        return relayed != nullptr ? relay.store().linkage(*relayed, linkageId) : nullptr;
    }
    // The channels the relay forwards for the linkage.
    QSet<QString> memberships(qint64 linkageId)
    {
        const RelayStore::Linkage *linkage = relayLinkage(linkageId);
        // A missing linkage gives the same empty set as one without channels, so a comparison with
        // an empty set would not prove that the linkage exists.
        return linkage != nullptr ? QSet<QString>(linkage->memberships.begin(), linkage->memberships.end())
                                  : QSet<QString>();
    }

    // Declared before the pane, which holds a pointer to it and so is destroyed first.
    AccountKindUiRegistry kindUis;
    std::unique_ptr<AccountsSettingView> pane;
    RealInput input;
};

// One continuous story: each stage starts from the state the last one left. Checks that later
// steps build on are fatal; the others let the run go on.
TEST_F(SlackPreferencesTest, AWorkspaceIsAddedUsedAndRemovedWithPointerAndKeyboard)
{
    // The relay's bot is in the first two channels only; the third is there to be refused.
    setSlackChannels({{QStringLiteral("C0GENERAL"), QStringLiteral("general")},
                      {QStringLiteral("C0RANDOM"), QStringLiteral("random")},
                      {QStringLiteral("C0SECRET"), QStringLiteral("secret-plans")}});
    // Gives "quillfen-slack:T0PREFS", the key under which the settings list the account.
    const QString identifier = QStringLiteral("quillfen-slack:") + TeamId;

    // While the relay has Slack turned off, the menu does not offer it.
    const QVariant constants = defaults.value(QString::fromLatin1(QuillfenSystemConstants::defaultsKey));
    defaults.setValue(QString::fromLatin1(QuillfenSystemConstants::defaultsKey),
                      QByteArrayLiteral(R"({"slack":{"enabled":false}})"));
    pane->updateAddAccountMenu();
    // The item is hidden, not removed, so it can still be found by name while Slack is off.
    EXPECT_FALSE(pane->addAccountMenu()->findChild<QAction *>(QStringLiteral("addSlackAccount"))->isVisible());
    // No menu update is called after this. The item must be visible again once the click on "+"
    // has opened the menu, so the menu has to pick up the change by itself.
    defaults.setValue(QString::fromLatin1(QuillfenSystemConstants::defaultsKey), constants);

    // "+" and the menu's "Slack…".
    ASSERT_TRUE(clickOn(pane->addAccountButton()));
    QMenu *menu = pane->addAccountMenu();
    ASSERT_TRUE(input.waitUntilReady(menu, false));
    QAction *slackItem = menu->findChild<QAction *>(QStringLiteral("addSlackAccount"));
    ASSERT_NE(slackItem, nullptr);
    ASSERT_TRUE(slackItem->isVisible());
    // A menu item is an action without a widget of its own, so its place is taken from the menu's
    // geometry and mapped to the screen.
    ASSERT_TRUE(input.click(menu->mapToGlobal(menu->actionGeometry(slackItem).center())));

    // The relay's log-in page in the sign-in window; its link clicked where it shows.
    SignInWebWindow *signIn = nullptr;
    // The condition also stores the window it finds, so the pointer is set once the wait has
    // succeeded.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (signIn = shownWindow<SignInWebWindow>()) != nullptr; }, StepTimeoutMs))
        << "no sign-in window";
    ASSERT_TRUE(input.waitUntilReady(signIn, false));
    const std::optional<QPoint> link = logInLinkOnScreen(signIn);
    ASSERT_TRUE(link.has_value()) << "the log-in page never showed its link";
    ASSERT_TRUE(input.click(*link));

    // Listed, streaming, and linked on the relay with the page's session.
    ASSERT_TRUE(QTest::qWaitFor([&] { return settings->accountWithIdentifier(identifier) != nullptr; }, PageTimeoutMs))
        << "the workspace was never listed";
    std::shared_ptr<Account> account = settings->accountWithIdentifier(identifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return settings->isAccountStreaming(*account); }, StepTimeoutMs));
    // Fatal, because the message published further down needs a connected client to reach.
    ASSERT_TRUE(waitForConnection());
    EXPECT_EQ(pane->accountModel()->rowCount(), 1);
    EXPECT_EQ(pane->accountModel()->index(0, 0).data(Qt::DisplayRole).toString(), account->shortDisplayName());
    const auto slackAccount = stored(TeamId);
    ASSERT_TRUE(slackAccount);
    // Checked before the optional is read. This ID links the client's account to the relay's
    // record in the membership, publishing and removal checks.
    ASSERT_TRUE(slackAccount->linkageId().has_value());
    const qint64 linkageId = *slackAccount->linkageId();
    ASSERT_NE(relayLinkage(linkageId), nullptr);

    // The channel picker opens by itself for the new workspace, which is selected. Two channels are
    // checked; a filter typed and cleared with Escape changes nothing; "Done" has the relay forward
    // those two.
    const QString general = QStringLiteral("C0GENERAL");
    const QString random = QStringLiteral("C0RANDOM");
    const QString secret = QStringLiteral("C0SECRET");
    SlackChannelSelectionWindowController *picker = openPicker();
    ASSERT_NE(picker, nullptr) << "the channel picker did not open";
    EXPECT_EQ(picker->window()->parentWidget(), pane.get()) << "a sheet on the preferences window";
    ASSERT_TRUE(pane->detailSelectedAccount());
    EXPECT_EQ(pane->detailSelectedAccount()->identifier(), identifier);
    // The pane chooses the detail view by account kind; the cast fails if another kind's view is
    // returned.
    auto *detail = qobject_cast<SettingAccountDetailSlackView *>(pane->detailView(account->kind()));
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->workspaceValue()->fullText(), TeamName);
    ASSERT_EQ(picker->allRows().size(), 3);
    ASSERT_TRUE(clickChannel(picker, general));
    // The click takes effect some time after it is sent. Waiting for each checkbox keeps the two
    // toggles apart.
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker->selectedChannelIds().contains(general); }, StepTimeoutMs));
    ASSERT_TRUE(clickChannel(picker, random));
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker->selectedChannelIds().contains(random); }, StepTimeoutMs));

    ASSERT_TRUE(clickOn(picker->filterField()));
    // Passing true also waits for keyboard focus; keys sent earlier could land in another widget.
    ASSERT_TRUE(input.waitUntilReady(picker->filterField(), true)) << "the picker never got the keyboard";
    // Capitals must match "secret-plans", so the filter ignores case.
    ASSERT_TRUE(input.type(QStringLiteral("SECRET")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker->filterQuery() == QStringLiteral("SECRET"); }, StepTimeoutMs))
        << picker->filterQuery().toStdString();
    ASSERT_EQ(picker->rows().size(), 1);
    EXPECT_EQ(picker->rows().first().channelId, secret);
    ASSERT_TRUE(input.pressKey(QStringLiteral("Escape")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker->filterField()->text().isEmpty(); }, StepTimeoutMs));
    EXPECT_EQ(picker->rows().size(), 3);
    EXPECT_TRUE(picker->window()->isVisible()) << "Escape on a filter only clears it";
    // The two checked channels were out of sight while the filter held one row, and their checks
    // must survive that.
    EXPECT_EQ(picker->selectedChannelIds(), (QSet<QString>{general, random}));

    // Closing may delete the window or merely hide it. The guarded pointer lets the wait below
    // accept either.
    QPointer<QDialog> pickerWindow(picker->window());
    ASSERT_TRUE(clickOn(picker->doneButton()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pickerWindow.isNull() || !pickerWindow->isVisible(); }, StepTimeoutMs))
        << "the picker stayed open";
    // Read without waiting: the relay must already have the new channels by the time the picker
    // closes.
    EXPECT_EQ(memberships(linkageId), (QSet<QString>{general, random}));

    // A message in one of them rains.
    EXPECT_GT(
        publish(linkageId, general,
                slackMessage(QStringLiteral("rain on general"), TeamId, general, QStringLiteral("1700000000.000100"))),
        0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sink.slackStatuses().isEmpty(); }, StepTimeoutMs));
    EXPECT_EQ(sink.slackStatuses().first()->text(), QStringLiteral("rain on general"));

    // A channel without the relay's bot is refused: listed under its reason, then unchecked.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return detail->channelsValue()->fullText() == QStringLiteral("general, random"); }, StepTimeoutMs))
        << detail->channelsValue()->fullText().toStdString();
    ASSERT_TRUE(clickOn(detail->channelsButton()));
    picker = openPicker();
    ASSERT_NE(picker, nullptr) << "the channel picker did not open again";
    // The reopened picker starts from the channels saved before, not from an empty choice.
    EXPECT_EQ(picker->selectedChannelIds(), (QSet<QString>{general, random}));
    ASSERT_TRUE(clickChannel(picker, secret));
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker->selectedChannelIds().contains(secret); }, StepTimeoutMs));
    ASSERT_TRUE(clickOn(picker->doneButton()));
    ChannelRejectionsWindowController *rejections = nullptr;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (rejections = picker->rejectionsController()) != nullptr; }, StepTimeoutMs))
        << "no rejection sheet";
    ASSERT_TRUE(input.waitUntilReady(rejections->window(), false));
    // Refused channels are grouped by reason. The two accepted ones must not appear, which leaves
    // one group with one channel.
    ASSERT_EQ(rejections->groups().size(), 1);
    EXPECT_EQ(rejections->groups().first().reason,
              QStringLiteral("Please invite the Quillfen bot to this channel first."));
    EXPECT_EQ(rejections->groups().first().channels, QStringList{QStringLiteral("# secret-plans")});
    ASSERT_TRUE(clickOn(rejections->okButton()));
    // The controller goes back to null once the sheet is dismissed, so the local pointer must not
    // be used after this.
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker->rejectionsController() == nullptr; }, StepTimeoutMs));
    EXPECT_TRUE(picker->window()->isVisible()) << "the picker stays open after a refusal";
    EXPECT_EQ(picker->selectedChannelIds(), (QSet<QString>{general, random}));
    // The refusal leaves the relay's channels as they were; the accepted two are not lost with the
    // refused one.
    EXPECT_EQ(memberships(linkageId), (QSet<QString>{general, random}));
    // The guard is set again, as it still refers to the window of the first opening.
    pickerWindow = picker->window();
    ASSERT_TRUE(clickOn(picker->cancelButton()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pickerWindow.isNull() || !pickerWindow->isVisible(); }, StepTimeoutMs));

    const QString cacheFile = dir.filePath(QStringLiteral("cache/%1.json").arg(TeamId));
    // The file has to be seen here first, or its absence after the removal would prove nothing.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(cacheFile); }, StepTimeoutMs));

    // Removal: the row, "−", "Yes".
    const QRect row = pane->accountTableView()->visualRect(pane->accountModel()->index(0, 0));
    // The row's rectangle is relative to the viewport. Mapping it from the table itself would miss
    // by the size of any frame or header.
    ASSERT_TRUE(input.click(pane->accountTableView()->viewport()->mapToGlobal(row.center())));
    // Removal becomes possible only once the click has selected a row.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->removeAccountButton()->isEnabled(); }, StepTimeoutMs));
    ASSERT_TRUE(clickOn(pane->removeAccountButton()));
    QMessageBox *question = nullptr;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (question = pane->findChild<QMessageBox *>()) != nullptr; }, StepTimeoutMs));
    QAbstractButton *yes = nullptr;
    // The button is found by the text the user reads, and a missing "Yes" stops the test before
    // the click.
    for (QAbstractButton *button : question->buttons()) {
        if (button->text() == QStringLiteral("Yes")) {
            yes = button;
        }
    }
    ASSERT_NE(yes, nullptr);
    ASSERT_TRUE(clickOn(yes));

    // Gone from the list, the preferences, the keyring, the cache folder and the relay.
    EXPECT_TRUE(QTest::qWaitFor([&] { return pane->accountModel()->rowCount() == 0; }, StepTimeoutMs));
    // From here to the cache file nothing is waited for: once the row has gone, the account's
    // local data must be gone too.
    EXPECT_EQ(settings->accountWithIdentifier(identifier), nullptr);
    EXPECT_FALSE(stored(TeamId));
    EXPECT_FALSE(defaults.value(QString::fromLatin1(QuillfenSlackAccount::defaultsKey)).toMap().contains(TeamId));
    // The account object from before the removal is still held, and asking it for its token must
    // now find none.
    EXPECT_FALSE(slackAccount->accessToken().has_value());
    EXPECT_FALSE(QFile::exists(cacheFile));
    // The relay dropped the linkage and, with its last one, the app session, which the client forgets.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !session.token().has_value(); }, StepTimeoutMs))
        << "the client still holds the app session";
    EXPECT_EQ(relayLinkage(linkageId), nullptr) << "the relay still holds the linkage";
    // Tells a dropped session from a dropped linkage, which the check above cannot do.
    EXPECT_EQ(relay.store().session(sessionToken), nullptr);
}

} // namespace
