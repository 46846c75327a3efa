/*
 * Tests the window that lists received statuses: which entries it keeps, what its cells say and
 * draw, and what a double-click on a row opens. The fixture builds a real HistoryWindowController
 * on a clock that moves only when a test advances it, so the trim that comes every five seconds is
 * reached by stepping time, not by waiting. Tests feed the window through addStatus and read the
 * result back from statuses(), from the table's model, from the model's signals or from grabbed
 * pixels. Tests that click or look at pixels call showAndWait first, because they take positions
 * from the laid-out table.
 */
#include "HistoryWindowController.h"

#include "ColourEmoji.h"
#include "DummyStatus.h"
#include "HistoryTableModel.h"
#include "ImageStore.h"
#include "NewUpdateStatus.h"
#include "Popover.h"
#include "RainDropDetailViewController.h"
#include "SettingsEnvironment.h"
#include "User.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace std::chrono_literals;

namespace {

class HistoryWindowTest : public ::testing::Test, protected SettingsEnvironment
{
protected:
    HistoryWindowTest()
    {
        // The constructor body runs after the members are built, so the history already exists
        // when these values are set. They are the numbers behind the ages around 180 seconds and
        // the 500 rows in the tests below.
        settings.setHistoryPreserveDuration(180);
        settings.setHistoryPreserveLimit(500);
    }

    // A status whose age is `age` when the first trim runs, five seconds after the window was made.
    std::shared_ptr<Status> agedAtFirstTick(std::chrono::milliseconds age, const QString &text)
    {
        // An age of 200 s gives a time 195 s before now; the five seconds up to the trim supply
        // the rest. An age under five seconds would give a time still in the future.
        auto status = std::make_shared<Status>(clock.currentDateTime().addMSecs((5000ms - age).count()));
        status->setText(text);
        return status;
    }
    std::shared_ptr<Status> post(const QString &text)
    {
        // The time comes from the test clock, so the entry has age zero now and is exactly five
        // seconds old at the first trim.
        auto status = std::make_shared<Status>(clock.currentDateTime());
        status->setText(text);
        return status;
    }
    // Reads the statuses themselves, oldest first, not the cells: a deleted post still gives its
    // bare text here while its cell carries a prefix.
    QStringList texts() const
    {
        QStringList result;
        for (const auto &status : history.statuses()) {
            result << status->text();
        }
        return result;
    }
    void showAndWait()
    {
        history.showWindow();
        // A failed ASSERT leaves only this helper, not the test that called it; the failure is
        // recorded and the test runs on.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&history));
    }
    // Finds the column by the identifier the model reports, so tests do not depend on column
    // order. The result is -1 when no column matches, and a caller that needs a clear failure has
    // to check for that.
    int column(const QString &identifier) const
    {
        const QAbstractItemModel *model = history.tableView()->model();
        for (int c = 0; c < model->columnCount(); ++c) {
            if (model->headerData(c, Qt::Horizontal, HistoryTableModel::ColumnIdentifierRole).toString() ==
                identifier) {
                return c;
            }
        }
        return -1;
    }
    QVariant cell(int row, const QString &identifier, int role = Qt::DisplayRole) const
    {
        const QAbstractItemModel *model = history.tableView()->model();
        return model->data(model->index(row, column(identifier)), role);
    }
    // A real double-click as the table's viewport receives it: press, release, then the second press.
    void doubleClickAt(const QPoint &position)
    {
        QWidget *viewport = history.tableView()->viewport();
        QTest::mouseClick(viewport, Qt::LeftButton, {}, position);
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, position);
        // The closing release leaves no button held down, so a second call starts from a clean
        // state.
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, position);
    }
    // Aims at the middle of the row's content cell. The window must be shown and the row within
    // view, or the point does not lie on the row.
    void doubleClickRow(int row)
    {
        const QAbstractItemModel *model = history.tableView()->model();
        doubleClickAt(history.tableView()->visualRect(model->index(row, column(QStringLiteral("content")))).center());
    }
    // Null means either that no popover is open or that its content is not a detail view, so tests
    // that need to tell the two apart check history.popover() first.
    std::shared_ptr<Status> popoverStatus() const
    {
        Popover *popover = history.popover();
        if (popover == nullptr) {
            return nullptr;
        }
        auto *detail = qobject_cast<RainDropDetailViewController *>(popover->contentWidget());
        return detail != nullptr ? detail->status() : nullptr;
    }

    // The order of these three matters: each is handed the one before it, and destruction runs
    // backwards, so the window goes first while the store and the network manager still exist.
    QNetworkAccessManager network;
    ImageStore images{&network, dir.filePath(QStringLiteral("cache"))};
    HistoryWindowController history{settings, clock, images};
};

TEST_F(HistoryWindowTest, DropsEntriesOlderThanTheDurationAtTheNextTick)
{
    history.addStatus(agedAtFirstTick(200s, QStringLiteral("200")));
    history.addStatus(agedAtFirstTick(181s, QStringLiteral("181")));
    history.addStatus(agedAtFirstTick(180s, QStringLiteral("180")));
    history.addStatus(agedAtFirstTick(179s, QStringLiteral("179")));

    // One millisecond short of the tick the 200 s and 181 s entries are already too old or nearly
    // so, yet all four must remain: age alone removes nothing until the timer fires.
    clock.advance(4999ms);
    EXPECT_EQ(texts(), QStringList({"200", "181", "180", "179"})) << "trimmed before the tick";

    clock.advance(1ms);
    EXPECT_EQ(texts(), QStringList({"180", "179"})) << "an entry exactly as old as the duration stays";

    // At the second tick the two survivors are 185 s and 184 s old, both past 180.
    clock.advance(5s);
    EXPECT_TRUE(history.statuses().isEmpty());
}

// A deleted post's row stays, struck through and saying so; an edited post's row shows the new
// version and keeps its age, so the trim still goes by when the row came.
TEST_F(HistoryWindowTest, DeletedRowsAreStruckThroughAndEditedRowsKeepTheirAge)
{
    // Gives a status the pair by which edits and deletions find their row: the post's id and the
    // account it came through. It changes and returns the same object, not a copy.
    const auto identified = [](std::shared_ptr<Status> status, const QString &id) {
        status->setStatusID(id);
        status->setAccountIdentifier(QStringLiteral("alice@one.example"));
        return status;
    };
    history.addStatus(identified(agedAtFirstTick(200s, QStringLiteral("old words")), QStringLiteral("1")));
    history.addStatus(identified(agedAtFirstTick(10s, QStringLiteral("doomed")), QStringLiteral("2")));
    history.addStatus(identified(agedAtFirstTick(10s, QStringLiteral("stays")), QStringLiteral("3")));
    // Set up before the four calls so that it counts all they cause. Two changes are expected, the
    // edit of post 1 and the deletion of post 2; the other two calls must leave the table silent.
    QSignalSpy changed(history.model(), &QAbstractItemModel::dataChanged);

    // The replacement is stamped with the current time. Had the row taken that time over, it would
    // be five seconds old at the trim below and would survive it.
    history.replaceEditedStatus(identified(post(QStringLiteral("new words")), QStringLiteral("1")));
    history.markStatusDeleted({QStringLiteral("alice@one.example"), QStringLiteral("2")});
    history.markStatusDeleted({QStringLiteral("bob@two.example"), QStringLiteral("3")}); // another server's
    // A deleted post's row does not come back with an edit.
    history.replaceEditedStatus(identified(post(QStringLiteral("undeleted")), QStringLiteral("2")));
    EXPECT_EQ(changed.size(), 2);
    EXPECT_EQ(texts(), QStringList({"new words", "doomed", "stays"}));
    const QAbstractItemModel *model = history.model();
    const auto content = [&](int row, int role) { return model->data(model->index(row, 0), role); };
    EXPECT_EQ(content(1, Qt::DisplayRole).toString(), QStringLiteral("Deleted: doomed"));
    EXPECT_EQ(content(2, Qt::DisplayRole).toString(), QStringLiteral("stays"));
    // Looks at the first run only and dereferences its optional font, so it relies on the model
    // giving each content run a font, which CellValues checks.
    const auto struck = [&](int row) {
        const RichText text = content(row, HistoryTableModel::RichTextRole).value<RichText>();
        return !text.runs().empty() && text.runs().front().attributes.font->strikeOut();
    };
    EXPECT_TRUE(struck(1));
    EXPECT_FALSE(struck(0));
    EXPECT_FALSE(struck(2));
    EXPECT_TRUE(history.statuses().at(1)->isDeleted());
    EXPECT_FALSE(history.statuses().at(2)->isDeleted());

    // Row 1's post came in with an age that reaches 200 s at this tick, so "new words" goes
    // although its text is fresh. The other two are only 10 s old.
    clock.advance(5s);
    EXPECT_EQ(texts(), QStringList({"doomed", "stays"}));
}

TEST_F(HistoryWindowTest, KeepsTheNewestEntriesUpToTheLimitWithoutResettingTheTable)
{
    // All 600 share one clock time and are five seconds old at the trim, so the duration removes
    // none of them and only the limit of 500 is at work.
    for (int i = 0; i < 600; ++i) {
        history.addStatus(post(QString::number(i)));
    }
    QTableView *table = history.tableView();
    // Row 300 holds the text "300". Qt moves a selection along with its row when rows are removed
    // properly, but a model reset would clear it, so the selection shows which of the two
    // happened.
    table->selectionModel()->select(table->model()->index(300, 0),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QSignalSpy resets(table->model(), &QAbstractItemModel::modelReset);
    QSignalSpy removals(table->model(), &QAbstractItemModel::rowsRemoved);

    clock.advance(5s);

    ASSERT_EQ(history.statuses().size(), 500);
    EXPECT_EQ(history.statuses().front()->text(), "100");
    EXPECT_EQ(history.statuses().back()->text(), "599");
    EXPECT_EQ(resets.count(), 0);
    // The 100 surplus rows must go in a single removal. The signal's arguments are parent, first
    // and last, so positions 1 and 2 hold the range 0 to 99, and old row 300 becomes row 200.
    ASSERT_EQ(removals.count(), 1);
    EXPECT_EQ(removals.at(0).at(1).toInt(), 0);
    EXPECT_EQ(removals.at(0).at(2).toInt(), 99);
    const QModelIndexList selected = table->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.front().row(), 200);
    EXPECT_EQ(cell(selected.front().row(), QStringLiteral("content")).toString(), "300");
}

TEST_F(HistoryWindowTest, ALimitOfZeroEmptiesTheListAtEveryTick)
{
    // Zero is a real limit meaning "keep nothing", not a way of saying "no limit".
    settings.setHistoryPreserveLimit(0);
    for (int i = 0; i < 3; ++i) {
        history.addStatus(post(QString::number(i)));
    }
    clock.advance(5s);
    EXPECT_TRUE(history.statuses().isEmpty());

    history.addStatus(post(QStringLiteral("later")));
    // Adding does not apply the limit: the new row stays in the table until the next tick takes it
    // away.
    EXPECT_EQ(history.tableView()->model()->rowCount(), 1);
    clock.advance(5s);
    EXPECT_TRUE(history.statuses().isEmpty());
    EXPECT_EQ(history.tableView()->model()->rowCount(), 0);
}

TEST_F(HistoryWindowTest, AppendingWhileVisibleInsertsARowAndKeepsTheSelection)
{
    history.addStatus(post(QStringLiteral("first")));
    showAndWait();
    QTableView *table = history.tableView();
    table->selectRow(0);
    // The spies start after the first row is in and selected, so they see only what the second
    // post causes: one insertion at row 1, and no reset that would drop the selection.
    QSignalSpy resets(table->model(), &QAbstractItemModel::modelReset);
    QSignalSpy inserts(table->model(), &QAbstractItemModel::rowsInserted);

    history.addStatus(post(QStringLiteral("second")));

    EXPECT_EQ(resets.count(), 0);
    ASSERT_EQ(inserts.count(), 1);
    EXPECT_EQ(inserts.at(0).at(1).toInt(), 1);
    EXPECT_EQ(cell(1, QStringLiteral("content")).toString(), "second");
    const QModelIndexList selected = table->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.front().row(), 0);
}

TEST_F(HistoryWindowTest, CellValues)
{
    // A default-constructed QLocale copies the current default. The default is shared by the whole
    // process, so it is put back at the end for the tests that follow.
    const QLocale previous;
    QLocale::setDefault(QLocale::c()); // "HH:mm"
    // Turned on so that the first case proves something: the history must show the warning even
    // while this setting tells drops to ignore it.
    settings.setIgnoreContentWarnings(true);
    const QDateTime morning(QDate(2024, 5, 1), QTime(9, 15, 30), Qt::LocalTime);
    const QDateTime evening(QDate(2024, 5, 1), QTime(17, 42, 10), Qt::LocalTime);
    const auto author = [](const QString &screenName, const QString &username) {
        auto user = std::make_shared<User>();
        user->setScreenName(screenName);
        user->setUsername(username);
        return user;
    };

    struct Case
    {
        const char *name;
        std::function<std::shared_ptr<Status>()> make;
        QString columnIdentifier;
        QString expected;
    };
    // The position in this list is also the row in the table, because the statuses are added in
    // this order and the clock never moves to trim them. The check on the American time below
    // counts on "createdAt first" being row 6.
    const std::vector<Case> cases = {
        {"content warning, though drops ignore warnings",
         [] {
             auto status = std::make_shared<Status>();
             status->setText(QStringLiteral("the spoiled ending"));
             status->setAttributedText(RichText(QStringLiteral("the spoiled ending")));
             status->setSpoilerText(QStringLiteral("film spoilers"));
             status->setAttributedSpoilerText(RichText(QStringLiteral("film spoilers")));
             return status;
         },
         "content", "film spoilers"},
        {"text without warning",
         [] {
             auto status = std::make_shared<Status>();
             status->setAttributedText(RichText(QStringLiteral("plain words")));
             return status;
         },
         "content", "plain words"},
        {"screen name",
         [&] {
             auto status = std::make_shared<Status>();
             status->setUser(author(QStringLiteral("Alice Example"), QStringLiteral("alice")));
             return status;
         },
         "user", "Alice Example"},
        {"no screen name: username",
         [&] {
             // A null screen name here and an empty one in the next case are different QString
             // states; both must fall back to the username.
             auto status = std::make_shared<Status>();
             status->setUser(author(QString(), QStringLiteral("bob")));
             return status;
         },
         "user", "bob"},
        {"empty screen name: username",
         [&] {
             auto status = std::make_shared<Status>();
             status->setUser(author(QStringLiteral(""), QStringLiteral("carol")));
             return status;
         },
         "user", "carol"},
        {"notice: no user", [] { return std::make_shared<DummyStatus>(QStringLiteral("Connecting to x")); }, "user",
         ""},
        {"createdAt first",
         [&] {
             // Evening goes in through the constructor and morning through setCreatedAt. The cell
             // must say 09:15, so the post's own time wins over the time of the object.
             auto status = std::make_shared<Status>(evening);
             status->setCreatedAt(morning);
             return status;
         },
         "timestamp", "09:15"},
        {"else objectCreated", [&] { return std::make_shared<Status>(evening); }, "timestamp", "17:42"},
    };

    for (const Case &c : cases) {
        history.addStatus(c.make());
    }
    for (std::size_t row = 0; row < cases.size(); ++row) {
        const Case &c = cases[row];
        const int r = static_cast<int>(row);
        ASSERT_GE(column(c.columnIdentifier), 0) << c.name;
        if (c.columnIdentifier == QLatin1String("content")) {
            const auto content = cell(r, c.columnIdentifier, HistoryTableModel::RichTextRole).value<RichText>();
            EXPECT_EQ(content.string(), c.expected) << c.name;
            for (const RichText::Run &run : content.runs()) {
                // Each run is checked, since a single run without the window's font would draw
                // differently from the words around it.
                EXPECT_EQ(run.attributes.font, QGuiApplication::font()) << c.name;
            }
        } else {
            EXPECT_EQ(cell(r, c.columnIdentifier).toString(), c.expected) << c.name;
        }
    }
    // Another locale's own short form, still without seconds.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The row was added under the C locale, so the cell must be formatted when it is read, not
    // when the status came. Only the start and end are compared, leaving the space before "AM"
    // open; "30" would be the seconds of 9:15:30.
    const QString american = cell(6, QStringLiteral("timestamp")).toString();
    EXPECT_TRUE(american.startsWith(QStringLiteral("9:15"))) << american.toStdString();
    EXPECT_TRUE(american.endsWith(QStringLiteral("AM"))) << american.toStdString();
    EXPECT_FALSE(american.contains(QStringLiteral("30"))) << american.toStdString();
    QLocale::setDefault(previous);
}

// A name's or a post's emoji are drawn from the colour emoji font, the words around them from the
// window's own.
TEST_F(HistoryWindowTest, EmojiInNamesAndPostsTakeTheColourFont)
{
    // The expected family below comes from this same lookup, so without an installed font the
    // comparison would mean nothing.
    ASSERT_FALSE(ColourEmoji::family().isEmpty()) << "no colour emoji font (fonts-noto-color-emoji)";
    auto status = std::make_shared<Status>();
    status->setAttributedText(RichText(QStringLiteral("rain \U0001F600")));
    auto user = std::make_shared<User>();
    user->setScreenName(QStringLiteral("Rin \U0001F4A7"));
    status->setUser(user);
    history.addStatus(status);

    for (const QString &identifier : {QStringLiteral("content"), QStringLiteral("user")}) {
        const QVariant value = cell(0, identifier, HistoryTableModel::RichTextRole);
        ASSERT_TRUE(value.canConvert<RichText>()) << identifier.toStdString();
        const RichText text = value.value<RichText>();
        // Position 0 lies in a word and the last position in the emoji, for the post and the name
        // alike. A missing font becomes a default QFont, so the test fails by comparison instead
        // of reading an empty optional.
        const QFont words = text.attributesAt(0).font.value_or(QFont());
        const QFont emoji = text.attributesAt(text.length() - 1).font.value_or(QFont());
        EXPECT_EQ(words, QGuiApplication::font()) << identifier.toStdString();
        // Only the first family is compared, as that is the one Qt tries first; others may follow
        // it.
        EXPECT_EQ(emoji.families().value(0), ColourEmoji::family()) << identifier.toStdString();
    }
    EXPECT_EQ(cell(0, QStringLiteral("user")).toString(), QStringLiteral("Rin \U0001F4A7"));
}

TEST_F(HistoryWindowTest, InlineImagesTallerThanTwentyAreScaledToTwenty)
{
    struct Case
    {
        QSize image;
        QSize shown;
    };
    // Height decides: 128 by 64 shrinks by 20/64 to 40 by 20, keeping its proportions, while 10 by
    // 10 is already low enough and must not be enlarged.
    const std::vector<Case> cases = {{{64, 64}, {20, 20}}, {{128, 64}, {40, 20}}, {{10, 10}, {10, 10}}};
    for (const Case &c : cases) {
        QImage image(c.image, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::red);
        auto attachment = std::make_shared<TextAttachment>();
        attachment->image = image;
        RichText text(QStringLiteral("emoji "));
        text.append(RichText::fromAttachment(attachment));
        text.append(QStringLiteral(" here"));
        auto status = std::make_shared<Status>();
        status->setAttributedText(text);
        history.addStatus(status);

        const auto content = cell(static_cast<int>(history.statuses().size()) - 1, QStringLiteral("content"),
                                  HistoryTableModel::RichTextRole)
                                 .value<RichText>();
        // "emoji " is six characters long, so the attachment sits at position 6. The row read is
        // the last one, because each pass adds another.
        const std::shared_ptr<TextAttachment> shown = content.attributesAt(6).attachment;
        ASSERT_TRUE(shown) << c.image.width() << "x" << c.image.height();
        // Bounds count when they are set, otherwise the picture's own size does. The check after
        // it also wants the picture itself scaled, not just drawn into smaller bounds.
        const QSize size = shown->bounds.isEmpty() ? shown->tryGetImage().size() : shown->bounds.toSize();
        EXPECT_EQ(size, c.shown) << c.image.width() << "x" << c.image.height();
        EXPECT_EQ(shown->tryGetImage().size(), c.shown) << c.image.width() << "x" << c.image.height();
    }
}

TEST_F(HistoryWindowTest, TheTableDrawsAnInlineImageTwentyPixelsHigh)
{
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(255, 0, 0));
    auto attachment = std::make_shared<TextAttachment>();
    attachment->image = image;
    RichText text(QStringLiteral("look "));
    text.append(RichText::fromAttachment(attachment));
    auto status = std::make_shared<Status>();
    status->setAttributedText(text);
    history.addStatus(status);
    showAndWait();

    QTableView *table = history.tableView();
    const QRect cellRect = table->visualRect(table->model()->index(0, column(QStringLiteral("content"))));
    const QImage shot = table->viewport()->grab().toImage();
    // Starts empty and grows to the smallest rectangle around all red pixels. The cell's rectangle
    // and the grabbed picture both use viewport coordinates, and they match pixel for pixel at a
    // device pixel ratio of 1.
    QRect red;
    for (int y = cellRect.top(); y <= cellRect.bottom(); ++y) {
        for (int x = cellRect.left(); x <= cellRect.right(); ++x) {
            const QColor pixel = shot.pixelColor(x, y);
            // The margins let slightly blended pixels count as red while text and background do
            // not.
            if (pixel.red() > 200 && pixel.green() < 60 && pixel.blue() < 60) {
                red |= QRect(x, y, 1, 1);
            }
        }
    }
    EXPECT_EQ(red.size(), QSize(20, 20));
    EXPECT_GE(table->rowHeight(0), 20);
}

TEST_F(HistoryWindowTest, FetchesInlineImagesItselfAndRedrawsTheirRow)
{
    // An emoji in a content warning, which drops that show the text never fetch.
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(255, 0, 0));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    auto emoji = std::make_shared<TextAttachment>();
    // A data URL carries the whole PNG, so the fetch needs no server. The attachment starts with
    // only this URL and no picture, which leaves the loading to the window.
    emoji->url = QUrl(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64()));
    RichText warning(QStringLiteral("spoiler "));
    warning.append(RichText::fromAttachment(emoji));
    auto status = post(QStringLiteral("behind the warning"));
    status->setSpoilerText(QStringLiteral("spoiler :red:"));
    status->setAttributedSpoilerText(warning);

    showAndWait();
    QTableView *table = history.tableView();
    // Watching begins before the posts are added, so the change can be looked up afterwards. The
    // plain post takes row 0, which makes a signal for row 1 proof that the right row was redrawn.
    QSignalSpy changed(table->model(), &QAbstractItemModel::dataChanged);
    history.addStatus(post(QStringLiteral("plain")));
    history.addStatus(status);
    // wait() needs an emission that comes after it is called, so the change has to arrive through
    // the event loop once addStatus has returned.
    ASSERT_TRUE(changed.wait(5000));
    const QModelIndex cell = table->model()->index(1, column(QStringLiteral("content")));
    EXPECT_EQ(changed.first().at(0).toModelIndex(), cell);
    // The row finds the picture in the store; the status it keeps holds none, so what the history
    // keeps is bounded by the store's memory cache, not by its rows.
    EXPECT_TRUE(emoji->image.isNull());
    const auto content = table->model()->data(cell, HistoryTableModel::RichTextRole).value<RichText>();
    // "spoiler " is eight characters long, so the picture sits at position 8.
    ASSERT_TRUE(content.attributesAt(8).attachment);
    EXPECT_EQ(content.attributesAt(8).attachment->tryGetImage().size(), QSize(20, 20));

    const QRect cellRect = table->visualRect(cell);
    // Grabs the table again and again for up to five seconds until exactly 400 red pixels show.
    // Counting them, unlike a bounding box, also demands that the square is filled.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QImage shot = table->viewport()->grab().toImage();
            int red = 0;
            for (int y = cellRect.top(); y <= cellRect.bottom(); ++y) {
                for (int x = cellRect.left(); x <= cellRect.right(); ++x) {
                    const QColor pixel = shot.pixelColor(x, y);
                    red += pixel.red() > 200 && pixel.green() < 60 && pixel.blue() < 60;
                }
            }
            return red == 20 * 20;
        },
        5000));
}

TEST_F(HistoryWindowTest, DoubleClickOnANoticeOrBelowTheRowsOpensNothing)
{
    history.addStatus(std::make_shared<DummyStatus>(QStringLiteral("Connecting to example.social")));
    showAndWait();

    doubleClickRow(0);
    EXPECT_EQ(history.popover(), nullptr);

    // Five pixels above the viewport's bottom edge lies well below the single row, so the click
    // meets no index at all.
    doubleClickAt(QPoint(10, history.tableView()->viewport()->height() - 5));
    EXPECT_EQ(history.popover(), nullptr);
}

TEST_F(HistoryWindowTest, DoubleClickOnTheUpdateNoticeOpensItsDetail)
{
    auto update = std::make_shared<NewUpdateStatus>();
    update->setText(QStringLiteral("A new version is out"));
    history.addStatus(update);
    showAndWait();

    doubleClickRow(0);

    ASSERT_NE(history.popover(), nullptr);
    EXPECT_TRUE(history.popover()->isShown());
    // Compares pointers: the detail view must hold the very object that was added.
    EXPECT_EQ(popoverStatus(), update);
}

TEST_F(HistoryWindowTest, ADoubleClickWhileThePopoverIsOpenOnlyClosesIt)
{
    auto first = post(QStringLiteral("first"));
    auto second = post(QStringLiteral("second"));
    history.addStatus(first);
    history.addStatus(second);
    showAndWait();

    doubleClickRow(0);
    // A QPointer turns null if the popover is deleted, so the later check can accept either a
    // deleted popover or one that is merely hidden.
    QPointer<Popover> open = history.popover();
    ASSERT_NE(open, nullptr);
    ASSERT_TRUE(open->isShown());
    ASSERT_EQ(popoverStatus(), first);

    // This double-click lands on a different row and still must not open it: closing uses up the
    // whole gesture, both presses. Only the next double-click shows the second post.
    doubleClickRow(1);
    EXPECT_EQ(history.popover(), nullptr);
    EXPECT_TRUE(open.isNull() || !open->isVisible());

    doubleClickRow(1);
    ASSERT_NE(history.popover(), nullptr);
    EXPECT_TRUE(history.popover()->isShown());
    EXPECT_EQ(popoverStatus(), second);
}

TEST_F(HistoryWindowTest, APopoverClosedElsewhereIsForgotten)
{
    history.addStatus(post(QStringLiteral("only")));
    showAndWait();
    doubleClickRow(0);
    ASSERT_NE(history.popover(), nullptr);

    // Closes the popover without going through the window's own click handling. The window has to
    // notice and forget it at once, or the next double-click would be spent on closing a popover
    // that is already gone.
    history.popover()->close();
    EXPECT_EQ(history.popover(), nullptr);

    doubleClickRow(0);
    ASSERT_NE(history.popover(), nullptr);
    EXPECT_TRUE(history.popover()->isShown());
}

} // namespace
