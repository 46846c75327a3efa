// The Filters pane and the per-author limit under a real pointer and keyboard: X events made by
// xdotool, as a user's hand gives them.
#include "AppearanceSettingView.h"
#include "FiltersSettingView.h"
#include "RealInput.h"
#include "SettingViewController.h"
#include "SettingsEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QStringList entries(const QListWidget *list)
{
    QStringList texts;
    for (int row = 0; row < list->count(); ++row) {
        texts << list->item(row)->text();
    }
    return texts;
}

class FiltersPaneTest : public ::testing::Test, public SettingsEnvironment
{
protected:
    FiltersPaneTest()
    {
        window.showWindow();
        window.displayViewForIdentifier(SettingViewController::FiltersIdentifier, false);
        EXPECT_TRUE(input.waitUntilReady(&window, true));
    }
    // What the preferences file holds under `key`, once written.
    QJsonArray stored(const QString &key)
    {
        EXPECT_TRUE(defaults.synchronize());
        QFile file(defaults.filePath());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QJsonDocument::fromJson(file.readAll()).object().value(key).toArray();
    }
    // Clicks into the field and types `text`.
    void typeInto(QLineEdit *field, const QString &text)
    {
        ASSERT_TRUE(input.click(RealInput::centreOf(field)));
        ASSERT_TRUE(QTest::qWaitFor([field] { return field->hasFocus(); }, 10000));
        ASSERT_TRUE(input.type(text));
        ASSERT_TRUE(QTest::qWaitFor([field, text] { return field->text() == text; }, 10000));
    }

    RealInput input;
    SettingViewController window{settings, center, defaults};
};

TEST_F(FiltersPaneTest, AddsAndRemovesMutedAuthorsServersAndWords)
{
    FiltersSettingView &pane = *window.filtersSettingView();
    ASSERT_TRUE(pane.isVisible());

    // Return adds what was typed, in its stored form.
    typeInto(pane.authors().field, QStringLiteral("@Alice@Home.Example"));
    ASSERT_TRUE(input.pressKey(QStringLiteral("Return")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane.authors().list->count() == 1; }, 10000));
    EXPECT_EQ(entries(pane.authors().list), QStringList{"@alice@home.example"});
    EXPECT_TRUE(pane.authors().field->text().isEmpty());
    EXPECT_EQ(stored(QStringLiteral("mutedAuthors")), QJsonArray{"alice@home.example"});

    // So does the Add button.
    typeInto(pane.servers().field, QStringLiteral("https://spam.example/about"));
    ASSERT_TRUE(input.click(RealInput::centreOf(pane.servers().addButton)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane.servers().list->count() == 1; }, 10000));
    EXPECT_EQ(settings.mutedServers(), QStringList{"spam.example"});

    typeInto(pane.words().field, QStringLiteral("spoiler"));
    ASSERT_TRUE(input.pressKey(QStringLiteral("Return")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane.words().list->count() == 1; }, 10000));
    // A mute added elsewhere (a drop's details) shows at once.
    settings.muteWord(QStringLiteral("été"));
    EXPECT_EQ(entries(pane.words().list), QStringList({"spoiler", "été"}));
    // The same word again adds nothing.
    typeInto(pane.words().field, QStringLiteral("spoiler"));
    ASSERT_TRUE(input.pressKey(QStringLiteral("Return")));
    EXPECT_EQ(settings.mutedWords(), QStringList({"spoiler", "été"}));

    const QString shots = qEnvironmentVariable("QUILLFEN_SCREENSHOT_DIR");
    if (!shots.isEmpty()) {
        window.grab().save(QDir(shots).filePath(QStringLiteral("filters-pane.png")));
    }

    // Remove takes the selected entries away.
    QListWidget *words = pane.words().list;
    EXPECT_FALSE(pane.words().removeButton->isEnabled());
    ASSERT_TRUE(input.click(words->viewport()->mapToGlobal(words->visualItemRect(words->item(0)).center())));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane.words().removeButton->isEnabled(); }, 10000));
    ASSERT_TRUE(input.click(RealInput::centreOf(pane.words().removeButton)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return words->count() == 1; }, 10000));
    EXPECT_EQ(entries(words), QStringList{"été"});
    EXPECT_EQ(stored(QStringLiteral("mutedWords")), QJsonArray{"été"});
    // The other lists are untouched.
    EXPECT_EQ(settings.mutedAuthors(), QStringList{"alice@home.example"});
    EXPECT_EQ(settings.mutedServers(), QStringList{"spam.example"});
}

TEST_F(FiltersPaneTest, TheAppearancePaneSetsHowManyCommentsOfOneAuthorCrossAtOnce)
{
    window.displayViewForIdentifier(SettingViewController::AppearanceIdentifier, false);
    QSpinBox *field = window.appearanceSettingView()->maxDropsPerAuthorField();
    ASSERT_TRUE(input.waitUntilReady(field, true));
    EXPECT_EQ(field->value(), 3);
    ASSERT_TRUE(input.click(RealInput::centreOf(field)));
    ASSERT_TRUE(QTest::qWaitFor([field] { return field->hasFocus(); }, 10000));
    ASSERT_TRUE(input.pressKey(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(input.type(QStringLiteral("5")));
    ASSERT_TRUE(input.pressKey(QStringLiteral("Return")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return settings.maxDropsPerAuthor() == 5; }, 10000));
}

} // namespace
