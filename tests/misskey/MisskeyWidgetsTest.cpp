#include "LXMisskeyStreamSourceSelectionWindowController.h"
#include "MisskeyTestSupport.h"
#include "SettingAccountDetailMisskeyView.h"

#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

constexpr int timeout = 10000;

QJsonArray named(const QString &prefix, const QStringList &names)
{
    QJsonArray items;
    for (int i = 0; i < names.size(); ++i) {
        items.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("%1%2").arg(prefix).arg(i)},
                                 {QStringLiteral("name"), names[i]}});
    }
    return items;
}

QStringList rowTitles(const QListWidget *table)
{
    QStringList titles;
    for (int row = 0; row < table->count(); ++row) {
        titles << table->item(row)->text();
    }
    return titles;
}

QList<int> tickedRows(const QListWidget *table)
{
    QList<int> rows;
    for (int row = 0; row < table->count(); ++row) {
        if (table->item(row)->checkState() == Qt::Checked) {
            rows << row;
        }
    }
    return rows;
}

class MisskeyWidgetsTest : public MisskeyFixture
{};

} // namespace

TEST_F(MisskeyWidgetsTest, SheetOffersDefaultsOwnSourcesThenTheServersAndReturnsTheTicked)
{
    server.setAntennas(named(QStringLiteral("a"), {QStringLiteral("Cats <b>"), QStringLiteral("Dogs")}));
    server.setUserLists(named(QStringLiteral("l"), {QStringLiteral("Friends")}));
    server.setFollowedChannels(named(QStringLiteral("c"), {QStringLiteral("Tea")}));
    // The account streams main and an antenna whose name has changed on the server since.
    LXMisskeyStreamSource renamed(LXMisskeyStreamSource::Antenna);
    renamed.setAntennaId(QStringLiteral("a1"));
    renamed.setAntennaName(QStringLiteral("Old dogs"));
    const auto mine = account({LXMisskeyStreamSource(LXMisskeyStreamSource::Main), renamed});

    LXMisskeyStreamSourceSelectionWindowController sheet(client);
    EXPECT_EQ(rowTitles(sheet.tableView()),
              (QStringList{QStringLiteral("Home Timeline"), QStringLiteral("Main (Reply and Renote)"),
                           QStringLiteral("Local Timeline"), QStringLiteral("Global Timeline"),
                           QStringLiteral("Hybrid Timeline")}));
    EXPECT_TRUE(sheet.selectedSources().isEmpty());

    QSignalSpy replies(&sheet, &LXMisskeyStreamSourceSelectionWindowController::sourcesReplyHandled);
    sheet.setAccount(mine);
    EXPECT_EQ(tickedRows(sheet.tableView()), (QList<int>{1, 5}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return replies.size() == 3; }, timeout));
    const QStringList titles = rowTitles(sheet.tableView());
    ASSERT_EQ(titles.size(), 10);
    EXPECT_EQ(titles.at(5), QLatin1String("Antenna - Old dogs"));
    // The replies come in any order; each one's sources in the server's order after the account's.
    EXPECT_TRUE(titles.mid(6).contains(QStringLiteral("Antenna - Cats <b>")));
    EXPECT_TRUE(titles.mid(6).contains(QStringLiteral("Antenna - Dogs")));
    EXPECT_TRUE(titles.mid(6).contains(QStringLiteral("List - Friends")));
    EXPECT_TRUE(titles.mid(6).contains(QStringLiteral("Channel - Tea")));
    EXPECT_LT(titles.indexOf(QStringLiteral("Antenna - Cats <b>")), titles.indexOf(QStringLiteral("Antenna - Dogs")));
    EXPECT_EQ(tickedRows(sheet.tableView()), (QList<int>{1, 5}));

    // Ticking a fetched row and unticking main.
    const int tea = titles.indexOf(QStringLiteral("Channel - Tea"));
    sheet.tableView()->item(tea)->setCheckState(Qt::Checked);
    sheet.tableView()->item(1)->setCheckState(Qt::Unchecked);
    const QList<LXMisskeyStreamSource> selected = sheet.selectedSources();
    ASSERT_EQ(selected.size(), 2);
    EXPECT_EQ(selected[0], renamed);
    EXPECT_EQ(selected[1].type(), 7u);
    EXPECT_EQ(selected[1].channelId(), QLatin1String("c0"));
    EXPECT_EQ(selected[1].channelName(), QLatin1String("Tea"));

    // Unticking everything gives an empty list.
    for (int row = 0; row < sheet.tableView()->count(); ++row) {
        sheet.tableView()->item(row)->setCheckState(Qt::Unchecked);
    }
    EXPECT_TRUE(sheet.selectedSources().isEmpty());

    QSignalSpy finished(&sheet, &QDialog::finished);
    sheet.okClicked();
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), 1);
    sheet.cancelClicked();
    EXPECT_EQ(finished.at(1).at(0).toInt(), 0);
}

TEST_F(MisskeyWidgetsTest, AFailedReadOffersNothingOfItsKind)
{
    server.setUserLists(named(QStringLiteral("l"), {QStringLiteral("Friends")}));
    server.scriptNextReply(QStringLiteral("/api/antennas/list"), {500, R"({"error":{"message":"boom"}})"});
    server.scriptNextReply(QStringLiteral("/api/channels/followed"), {200, "not json"});
    LXMisskeyStreamSourceSelectionWindowController sheet(client);
    QSignalSpy replies(&sheet, &LXMisskeyStreamSourceSelectionWindowController::sourcesReplyHandled);
    sheet.setAccount(account());
    ASSERT_TRUE(QTest::qWaitFor([&] { return replies.size() == 3; }, timeout));
    EXPECT_EQ(rowTitles(sheet.tableView()).mid(5), QStringList{QStringLiteral("List - Friends")});
    EXPECT_EQ(tickedRows(sheet.tableView()), QList<int>{0}); // the account's home timeline
}

TEST_F(MisskeyWidgetsTest, DetailPanelShowsIdNameAndStreams)
{
    const auto mine = account(
        {LXMisskeyStreamSource(LXMisskeyStreamSource::Home), LXMisskeyStreamSource(LXMisskeyStreamSource::Main)});
    SettingAccountDetailMisskeyView view;
    view.setAccount(mine);
    EXPECT_EQ(view.accountIdTextField()->text(), QLatin1String("9abc"));
    EXPECT_EQ(view.displayNameTextField()->text(), QLatin1String("@rin@127.0.0.1"));
    EXPECT_EQ(view.streamsTextField()->text(), QLatin1String("Home Timeline, Main (Reply and Renote)"));
    EXPECT_TRUE(view.streamsTextField()->isReadOnly());
    mine->setStreamSources({});
    view.setAccount(mine);
    EXPECT_EQ(view.streamsTextField()->text(), QString());
}
