// The Slack account pane, the channel picker and its rejection sheet on the test session's X display,
// against the relay contract server and the fake Slack Web API: what the picker lists and in which
// order, its filter, status line and keys, how it saves (locally, through the relay, with refusals)
// and how it fails; the pane's texts and buttons.
#include "ChannelRejectionsWindowController.h"
#include "ElidingLabel.h"
#include "QuillfenEnterpriseAuthWindowController.h"
#include "SettingAccountDetailSlackView.h"
#include "SlackChannelSelectionWindowController.h"
#include "SlackLiveTestSupport.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QJsonArray>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>

#include <thread>

// Readable failures.
void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

using Picker = SlackChannelSelectionWindowController;
using ChannelSet = QMap<QString, QString>;

const QString membershipsPath = QStringLiteral("/api/slack/channel_memberships");

// For looking at the windows by eye: with QUILLFEN_SCREENSHOT_DIR set, the tests leave pictures there.
void keepPicture(QWidget *widget, const QString &name)
{
    const QString dir = qEnvironmentVariable("QUILLFEN_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        widget->grab().save(QDir(dir).filePath(name));
    }
}

struct Channel
{
    QString id;
    QString name;
    bool isPrivate = false;
    bool isMember = true;
};

QJsonArray channelsJson(const QList<Channel> &channels)
{
    QJsonArray array;
    for (const Channel &channel : channels) {
        array.append(QJsonObject{{QStringLiteral("id"), channel.id},
                                 {QStringLiteral("name"), channel.name},
                                 {QStringLiteral("is_private"), channel.isPrivate},
                                 {QStringLiteral("is_member"), channel.isMember}});
    }
    return array;
}

QStringList labelsOf(const QList<Picker::Row> &rows)
{
    QStringList labels;
    for (const Picker::Row &row : rows) {
        labels.append(row.label());
    }
    return labels;
}

QSet<QString> ids(const QStringList &list)
{
    return {list.begin(), list.end()};
}

// The picker alert that is showing, if any.
QMessageBox *shownAlert()
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(top);
        if (box == nullptr) {
            box = top->findChild<QMessageBox *>(QStringLiteral("channelPickerAlert"));
        }
        if (box != nullptr && box->objectName() == QLatin1String("channelPickerAlert") && box->isVisible()) {
            return box;
        }
    }
    return nullptr;
}

void dismissAlerts()
{
    while (QMessageBox *box = shownAlert()) {
        delete box;
    }
}

class SlackPickerTest : public SlackLiveFixture
{
protected:
    void SetUp() override
    {
        SlackLiveFixture::SetUp();
        host.resize(640, 480);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    }
    void TearDown() override
    {
        dismissAlerts();
        picker.reset();
        // Sign-in windows delete themselves later; their web pages must go before the test's end.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SlackLiveFixture::TearDown();
    }

    // A workspace whose bot is in `botChannels`, forwarding `memberships`, with `stored` as its
    // account's channel set; Slack lists `slackChannels` for the user.
    std::shared_ptr<QuillfenSlackAccount> workspace(const QList<Channel> &slackChannels, const ChannelSet &botChannels,
                                                    const QStringList &memberships,
                                                    const std::optional<ChannelSet> &stored)
    {
        api.setMemberChannels(channelsJson(slackChannels));
        return linkedAccount(QStringLiteral("T1"), QStringLiteral("Acme"), botChannels, memberships, stored);
    }
    Picker &open(const std::shared_ptr<QuillfenSlackAccount> &account)
    {
        picker = std::make_unique<Picker>(account, *subscriptions, serverAPI);
        ended = std::make_unique<QSignalSpy>(picker.get(), &Picker::sheetEnded);
        picker->beginSheet(&host);
        return *picker;
    }
    bool ready() const
    {
        return QTest::qWaitFor([&] { return !picker->isBusy(); }, 15000);
    }
    bool closed() const
    {
        return QTest::qWaitFor([&] { return ended->count() > 0; }, 15000);
    }
    bool enabled(int row) const
    {
        const QAbstractItemModel *model = picker->tableView()->model();
        return (model->flags(model->index(row, 0)) & Qt::ItemIsEnabled) != 0;
    }
    bool checked(int row) const
    {
        const QAbstractItemModel *model = picker->tableView()->model();
        return model->index(row, 0).data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
    }
    // A real click in the middle of row `row`'s checkbox.
    void click(int row) const
    {
        const QRect rect = picker->checkboxRect(row);
        ASSERT_FALSE(rect.isEmpty());
        QWidget *viewport = picker->tableView()->viewport();
        QTest::mouseClick(viewport, Qt::LeftButton, {}, viewport->mapFromGlobal(rect.center()));
    }
    QString status() const { return picker->statusLabel()->fullText(); }
    static QString statusOf(int checked, int all)
    {
        return QStringLiteral("Checked channels are shown as comments. %1 of %2 selected.").arg(checked).arg(all);
    }
    QStringList relayMemberships(qint64 linkageId)
    {
        return relay.store().linkage(relaySession(), linkageId)->memberships;
    }
    void fault(const QString &path, int status, const QJsonObject &body)
    {
        control(QStringLiteral("/control/fault"),
                {{QStringLiteral("path"), path},
                 {QStringLiteral("status"), status},
                 {QStringLiteral("body"), QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact))}});
    }

    QWidget host;
    std::unique_ptr<Picker> picker;
    std::unique_ptr<QSignalSpy> ended;
};

const QList<Channel> slackList{
    {QStringLiteral("C1"), QStringLiteral("general")},
    {QStringLiteral("C2"), QStringLiteral("random")},
    {QStringLiteral("C3"), QStringLiteral("dev10")},
    {QStringLiteral("C4"), QStringLiteral("dev9")},
    {QStringLiteral("C5"), QStringLiteral("Legends")},
    {QStringLiteral("C6"), QStringLiteral("secret"), true},
    {QStringLiteral("C7"), QStringLiteral("archive"), false, false},
};
const QStringList slackLabels{QStringLiteral("# dev9"),    QStringLiteral("# dev10"),  QStringLiteral("# general"),
                              QStringLiteral("# Legends"), QStringLiteral("# random"), QStringLiteral("🔒 secret")};

// --- Loading ---

struct LoadCase
{
    const char *name;
    bool cached;
    QString busyStatus;
    int rowsWhileBusy;
};

void PrintTo(const LoadCase &c, std::ostream *out)
{
    *out << c.name;
}

class PickerLoadTest : public SlackPickerTest, public ::testing::WithParamInterface<LoadCase>
{};

TEST_P(PickerLoadTest, ShowsWhatIsCachedBusyThenSlacksList)
{
    const auto account = workspace(slackList, {}, {}, ChannelSet{{QStringLiteral("C1"), QStringLiteral("general")}});
    if (GetParam().cached) {
        cache.storeChannels({{QStringLiteral("C1"), QStringLiteral("general"), false, true},
                             {QStringLiteral("C9"), QStringLiteral("old"), false, true}},
                            QStringLiteral("T1"));
    }
    api.setDelay(QStringLiteral("users.conversations"), 400);
    open(account);

    EXPECT_TRUE(picker->isBusy());
    EXPECT_EQ(status(), GetParam().busyStatus);
    EXPECT_EQ(picker->rows().size(), GetParam().rowsWhileBusy);
    for (int i = 0; i < picker->rows().size(); ++i) {
        EXPECT_FALSE(enabled(i)) << "row " << i << " while busy";
    }
    EXPECT_FALSE(picker->doneButton()->isEnabled());
    EXPECT_FALSE(picker->cancelButton()->isEnabled());
    EXPECT_TRUE(picker->loadingIndicator()->isVisible());

    ASSERT_TRUE(ready());
    EXPECT_EQ(labelsOf(picker->rows()), slackLabels);
    EXPECT_EQ(picker->openedWithChannelIds(), ids({QStringLiteral("C1")}));
    EXPECT_EQ(status(), statusOf(1, 6));
    EXPECT_TRUE(enabled(0));
    EXPECT_TRUE(picker->doneButton()->isEnabled());
    EXPECT_FALSE(picker->loadingIndicator()->isVisible());
    EXPECT_EQ(cache.cachedChannel(QStringLiteral("C6"), QStringLiteral("T1"))->name, QStringLiteral("secret"))
        << "Slack's list is cached";
}

INSTANTIATE_TEST_SUITE_P(Cache, PickerLoadTest,
                         ::testing::Values(LoadCase{"cached", true, QStringLiteral("Updating channels…"), 2},
                                           LoadCase{"empty", false, QStringLiteral("Loading channels…"), 0}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SlackPickerTest, ListenedWorkspaceIsCheckedAsTheRelayForwards)
{
    // The relay forwards C1 and C8, a channel Slack no longer lists and the relay has no name for:
    // the relay's word counts, not the stored name.
    const auto account = workspace(
        slackList, {{QStringLiteral("C1"), QStringLiteral("general")}, {QStringLiteral("C8"), QString()}},
        {QStringLiteral("C1"), QStringLiteral("C8")},
        ChannelSet{{QStringLiteral("C1"), QStringLiteral("general")}, {QStringLiteral("C8"), QStringLiteral("stale")}});
    listen(account);
    open(account);
    ASSERT_TRUE(ready());
    EXPECT_EQ(labelsOf(picker->allRows()), slackLabels + QStringList{QStringLiteral("# C8")});
    EXPECT_EQ(picker->selectedChannelIds(), ids({QStringLiteral("C1"), QStringLiteral("C8")}));
    EXPECT_FALSE(picker->allRows().last().isListedBySlack);
}

TEST_F(SlackPickerTest, CheckedChannelsSlackNoLongerListsFollowAndCannotBeCheckedAgainAfterARedraw)
{
    // "archive" is listed with isMember false; "zz-gone" and "old" are not listed at all.
    const auto account = workspace(slackList, {}, {},
                                   ChannelSet{{QStringLiteral("C1"), QStringLiteral("general")},
                                              {QStringLiteral("C7"), QStringLiteral("archive")},
                                              {QStringLiteral("CZ"), QStringLiteral("zz-gone")},
                                              {QStringLiteral("CO"), QStringLiteral("Old")}});
    open(account);
    ASSERT_TRUE(ready());
    const QStringList extras{QStringLiteral("# Old"), QStringLiteral("# archive"), QStringLiteral("# zz-gone")};
    EXPECT_EQ(labelsOf(picker->rows()), slackLabels + extras) << "plain order for the extra rows";
    const int archive = static_cast<int>(slackLabels.size()) + 1;
    EXPECT_TRUE(checked(archive));
    EXPECT_TRUE(enabled(archive));

    click(archive);
    EXPECT_FALSE(checked(archive));
    EXPECT_FALSE(picker->selectedChannelIds().contains(QStringLiteral("C7")));
    EXPECT_TRUE(enabled(archive)) << "toggling does not redraw";
    click(archive);
    EXPECT_TRUE(checked(archive)) << "and it can be checked again until then";
    click(archive);

    picker->filterField()->setText(QStringLiteral("a"));
    picker->filterField()->clear();
    EXPECT_FALSE(enabled(archive));
    click(archive);
    EXPECT_FALSE(checked(archive)) << "a disabled checkbox ignores clicks";
    EXPECT_TRUE(enabled(archive + 1)) << "checked extra rows stay enabled";
}

// --- Filter and status ---

TEST_F(SlackPickerTest, FilterMatchesNamesWithoutCaseAndTheStatusCountsEveryRow)
{
    const auto account = workspace(slackList, {}, {}, ChannelSet{{QStringLiteral("C2"), QStringLiteral("random")}});
    open(account);
    ASSERT_TRUE(ready());

    struct FilterCase
    {
        QString typed;
        QString query;
        QStringList labels;
        QString status;
    };
    const QList<FilterCase> cases{
        {QStringLiteral("  GEN \n"),
         QStringLiteral("GEN"),
         {QStringLiteral("# general"), QStringLiteral("# Legends")},
         statusOf(1, 6)},
        {QStringLiteral("dev"),
         QStringLiteral("dev"),
         {QStringLiteral("# dev9"), QStringLiteral("# dev10")},
         statusOf(1, 6)},
        {QStringLiteral("nothing"), QStringLiteral("nothing"), {}, QStringLiteral("No channel matches this filter.")},
        {QStringLiteral("   "), QString(), slackLabels, statusOf(1, 6)},
    };
    for (const FilterCase &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        picker->filterField()->setText(c.typed);
        EXPECT_EQ(picker->filterQuery(), c.query);
        EXPECT_EQ(labelsOf(picker->rows()), c.labels);
        EXPECT_EQ(picker->tableView()->model()->rowCount(), c.labels.size());
        EXPECT_EQ(status(), c.status);
    }

    picker->filterField()->setText(QStringLiteral("gen"));
    click(0);
    EXPECT_EQ(status(), statusOf(2, 6)) << "checking under a filter counts every checked channel";
    EXPECT_TRUE(picker->selectedChannelIds().contains(QStringLiteral("C1")));
}

// --- Keys ---

TEST_F(SlackPickerTest, EscapeClearsTheFilterThenClosesWithoutSaving)
{
    const auto account = workspace(slackList, {}, {}, ChannelSet{{QStringLiteral("C2"), QStringLiteral("random")}});
    open(account);
    ASSERT_TRUE(ready());
    picker->filterField()->setText(QStringLiteral("gen"));
    click(0);

    QTest::keyClick(picker->filterField(), Qt::Key_Escape);
    EXPECT_EQ(picker->filterField()->text(), QString());
    EXPECT_EQ(picker->rows().size(), slackLabels.size());
    EXPECT_TRUE(picker->window()->isVisible());
    EXPECT_EQ(ended->count(), 0);

    QTest::keyClick(picker->tableView(), Qt::Key_Escape, Qt::ShiftModifier);
    EXPECT_EQ(ended->count(), 1);
    EXPECT_FALSE(picker->window()->isVisible());
    EXPECT_EQ(stored(QStringLiteral("T1"))->channels(), (ChannelSet{{QStringLiteral("C2"), QStringLiteral("random")}}));
}

TEST_F(SlackPickerTest, KeysAndButtonsDoNothingWhileBusy)
{
    const auto account = workspace(slackList, {}, {}, ChannelSet{});
    api.setDelay(QStringLiteral("users.conversations"), 400);
    open(account);
    picker->filterField()->setText(QStringLiteral("gen"));
    ASSERT_TRUE(picker->isBusy());

    QTest::keyClick(picker->filterField(), Qt::Key_Escape);
    QTest::keyClick(picker->filterField(), Qt::Key_Escape);
    picker->cancelPressed();
    picker->donePressed();
    EXPECT_EQ(picker->filterField()->text(), QStringLiteral("gen"));
    EXPECT_EQ(ended->count(), 0);
    EXPECT_TRUE(picker->window()->isVisible());
    EXPECT_TRUE(ready());
}

// --- Saving ---

TEST_F(SlackPickerTest, DoneWithoutAChangeClosesAndSendsNothing)
{
    const auto account =
        workspace(slackList, {{QStringLiteral("C1"), QStringLiteral("general")}}, {QStringLiteral("C1")},
                  ChannelSet{{QStringLiteral("C1"), QStringLiteral("general")}});
    listen(account);
    open(account);
    ASSERT_TRUE(ready());
    // Unchecked and checked again: the same set as loaded.
    click(2);
    click(2);
    // Any request to the memberships would now fail and keep the picker open with an alert.
    fault(membershipsPath, 500, {{QStringLiteral("error"), QStringLiteral("internal")}});

    QTest::mouseClick(picker->doneButton(), Qt::LeftButton);
    EXPECT_EQ(ended->count(), 1);
    EXPECT_FALSE(subscriptions->isStating());
    QCoreApplication::processEvents();
    EXPECT_EQ(shownAlert(), nullptr);
}

TEST_F(SlackPickerTest, DoneForAWorkspaceNotListenedToStoresTheSetLocally)
{
    const auto account =
        workspace(slackList, {{QStringLiteral("C1"), QStringLiteral("general")}}, {QStringLiteral("C1")},
                  ChannelSet{{QStringLiteral("C1"), QStringLiteral("general")}});
    open(account);
    ASSERT_TRUE(ready());
    click(4); // random

    QTest::keyClick(picker->filterField(), Qt::Key_Return);
    EXPECT_EQ(ended->count(), 1) << "Return is Done";
    EXPECT_EQ(stored(QStringLiteral("T1"))->channels(), (ChannelSet{{QStringLiteral("C1"), QStringLiteral("general")},
                                                                    {QStringLiteral("C2"), QStringLiteral("random")}}));
    EXPECT_EQ(relayMemberships(*account->linkageId()), QStringList{QStringLiteral("C1")});
}

// The picker was opened before the workspace's linkage was stored (the session check stored it
// meanwhile): its save keeps that linkage, and the relay's answer is read against it.
TEST_F(SlackPickerTest, ASaveCountsTheLinkageStoredWhileThePickerWasOpen)
{
    const auto account =
        workspace(slackList, {{QStringLiteral("C1"), QStringLiteral("general")}}, {QStringLiteral("C1")},
                  ChannelSet{{QStringLiteral("C1"), QStringLiteral("general")}});
    // A snapshot from before the linkage was stored.
    const auto openedWith = stored(QStringLiteral("T1"));
    openedWith->setLinkageId(std::nullopt);

    // Not listened to: the set is stored locally, onto the stored account.
    open(openedWith);
    ASSERT_TRUE(ready());
    click(4); // random, C2
    picker->donePressed();
    ASSERT_TRUE(closed());
    EXPECT_EQ(stored(QStringLiteral("T1"))->linkageId(), account->linkageId());
    EXPECT_EQ(stored(QStringLiteral("T1"))->channels(), (ChannelSet{{QStringLiteral("C1"), QStringLiteral("general")},
                                                                    {QStringLiteral("C2"), QStringLiteral("random")}}));

    // Listened to: the relay refuses C6 for that linkage, and the picker says so.
    listen(account);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !subscriptions->isStating(); }, 10000));
    open(openedWith);
    ASSERT_TRUE(ready());
    click(5); // secret, C6: the bot is not in it
    picker->donePressed();
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker->rejectionsController() != nullptr; }, 15000));
    EXPECT_EQ(ended->count(), 0);
    EXPECT_EQ(picker->selectedChannelIds(), ids({QStringLiteral("C1")}));
    EXPECT_EQ(picker->rejectionsController()->groups().first().channels, QStringList{QStringLiteral("🔒 secret")});
}

TEST_F(SlackPickerTest, ChannelsTheRelayRefusesAreUncheckedAndListedByReason)
{
    const auto account =
        workspace(slackList, {{QStringLiteral("C1"), QStringLiteral("general")}}, {QStringLiteral("C1")}, std::nullopt);
    listen(account);
    open(account);
    ASSERT_TRUE(ready());
    click(4); // random, C2
    click(5); // secret, C6
    picker->donePressed();
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker->rejectionsController() != nullptr; }, 15000));

    EXPECT_FALSE(picker->isBusy());
    EXPECT_EQ(ended->count(), 0);
    EXPECT_EQ(picker->selectedChannelIds(), ids({QStringLiteral("C1")}));
    EXPECT_EQ(picker->openedWithChannelIds(), ids({QStringLiteral("C1")}));
    EXPECT_FALSE(checked(4));
    EXPECT_FALSE(checked(5));
    EXPECT_EQ(status(), statusOf(1, 6));
    EXPECT_EQ(relayMemberships(*account->linkageId()), QStringList{QStringLiteral("C1")});

    ChannelRejectionsWindowController *rejections = picker->rejectionsController();
    ASSERT_EQ(rejections->groups().size(), 1);
    const auto &group = rejections->groups().first();
    EXPECT_EQ(group.reason,
              QuillfenServerError::fromCode(QStringLiteral("bot_not_in_channel"), std::nullopt).localizedDescription());
    EXPECT_EQ(group.channels, (QStringList{QStringLiteral("# random"), QStringLiteral("🔒 secret")}));
    EXPECT_EQ(rejections->channelLabels().first()->text(), QLocale().createSeparatedList(group.channels));
    EXPECT_EQ(rejections->helpButtons().first(), nullptr);
    EXPECT_TRUE(rejections->window()->isVisible());
    EXPECT_EQ(rejections->window()->parentWidget(), picker->window());
    EXPECT_EQ(rejections->window()->windowModality(), Qt::WindowModal);

    QTest::mouseClick(rejections->okButton(), Qt::LeftButton);
    EXPECT_EQ(picker->rejectionsController(), nullptr);
    EXPECT_TRUE(picker->window()->isVisible());
    picker->donePressed();
    EXPECT_EQ(ended->count(), 1) << "the kept set is the new starting point";
}

TEST_F(SlackPickerTest, AChannelTheRelayCouldNotCheckStaysCheckedInAGroupOfItsOwn)
{
    const auto account =
        workspace(slackList, {{QStringLiteral("C1"), QStringLiteral("general")}}, {QStringLiteral("C1")},
                  ChannelSet{{QStringLiteral("C1"), QStringLiteral("general")}});
    listen(account);
    open(account);
    ASSERT_TRUE(ready());
    const qint64 linkage = *account->linkageId();
    auto refusal = [&](const QString &channel, const QString &error, const QJsonValue &detail, const QJsonValue &help) {
        return QJsonObject{{QStringLiteral("linkage_id"), linkage},
                           {QStringLiteral("channel_id"), channel},
                           {QStringLiteral("error"), error},
                           {QStringLiteral("detail"), detail},
                           {QStringLiteral("help_url"), help}};
    };
    const QJsonObject general{{QStringLiteral("linkage_id"), linkage},
                              {QStringLiteral("team_id"), QStringLiteral("T1")},
                              {QStringLiteral("channel_id"), QStringLiteral("C1")},
                              {QStringLiteral("name"), QStringLiteral("general")},
                              {QStringLiteral("channel"), QStringLiteral("slack:C1")}};
    const QString help = QStringLiteral("https://help.example/upstream");
    fault(membershipsPath, 200,
          {{QStringLiteral("memberships"), QJsonArray{general}},
           {QStringLiteral("added"), QJsonArray{}},
           {QStringLiteral("removed"), QJsonArray{}},
           {QStringLiteral("rejected"),
            QJsonArray{
                refusal(QStringLiteral("C2"), QStringLiteral("bot_not_in_channel"), QJsonValue::Null, QJsonValue::Null),
                refusal(QStringLiteral("C3"), QStringLiteral("upstream_error"), QStringLiteral("timeout"), help),
                refusal(QStringLiteral("C4"), QStringLiteral("bot_not_in_channel"), QJsonValue::Null,
                        QJsonValue::Null)}}});
    click(0); // dev9, C4
    click(1); // dev10, C3
    click(4); // random, C2
    picker->donePressed();
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker->rejectionsController() != nullptr; }, 15000));

    EXPECT_EQ(picker->selectedChannelIds(), ids({QStringLiteral("C1"), QStringLiteral("C3")}));
    EXPECT_TRUE(checked(1));
    EXPECT_FALSE(checked(0));
    EXPECT_FALSE(checked(4));
    ChannelRejectionsWindowController *rejections = picker->rejectionsController();
    ASSERT_EQ(rejections->groups().size(), 2);
    EXPECT_EQ(rejections->groups().at(0).channels, (QStringList{QStringLiteral("# random"), QStringLiteral("# dev9")}));
    EXPECT_EQ(rejections->groups().at(0).helpURL, std::nullopt);
    EXPECT_EQ(rejections->helpButtons().at(0), nullptr);
    EXPECT_EQ(rejections->groups().at(1).channels, QStringList{QStringLiteral("# dev10")});
    EXPECT_EQ(rejections->groups().at(1).reason,
              QuillfenServerError::fromCode(QStringLiteral("upstream_error"), QStringLiteral("timeout"))
                  .localizedDescription());
    ASSERT_NE(rejections->helpButtons().at(1), nullptr);

    QList<QUrl> opened;
    ChannelRejectionsWindowController::setUrlOpener([&](const QUrl &url) { opened.append(url); });
    QTest::mouseClick(rejections->helpButtons().at(1), Qt::LeftButton);
    rejections->helpPressed(0);
    rejections->helpPressed(7);
    ChannelRejectionsWindowController::setUrlOpener(nullptr);
    EXPECT_EQ(opened, QList<QUrl>{QUrl(help)});

    ASSERT_TRUE(QTest::qWaitForWindowExposed(rejections->window()));
    EXPECT_EQ(rejections->headlineLabel()->parentWidget()->width(), 380);
    EXPECT_TRUE(rejections->headlineLabel()->font().bold());
    EXPECT_TRUE(rejections->window()->rect().contains(
        QRect(rejections->okButton()->mapTo(rejections->window(), QPoint(0, 0)), rejections->okButton()->size())));
    keepPicture(rejections->window(), QStringLiteral("picker-rejections.png"));
    rejections->okPressed();
}

TEST_F(SlackPickerTest, ASaveThatFailsKeepsThePickerOpenWithTheChoice)
{
    const auto account =
        workspace(slackList, {{QStringLiteral("C1"), QStringLiteral("general")}}, {QStringLiteral("C1")},
                  ChannelSet{{QStringLiteral("C1"), QStringLiteral("general")}});
    listen(account);
    open(account);
    ASSERT_TRUE(ready());
    const QJsonObject refusal{{QStringLiteral("error"), QStringLiteral("internal")},
                              {QStringLiteral("detail"), QStringLiteral("<b>down</b> for maintenance")}};
    fault(membershipsPath, 503, refusal);
    click(4);
    picker->donePressed();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownAlert() != nullptr; }, 15000));

    QMessageBox *alert = shownAlert();
    EXPECT_EQ(alert->parentWidget(), picker->window());
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_EQ(alert->textFormat(), Qt::PlainText);
    EXPECT_EQ(alert->text(), RelayAPIError(QuillfenServerError::fromResponse(
                                               503, QJsonDocument(refusal).toJson(QJsonDocument::Compact)))
                                 .localizedDescription());
    EXPECT_EQ(ended->count(), 0);
    EXPECT_FALSE(picker->isBusy());
    EXPECT_TRUE(picker->doneButton()->isEnabled());
    EXPECT_EQ(picker->selectedChannelIds(), ids({QStringLiteral("C1"), QStringLiteral("C2")}));
    EXPECT_TRUE(checked(4));
    EXPECT_EQ(picker->openedWithChannelIds(), ids({QStringLiteral("C1")}));
}

// --- Load failures ---

struct FailureCase
{
    const char *name;
    bool listened;
    bool withToken;
    QString slackError; // users.conversations answers {"ok": false, "error": …} when set
    int relayStatus;    // the memberships fail with this status when not 0
    QString expected;
};

void PrintTo(const FailureCase &c, std::ostream *out)
{
    *out << c.name;
}

class PickerLoadFailureTest : public SlackPickerTest, public ::testing::WithParamInterface<FailureCase>
{};

TEST_P(PickerLoadFailureTest, ClosesThePickerAndAlertsOnItsWindow)
{
    const FailureCase &c = GetParam();
    const auto account = workspace(slackList, {}, {}, ChannelSet{});
    if (!c.withToken) {
        account->setAccessToken(std::nullopt);
    }
    if (!c.slackError.isEmpty()) {
        api.script(QStringLiteral("users.conversations"),
                   FakeSlackWebApi::json({{QStringLiteral("ok"), false}, {QStringLiteral("error"), c.slackError}}));
    }
    if (c.relayStatus != 0) {
        fault(membershipsPath, c.relayStatus, {{QStringLiteral("error"), QStringLiteral("internal")}});
    }
    if (c.listened) {
        listen(account);
    }
    open(account);
    ASSERT_TRUE(closed());
    EXPECT_TRUE(picker->allRows().isEmpty());
    EXPECT_FALSE(picker->isBusy());
    EXPECT_FALSE(picker->window()->isVisible());

    ASSERT_TRUE(QTest::qWaitFor([&] { return shownAlert() != nullptr; }, 5000));
    QMessageBox *alert = shownAlert();
    EXPECT_EQ(alert->text(), c.expected);
    EXPECT_EQ(alert->parentWidget(), &host);
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, PickerLoadFailureTest,
    ::testing::Values(
        FailureCase{
            "noToken", false, false, {}, 0, SlackAPIError(SlackAPIError::missingAccessToken).localizedDescription()},
        FailureCase{"slackRefuses", false, true, QStringLiteral("invalid_auth"), 0,
                    SlackAPIError::makeApi(QStringLiteral("invalid_auth")).localizedDescription()},
        FailureCase{
            "relayFails",
            true,
            true,
            {},
            500,
            RelayAPIError(QuillfenServerError::fromResponse(500, R"({"error":"internal"})")).localizedDescription()}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SlackPickerTest, ALoadFailureWithoutAParentWindowAlertsOnItsOwn)
{
    const auto account = workspace(slackList, {}, {}, ChannelSet{});
    account->setAccessToken(std::nullopt);
    picker = std::make_unique<Picker>(account, *subscriptions, serverAPI);
    ended = std::make_unique<QSignalSpy>(picker.get(), &Picker::sheetEnded);
    picker->beginSheet(nullptr);
    ASSERT_TRUE(closed());
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownAlert() != nullptr; }, 5000));
    EXPECT_EQ(shownAlert()->parentWidget(), nullptr);
    EXPECT_EQ(shownAlert()->windowModality(), Qt::ApplicationModal);
}

// --- A long list on screen ---

TEST_F(SlackPickerTest, TwoHundredChannelsScrollInRowsOfTwentyFourWithEveryControlInside)
{
    QList<Channel> many;
    for (int i = 1; i <= 200; ++i) {
        many.append({QStringLiteral("C%1").arg(i), QStringLiteral("channel-%1").arg(i), i % 7 == 0});
    }
    const auto account = workspace(many, {}, {}, ChannelSet{{QStringLiteral("C3"), QStringLiteral("channel-3")}});
    open(account);
    ASSERT_TRUE(ready());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(picker->window()));
    EXPECT_EQ(picker->window()->size(), QSize(460, 470));
    EXPECT_EQ(picker->window()->windowTitle(), QStringLiteral("Channels of Acme"));
    EXPECT_EQ(picker->allRows().size(), 200);
    EXPECT_EQ(picker->allRows().at(9).name, QStringLiteral("channel-10"));
    EXPECT_EQ(picker->tableView()->visualRect(picker->tableView()->model()->index(0, 0)).height(), 24);
    EXPECT_TRUE(picker->tableView()->verticalScrollBar()->isVisible());
    const QRect inside = picker->window()->rect();
    for (QWidget *control :
         std::initializer_list<QWidget *>{picker->statusLabel(), picker->filterField(), picker->tableView(),
                                          picker->doneButton(), picker->cancelButton()}) {
        const QRect area(control->mapTo(picker->window(), QPoint(0, 0)), control->size());
        EXPECT_TRUE(inside.contains(area)) << control->metaObject()->className();
    }
    EXPECT_LT(picker->cancelButton()->x(), picker->doneButton()->x());

    click(199);
    EXPECT_TRUE(picker->selectedChannelIds().contains(QStringLiteral("C200"))) << "the last row is reachable";
    keepPicture(picker->window(), QStringLiteral("picker-200.png"));
}

// --- The account pane ---

class SlackPaneTest : public SlackPickerTest
{
protected:
    void SetUp() override
    {
        SlackPickerTest::SetUp();
        view = new SettingAccountDetailSlackView(*subscriptions, serverAPI, &host);
        view->resize(host.size());
        view->show();
    }
    SettingAccountDetailSlackView *view = nullptr;
};

struct UserCase
{
    const char *name;
    std::optional<QString> userName;
    QString shown;
};

void PrintTo(const UserCase &c, std::ostream *out)
{
    *out << c.name;
}

class PaneUserTest : public SlackPaneTest, public ::testing::WithParamInterface<UserCase>
{};

TEST_P(PaneUserTest, ShowsTheSlackUser)
{
    const auto account = workspace(slackList, {}, {}, std::nullopt);
    account->setSlackUserName(GetParam().userName);
    view->setAccount(account);
    EXPECT_EQ(view->userValue()->fullText(), GetParam().shown);
    EXPECT_EQ(view->workspaceValue()->fullText(), QStringLiteral("Acme"));
    EXPECT_EQ(view->teamIdValue()->fullText(), QStringLiteral("T1"));
    EXPECT_EQ(view->serviceValue()->fullText(), QStringLiteral("Slack"));
}

INSTANTIATE_TEST_SUITE_P(Users, PaneUserTest,
                         ::testing::Values(UserCase{"named", QStringLiteral("me"), QStringLiteral("me (U0ME)")},
                                           UserCase{"emptyName", QString(), QStringLiteral("U0ME")},
                                           UserCase{"noName", std::nullopt, QStringLiteral("U0ME")}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SlackPaneTest, ChannelTextFollowsTheStoredSetWhereverTheChangeIsAnnounced)
{
    const auto account = workspace(slackList, {}, {}, std::nullopt);
    view->setAccount(account);
    EXPECT_EQ(view->channelsValue()->fullText(), QStringLiteral("None"));

    // Stored behind the view's back, announced from another thread.
    auto changed = stored(QStringLiteral("T1"));
    changed->setChannels(ChannelSet{{QStringLiteral("C2"), QStringLiteral("random")},
                                    {QStringLiteral("C3"), QStringLiteral("dev10")},
                                    {QStringLiteral("C4"), QStringLiteral("dev9")}});
    changed->save();
    std::thread([] {
        NotificationCenter::defaultCenter().post(QuillfenChannelSubscriptions::didChangeNotificationName());
    }).join();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return view->channelsValue()->fullText() == QStringLiteral("dev9, dev10, random"); }, 5000))
        << view->channelsValue()->fullText().toStdString();

    subscriptions->replaceChannels({}, *changed);
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->channelsValue()->fullText() == QStringLiteral("None"); }, 5000));
}

TEST_F(SlackPaneTest, LongChannelTextWrapsToThreeLinesEndingInAnEllipsis)
{
    ChannelSet many;
    for (int i = 1; i <= 60; ++i) {
        many.insert(QStringLiteral("C%1").arg(i), QStringLiteral("a-rather-long-channel-%1").arg(i));
    }
    const auto account = workspace(slackList, {}, {}, many);
    view->setAccount(account);
    QCoreApplication::processEvents();
    const QStringList lines = view->channelsValue()->text().split(QLatin1Char('\n'));
    EXPECT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines.last().endsWith(QChar(0x2026))) << lines.last().toStdString();
    EXPECT_TRUE(view->channelsValue()->fullText().startsWith(QStringLiteral("a-rather-long-channel-1, ")));
    keepPicture(&host, QStringLiteral("picker-pane.png"));
}

TEST_F(SlackPaneTest, AnAccountThatNeedsAuthenticationOffersOnlyReauthentication)
{
    const auto account = workspace(slackList, {}, {}, std::nullopt);
    account->setNeedsAuthentication(true);
    view->setAccount(account);
    EXPECT_FALSE(view->channelsButton()->isEnabled());
    EXPECT_TRUE(view->reauthenticateButton()->isVisible());
    view->showChannelSelection();
    EXPECT_EQ(view->channelSelectionController(), nullptr);

    account->setNeedsAuthentication(false);
    view->setAccount(account);
    EXPECT_TRUE(view->channelsButton()->isEnabled());
    EXPECT_FALSE(view->reauthenticateButton()->isVisible());
}

TEST_F(SlackPaneTest, ChannelsOpensThePickerAsASheetAndForgetsItWhenItEnds)
{
    const auto account = workspace(slackList, {}, {}, std::nullopt);
    view->setAccount(account);
    QTest::mouseClick(view->channelsButton(), Qt::LeftButton);
    QPointer<Picker> opened = view->channelSelectionController();
    ASSERT_FALSE(opened.isNull());
    EXPECT_EQ(opened->window()->parentWidget(), &host);
    EXPECT_EQ(opened->window()->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(opened->window()->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened->isBusy(); }, 15000));

    opened->cancelPressed();
    EXPECT_EQ(view->channelSelectionController(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return opened.isNull(); }, 5000));
}

// A workspace whose link the relay no longer held: signing it in again (here with a new linkage on
// the same session) brings its comments back by itself, on the channels chosen before.
TEST_F(SlackPaneTest, ReauthenticationBringsTheWorkspacesCommentsBack)
{
    api.setIdentity({{QStringLiteral("team_id"), QStringLiteral("T1")},
                     {QStringLiteral("team"), QStringLiteral("Acme")},
                     {QStringLiteral("user_id"), QStringLiteral("U0ME")},
                     {QStringLiteral("user"), QStringLiteral("me")}});
    const ChannelSet general{{QStringLiteral("C1"), QStringLiteral("general")}};
    const auto account = workspace(slackList, general, {QStringLiteral("C1")}, general);
    account->setNeedsAuthentication(true);
    account->setLinkageId(std::nullopt);
    account->save();
    listen(account);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !subscriptions->isStating(); }, 10000));
    EXPECT_FALSE(client->hasConnection());
    RelayStore::Linkage again;
    again.teamId = QStringLiteral("T1");
    again.teamName = QStringLiteral("Acme");
    again.slackUserId = QStringLiteral("U0ME");
    again.channels = general;
    const qint64 linkage = relay.store().addLinkage(relaySession().key, again)->id;

    view->setAccount(account);
    QTest::mouseClick(view->reauthenticateButton(), Qt::LeftButton);
    ASSERT_NE(view->authController(), nullptr);
    view->authController()->handleCallbackURL(
        QUrl(QStringLiteral("quillfen://auth?slack_access_token=%1&token=%2&id=%3")
                 .arg(slackToken, sessionToken, QString::number(linkage))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->authController() == nullptr; }, 15000));

    ASSERT_TRUE(waitForConnection());
    EXPECT_EQ(stored(QStringLiteral("T1"))->channels(), general);
    ASSERT_TRUE(QTest::qWaitFor([&] { return relayMemberships(linkage) == QStringList{QStringLiteral("C1")}; }, 10000));
    EXPECT_EQ(publish(linkage, QStringLiteral("C1"),
                      slackMessage(QStringLiteral("back again"), QStringLiteral("T1"), QStringLiteral("C1"),
                                   QStringLiteral("1700000000.000100"))),
              1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sink.slackStatuses().isEmpty(); }, 15000));
    EXPECT_EQ(sink.slackStatuses().first()->text(), QStringLiteral("back again"));
}

struct ReauthCase
{
    const char *name;
    QString query; // of the relay's "quillfen:" callback; empty: the user closes the sign-in window
    bool signsIn;
    bool alerts;
};

void PrintTo(const ReauthCase &c, std::ostream *out)
{
    *out << c.name;
}

class PaneReauthTest : public SlackPaneTest, public ::testing::WithParamInterface<ReauthCase>
{};

TEST_P(PaneReauthTest, TheButtonComesBackAndWhatTheSignInGaveIsShown)
{
    const ReauthCase &c = GetParam();
    api.setIdentity({{QStringLiteral("team_id"), QStringLiteral("T1")},
                     {QStringLiteral("team"), QStringLiteral("Acme Again")},
                     {QStringLiteral("user_id"), QStringLiteral("U0ME")},
                     {QStringLiteral("user"), QStringLiteral("me")}});
    const auto account = workspace(slackList, {}, {}, std::nullopt);
    account->setNeedsAuthentication(true);
    account->save();
    view->setAccount(account);
    QSignalSpy reauthenticated(view, &SettingAccountDetailSlackView::accountReauthenticated);

    QTest::mouseClick(view->reauthenticateButton(), Qt::LeftButton);
    QPointer<QuillfenEnterpriseAuthWindowController> auth = view->authController();
    ASSERT_FALSE(auth.isNull());
    EXPECT_EQ(auth->teamId(), QStringLiteral("T1"));
    EXPECT_FALSE(view->reauthenticateButton()->isEnabled());
    if (c.query.isEmpty()) {
        auth->window()->close();
    } else {
        auth->handleCallbackURL(QUrl(QStringLiteral("quillfen://auth?") +
                                     QString(c.query).replace(QStringLiteral("$TOKEN"), sessionToken)));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->authController() == nullptr; }, 15000));
    EXPECT_TRUE(view->reauthenticateButton()->isEnabled());
    EXPECT_EQ(reauthenticated.count(), c.signsIn ? 1 : 0);
    EXPECT_EQ(view->workspaceValue()->fullText(), c.signsIn ? QStringLiteral("Acme Again") : QStringLiteral("Acme"));
    EXPECT_EQ(view->channelsButton()->isEnabled(), c.signsIn);
    EXPECT_EQ(view->reauthenticateButton()->isHidden(), c.signsIn);
    const auto *alert = host.findChild<QMessageBox *>();
    EXPECT_EQ(alert != nullptr && alert->isVisible(), c.alerts);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, PaneReauthTest,
    ::testing::Values(ReauthCase{"signedIn", QStringLiteral("slack_access_token=xoxp-live-token&token=$TOKEN&id=1"),
                                 true, false},
                      ReauthCase{"refused", QStringLiteral("error=access_denied&message=No%20thanks"), false, true},
                      ReauthCase{"closed", QString(), false, false}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
