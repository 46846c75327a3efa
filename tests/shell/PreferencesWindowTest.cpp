#include "AccountsSettingView.h"
#include "AppearanceSettingView.h"
#include "AutostartEntry.h"
#include "BorderHighlightButton.h"
#include "OverlayFrame.h"
#include "OverlayWindow.h"
#include "OverlayWindowController.h"
#include "SettingViewController.h"
#include "SettingsEnvironment.h"
#include "WindowActivation.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QParallelAnimationGroup>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>

namespace {

const QString PaneKey = QStringLiteral("DBPreferencesToolbar");

class PlainAccount : public Account
{
public:
    explicit PlainAccount(QString identifier) : m_identifier(std::move(identifier)) {}
    QString identifier() const override { return m_identifier; }
    QString shortDisplayName() const override { return m_identifier; }

private:
    QString m_identifier;
};

class PreferencesWindowTest : public ::testing::Test, public SettingsEnvironment
{
protected:
    // Gives the settings store one account, so the window is free to open on the remembered pane.
    void addAccount()
    {
        AccountKind kind;
        kind.name = QStringLiteral("PlainAccount");
        kind.allAccounts = [] {
            return QList<std::shared_ptr<Account>>{std::make_shared<PlainAccount>(QStringLiteral("one"))};
        };
        registry.registerKind(kind);
        settings.reloadAccounts();
    }

    SettingViewController &openWindow()
    {
        m_window = std::make_unique<SettingViewController>(settings, center, defaults);
        m_window->showWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        return *m_window;
    }

    // The window on its Appearance pane, active so that focus and key events behave as for a user.
    AppearanceSettingView &openAppearance()
    {
        SettingViewController &window = openWindow();
        window.displayViewForIdentifier(SettingViewController::AppearanceIdentifier, false);
        EXPECT_TRUE(activateAndWait(window));
        return *window.appearanceSettingView();
    }

    void clickToolbarItem(const QString &identifier)
    {
        QWidget *button = m_window->toolbar()->widgetForAction(m_window->toolbarItem(identifier));
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    void finishAnimation()
    {
        if (QParallelAnimationGroup *animation = m_window->viewAnimation()) {
            QSignalSpy finished(animation, &QAbstractAnimation::finished);
            animation->setCurrentTime(animation->totalDuration());
            ASSERT_EQ(finished.count(), 1);
        }
    }

    std::unique_ptr<SettingViewController> m_window;
    // The keyboard as the window sees it: the real key stays untouched, so tests running at the
    // same time on the display never see a held Shift.
    bool m_shiftHeld = false;
};

// ---- Typed and stepped numbers ----

struct NumberCase
{
    const char *name;
    QSpinBox *(AppearanceSettingView::*field)() const;
    QString typed;   // empty: step up once with the arrow key instead of typing
    bool leaveByTab; // finish by leaving the field rather than by Enter
    int expected;
    std::function<qint64(const SettingManager &)> stored;
};

TEST_F(PreferencesWindowTest, TypedNumbersAreClampedShownAndStored)
{
    const auto truncateLength = [](const SettingManager &s) { return s.truncateStatusLength(); };
    const auto historyLimit = [](const SettingManager &s) { return s.historyPreserveLimit(); };
    const QList<NumberCase> cases = {
        {"length below the range", &AppearanceSettingView::truncateStatusField, QStringLiteral("5"), false, 10,
         truncateLength},
        {"length above the range, left by Tab", &AppearanceSettingView::truncateStatusField, QStringLiteral("9000"),
         true, 500, truncateLength},
        {"length within the range", &AppearanceSettingView::truncateStatusField, QStringLiteral("77"), false, 77,
         truncateLength},
        {"length stepped up", &AppearanceSettingView::truncateStatusField, QString(), false, 51, truncateLength},
        {"history above the range", &AppearanceSettingView::historyPreserveLimitField, QStringLiteral("9999"), false,
         1500, historyLimit},
        {"history below the range, left by Tab", &AppearanceSettingView::historyPreserveLimitField,
         QStringLiteral("-3"), true, 0, historyLimit},
        {"history stepped up", &AppearanceSettingView::historyPreserveLimitField, QString(), false, 501, historyLimit},
    };
    for (const NumberCase &c : cases) {
        SCOPED_TRACE(c.name);
        defaults.remove(QStringLiteral("truncateStatusLength"));
        defaults.remove(QStringLiteral("historyPreserveLimit"));
        AppearanceSettingView &view = openAppearance();
        QSpinBox *field = (view.*c.field)();
        field->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([field] { return field->hasFocus(); }));
        if (c.typed.isEmpty()) {
            QTest::keyClick(field, Qt::Key_Up);
        } else {
            QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(field, c.typed);
            if (c.leaveByTab) {
                QTest::keyClick(field, Qt::Key_Tab);
                ASSERT_TRUE(QTest::qWaitFor([field] { return !field->hasFocus(); }));
            } else {
                QTest::keyClick(field, Qt::Key_Return);
            }
        }
        EXPECT_EQ(field->text(), QString::number(c.expected));
        EXPECT_EQ(field->value(), c.expected);
        EXPECT_EQ(c.stored(settings), c.expected);
    }
}

// ---- Every other control writes its setting ----

struct ControlCase
{
    const char *name;
    std::function<void(AppearanceSettingView &)> act;
    std::function<void(const AppearanceSettingView &, const SettingManager &)> check;
};

void clickBox(QCheckBox *box)
{
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
}

TEST_F(PreferencesWindowTest, EachControlStoresItsSetting)
{
    const QList<ControlCase> cases = {
        {"profile images", [](auto &v) { clickBox(v.showProfileImageCheckBox()); },
         [](auto &, auto &s) { EXPECT_FALSE(s.showProfileImage()); }},
        {"remove links", [](auto &v) { clickBox(v.removeLinksCheckBox()); },
         [](auto &, auto &s) { EXPECT_TRUE(s.removeLinks()); }},
        {"truncation off disables the length", [](auto &v) { clickBox(v.truncateStatusCheckBox()); },
         [](auto &v, auto &s) {
             EXPECT_FALSE(s.truncateStatus());
             EXPECT_FALSE(v.truncateStatusField()->isEnabled());
         }},
        {"animated images", [](auto &v) { clickBox(v.animateGifCheckbox()); },
         [](auto &, auto &s) { EXPECT_FALSE(s.animateGif()); }},
        {"content warnings", [](auto &v) { clickBox(v.ignoreContentWarningsCheckbox()); },
         [](auto &, auto &s) { EXPECT_TRUE(s.ignoreContentWarnings()); }},
        {"flip up and down", [](auto &v) { clickBox(v.flipUpDownCheckbox()); },
         [](auto &, auto &s) { EXPECT_TRUE(s.flipUpDown()); }},
        {"shadow off disables its colour", [](auto &v) { clickBox(v.shadowCheckbox()); },
         [](auto &v, auto &s) {
             EXPECT_FALSE(s.showShadow());
             EXPECT_FALSE(v.shadowColorWell()->isEnabled());
         }},
        {"window level", [](auto &v) { QTest::keyClick(v.windowsLevelPopup(), Qt::Key_Down); },
         [](auto &, auto &s) { EXPECT_EQ(s.windowLevel(), unsigned(OverlayLevelDesktop)); }},
        {"cursor behaviour", [](auto &v) { QTest::keyClick(v.cursorBehaviourPopup(), Qt::Key_End); },
         [](auto &, auto &s) { EXPECT_EQ(s.cursorBehaviour(), unsigned(CursorBehaviourClip)); }},
        {"opacity", [](auto &v) { QTest::keyClick(v.opacitySlider(), Qt::Key_Left); },
         [](auto &, auto &s) { EXPECT_FLOAT_EQ(s.opacity(), 0.95F); }},
        {"speed", [](auto &v) { QTest::keyClick(v.speedSlider(), Qt::Key_Right); },
         [](auto &, auto &s) { EXPECT_FLOAT_EQ(s.speed(), 16.0F); }},
        {"history duration", [](auto &v) { QTest::keyClick(v.historyPreserveDurationSlider(), Qt::Key_PageUp); },
         [](auto &v, auto &s) {
             EXPECT_DOUBLE_EQ(s.historyPreserveDuration(), 480.0);
             EXPECT_EQ(v.historyPreserveDurationLabel()->text(), QStringLiteral("8 min"));
         }},
    };
    for (const ControlCase &c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString &key : defaults.keys()) {
            defaults.remove(key);
        }
        AppearanceSettingView &view = openAppearance();
        c.act(view);
        c.check(view, settings);
    }
}

TEST_F(PreferencesWindowTest, ControlsShowTheStoredValues)
{
    settings.setTruncateStatus(false);
    settings.setShowShadow(false);
    settings.setWindowLevel(OverlayLevelVisibleArea);
    settings.setCursorBehaviour(CursorBehaviourHide);
    settings.setHistoryPreserveDuration(600);
    settings.setOpacity(0.5F);
    settings.setTextColor(QColor(10, 20, 30, 40));
    AppearanceSettingView &view = openAppearance();

    EXPECT_FALSE(view.truncateStatusCheckBox()->isChecked());
    EXPECT_FALSE(view.truncateStatusField()->isEnabled());
    EXPECT_FALSE(view.shadowColorWell()->isEnabled());
    EXPECT_EQ(view.windowsLevelPopup()->currentIndex(), 3);
    EXPECT_EQ(view.cursorBehaviourPopup()->currentIndex(), 1);
    EXPECT_EQ(view.historyPreserveDurationLabel()->text(), QStringLiteral("10 min"));
    EXPECT_EQ(view.opacitySlider()->value(), 50);
    EXPECT_EQ(AppearanceSettingView::wellColor(view.textColorWell()), QColor(10, 20, 30, 40));
    EXPECT_EQ(view.historyPreserveLimitField()->text(), QStringLiteral("500"));
}

// A stored value outside a control's usual range is shown as the rain uses it, and opening the
// window writes nothing.
struct InEffectCase
{
    const char *name;
    QString key;
    QVariant stored;
    std::function<int(const AppearanceSettingView &)> shown;
    int expected;
};

TEST_F(PreferencesWindowTest, StoredValuesOutsideTheRangesAreShownAsTheyAct)
{
    const auto opacity = [](const AppearanceSettingView &v) { return v.opacitySlider()->value(); };
    const auto speed = [](const AppearanceSettingView &v) { return v.speedSlider()->value(); };
    const auto duration = [](const AppearanceSettingView &v) { return v.historyPreserveDurationSlider()->value(); };
    const auto length = [](const AppearanceSettingView &v) { return v.truncateStatusField()->value(); };
    const auto limit = [](const AppearanceSettingView &v) { return v.historyPreserveLimitField()->value(); };
    const QList<InEffectCase> cases = {
        {"fainter than the slider goes", QStringLiteral("opacity"), 0.05, opacity, 5},
        {"more than solid is solid", QStringLiteral("opacity"), 1.5, opacity, 100},
        {"below nothing is invisible", QStringLiteral("opacity"), -0.5, opacity, 0},
        {"faster than a second's crossing is a second's", QStringLiteral("speed"), 30.0, speed, 240},
        {"slower than the slider goes", QStringLiteral("speed"), -5.0, speed, -50},
        {"kept longer than the slider goes", QStringLiteral("historyPreserveDuration"), 7200.0, duration, 7200},
        {"kept shorter than the slider goes", QStringLiteral("historyPreserveDuration"), 30.0, duration, 30},
        {"no time below none", QStringLiteral("historyPreserveDuration"), -10.0, duration, 0},
        {"cut shorter than the field goes", QStringLiteral("truncateStatusLength"), 5, length, 5},
        {"cut longer than the field goes", QStringLiteral("truncateStatusLength"), 100000, length, 100000},
        {"no cut below none", QStringLiteral("truncateStatusLength"), -3, length, 0},
        {"more entries than the field goes", QStringLiteral("historyPreserveLimit"), 3000, limit, 3000},
        {"no entries below none", QStringLiteral("historyPreserveLimit"), -5, limit, 0},
    };
    for (const InEffectCase &c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString &key : defaults.keys()) {
            defaults.remove(key);
        }
        defaults.setValue(c.key, c.stored);
        const AppearanceSettingView &view = openAppearance();
        EXPECT_EQ(c.shown(view), c.expected);
        EXPECT_EQ(defaults.value(c.key), c.stored);
    }

    // The label says the duration in effect too.
    defaults.setValue(QStringLiteral("historyPreserveDuration"), 7200.0);
    EXPECT_EQ(openAppearance().historyPreserveDurationLabel()->text(), QStringLiteral("120 min"));
}

TEST_F(PreferencesWindowTest, AStoredNumberOutsideTheFieldsRangeStepsIntoIt)
{
    defaults.setValue(QStringLiteral("truncateStatusLength"), 5);
    defaults.setValue(QStringLiteral("historyPreserveLimit"), 3000);
    AppearanceSettingView &view = openAppearance();
    QSpinBox *length = view.truncateStatusField();
    length->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([length] { return length->hasFocus(); }));
    QTest::keyClick(length, Qt::Key_Up);
    EXPECT_EQ(length->value(), 10);
    EXPECT_EQ(settings.truncateStatusLength(), 10);
    EXPECT_EQ(length->minimum(), AppearanceSettingView::TruncateLengthMinimum);

    QSpinBox *limit = view.historyPreserveLimitField();
    limit->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([limit] { return limit->hasFocus(); }));
    QTest::keyClick(limit, Qt::Key_Down);
    EXPECT_EQ(limit->value(), 1500);
    EXPECT_EQ(settings.historyPreserveLimit(), 1500);
    EXPECT_EQ(limit->maximum(), AppearanceSettingView::HistoryLimitMaximum);
}

struct WellCase
{
    const char *name;
    QToolButton *(AppearanceSettingView::*well)() const;
    std::function<QColor(const SettingManager &)> stored;
};

TEST_F(PreferencesWindowTest, ColourWellsStoreTheChosenColour)
{
    const QList<WellCase> cases = {
        {"text", &AppearanceSettingView::textColorWell, [](auto &s) { return s.textColor(); }},
        {"shadow", &AppearanceSettingView::shadowColorWell, [](auto &s) { return s.shadowColor(); }},
        {"hover background", &AppearanceSettingView::hoverBackgroundColorWell,
         [](auto &s) { return s.hoverBackgroundColor(); }},
    };
    AppearanceSettingView &view = openAppearance();
    const QColor chosen(200, 100, 50, 128);
    for (const WellCase &c : cases) {
        SCOPED_TRACE(c.name);
        QToolButton *well = (view.*c.well)();
        const QColor before = c.stored(settings);
        QTest::mouseClick(well, Qt::LeftButton);
        QColorDialog *dialog = view.colorDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->currentColor(), before);
        EXPECT_TRUE(dialog->testOption(QColorDialog::ShowAlphaChannel));
        dialog->setCurrentColor(chosen);
        dialog->accept();
        EXPECT_EQ(c.stored(settings), chosen);
        EXPECT_EQ(AppearanceSettingView::wellColor(well), chosen);
    }
}

TEST_F(PreferencesWindowTest, FontButtonOpensOnTheCurrentFontAndStoresTheChoice)
{
    AppearanceSettingView &view = openAppearance();
    // Arial is not installed here, so the drops (and the dialog) start from the system font at 36 pt.
    ASSERT_FALSE(settings.font().has_value());
    const QString systemFamily = QGuiApplication::font().family();
    EXPECT_EQ(view.chooseFontButton()->text(), systemFamily + QStringLiteral(" 36"));

    QTest::mouseClick(view.chooseFontButton(), Qt::LeftButton);
    QFontDialog *dialog = view.fontDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->currentFont().family(), systemFamily);
    EXPECT_EQ(qRound(dialog->currentFont().pointSizeF()), 36);

    // Another family, in a regular face (the dialog may pick another face of a family without one).
    const QStringList families = QFontDatabase::families();
    const auto other = std::find_if(families.cbegin(), families.cend(), [&](const QString &name) {
        if (name == systemFamily) {
            return false;
        }
        dialog->setCurrentFont(QFont(name, 21));
        const QFont current = dialog->currentFont();
        return current.family() == name && current.weight() == QFont::Normal && current.style() == QFont::StyleNormal;
    });
    ASSERT_NE(other, families.cend());
    const QString family = *other;
    dialog->accept();
    ASSERT_TRUE(settings.font().has_value());
    EXPECT_EQ(settings.font()->family(), family);
    EXPECT_EQ(qRound(settings.font()->pointSizeF()), 21);
    EXPECT_EQ(view.chooseFontButton()->text(), family + QStringLiteral(" 21"));
}

struct FontTitleCase
{
    const char *name;
    QFont::Weight weight;
    bool italic;
    QString style; // empty: none in the title
};

TEST_F(PreferencesWindowTest, FontButtonTitleShowsTheStyle)
{
    // An installed family with a bold face (the stored font needs an installed family, the dialog
    // a bold face to choose).
    const QStringList families = QFontDatabase::families();
    const auto withBold = std::find_if(families.cbegin(), families.cend(), [](const QString &name) {
        return QFontDatabase::styles(name).contains(QStringLiteral("Bold"));
    });
    ASSERT_NE(withBold, families.cend());
    const QString family = *withBold;
    const QList<FontTitleCase> cases = {
        {"regular", QFont::Normal, false, QString()},
        {"bold", QFont::Bold, false, QStringLiteral("Bold")},
        {"italic", QFont::Normal, true, QStringLiteral("Italic")},
        {"bold italic", QFont::Bold, true, QStringLiteral("Bold Italic")},
        {"light", QFont::Light, false, QStringLiteral("Light")},
    };
    for (const FontTitleCase &c : cases) {
        SCOPED_TRACE(c.name);
        settings.setFont(QFont(family, 21, c.weight, c.italic));
        const QString expected =
            c.style.isEmpty() ? QString(family + QStringLiteral(" 21")) : QString(family + u' ' + c.style + u" 21");
        EXPECT_EQ(openAppearance().chooseFontButton()->text(), expected);
    }

    // A style chosen in the font dialog shows at once.
    settings.setFont(QFont(family, 21));
    AppearanceSettingView &view = openAppearance();
    QTest::mouseClick(view.chooseFontButton(), Qt::LeftButton);
    QFontDialog *dialog = view.fontDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->setCurrentFont(QFont(family, 21, QFont::Bold));
    ASSERT_EQ(dialog->currentFont().weight(), QFont::Bold);
    dialog->accept();
    EXPECT_EQ(view.chooseFontButton()->text(), family + QStringLiteral(" Bold 21"));
}

// ---- Application icon ----

TEST_F(PreferencesWindowTest, IconButtonOfTheStoredNameIsOn)
{
    const QList<std::pair<std::optional<QString>, QString>> cases = {
        {std::nullopt, QStringLiteral("appIconDefaultButton")},
        {QStringLiteral("RIP1"), QStringLiteral("appIconRIPButton")},
        {QStringLiteral("RIP2"), QStringLiteral("appIconRIP2Button")},
        {QStringLiteral("Cloud"), QStringLiteral("appIconDefaultButton")},
    };
    for (const auto &[stored, expectedOn] : cases) {
        SCOPED_TRACE(stored.value_or(QStringLiteral("(none)")).toStdString());
        settings.setCustomIcon(stored);
        AppearanceSettingView &view = openAppearance();
        for (BorderHighlightButton *button :
             {view.appIconDefaultButton(), view.appIconRIPButton(), view.appIconRIP2Button()}) {
            EXPECT_EQ(button->isChecked(), button->objectName() == expectedOn) << button->objectName().toStdString();
        }
    }
}

TEST_F(PreferencesWindowTest, ClickingAnIconButtonStoresItsName)
{
    AppearanceSettingView &view = openAppearance();
    QTest::mouseClick(view.appIconRIP2Button(), Qt::LeftButton);
    EXPECT_EQ(settings.customIcon(), QStringLiteral("RIP2"));
    EXPECT_TRUE(view.appIconRIP2Button()->isChecked());
    EXPECT_FALSE(view.appIconDefaultButton()->isChecked());

    QTest::mouseClick(view.appIconDefaultButton(), Qt::LeftButton);
    EXPECT_EQ(settings.customIcon(), std::nullopt);
    EXPECT_FALSE(defaults.contains(QStringLiteral("customIcon")));
    EXPECT_FALSE(view.appIconRIP2Button()->isChecked());
}

TEST_F(PreferencesWindowTest, CheckedIconButtonIsOutlinedInTheAccentColour)
{
    BorderHighlightButton button;
    QPalette palette = button.palette();
    palette.setColor(QPalette::Highlight, QColor(255, 0, 0));
    button.setPalette(palette);
    button.resize(80, 80);

    // The outline's left edge runs down x = 2, two pixels wide; the middle of it is well clear of the corners.
    const auto leftEdge = [&button] { return button.grab().toImage().pixelColor(2, 40); };
    button.setChecked(false);
    EXPECT_NE(leftEdge(), QColor(255, 0, 0));
    button.setChecked(true);
    EXPECT_EQ(leftEdge(), QColor(255, 0, 0));
    EXPECT_EQ(button.highlightRect(), QRectF(2, 2, 77, 77));
}

// ---- Start at log-in ----

struct AutostartCase
{
    const char *name;
    QByteArray contents; // empty: no entry
    bool shownOn;
};

TEST_F(PreferencesWindowTest, StartAtLoginShowsAndWritesTheAutostartEntry)
{
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
    const QString path = folder + QStringLiteral("/org.quillfen.Quillfen.desktop");
    const auto writeFile = [](const QString &name, const QByteArray &contents) {
        QFile file(name);
        return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
    };
    ASSERT_TRUE(QDir(folder).removeRecursively());

    // A click writes the entry that starts this program, a second click removes it.
    AppearanceSettingView &view = openAppearance();
    QCheckBox *box = view.startAtLoginCheckBox();
    EXPECT_FALSE(box->isChecked());
    clickBox(box);
    EXPECT_TRUE(box->isChecked());
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray entry = written.readAll();
    written.close();
    EXPECT_TRUE(entry.startsWith("[Desktop Entry]\nType=Application\n")) << entry.toStdString();
    EXPECT_TRUE(entry.contains(
        QByteArray("\nExec=" + AutostartEntry::execArgument(QCoreApplication::applicationFilePath()).toUtf8() + '\n')))
        << entry.toStdString();
    clickBox(box);
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(QFileInfo::exists(path));

    // The box shows what the file says, whoever wrote it, each time the window opens.
    const QList<AutostartCase> cases = {
        {"no entry", {}, false},
        {"an entry", "[Desktop Entry]\nType=Application\nName=Quillfen\nExec=quillfen\n", true},
        {"hidden by the desktop", "[Desktop Entry]\nType=Application\nExec=quillfen\nHidden=true\n", false},
        {"switched off by the desktop",
         "[Desktop Entry]\nType=Application\nExec=quillfen\nX-GNOME-Autostart-enabled=false\n", false},
        {"Hidden of an action only",
         "[Desktop Entry]\nType=Application\nExec=quillfen\n[Desktop Action x]\nHidden=true\n", true},
    };
    for (const AutostartCase &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path);
        if (!c.contents.isEmpty()) {
            ASSERT_TRUE(writeFile(path, c.contents));
        }
        EXPECT_EQ(openAppearance().startAtLoginCheckBox()->isChecked(), c.shownOn);
    }

    // Removed while the window is hidden: showing it again shows the box off.
    m_window->close();
    ASSERT_TRUE(QFile::remove(path));
    m_window->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    EXPECT_FALSE(m_window->appearanceSettingView()->startAtLoginCheckBox()->isChecked());

    // When the entry cannot be written (here the folder is a file), the box stays off.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(writeFile(folder, "not a folder"));
    box = openAppearance().startAtLoginCheckBox();
    clickBox(box);
    EXPECT_FALSE(box->isChecked());
    ASSERT_TRUE(QFile::remove(folder));
}

// ---- Panes ----

TEST_F(PreferencesWindowTest, SwitchingPanesIsRememberedForTheNextWindow)
{
    addAccount();
    SettingViewController &first = openWindow();
    // Nothing stored yet: the first pane, which is now stored.
    EXPECT_EQ(first.currentIdentifier(), SettingViewController::AccountsIdentifier);
    EXPECT_EQ(defaults.stringForKey(PaneKey), SettingViewController::AccountsIdentifier);
    EXPECT_EQ(first.windowTitle(), QStringLiteral("Accounts"));
    EXPECT_EQ(first.toolbar()->objectName(), PaneKey);
    EXPECT_FALSE(first.toolbar()->isMovable());

    const int top = first.geometry().top();
    clickToolbarItem(SettingViewController::AppearanceIdentifier);
    EXPECT_EQ(defaults.stringForKey(PaneKey), SettingViewController::AppearanceIdentifier);
    EXPECT_EQ(first.windowTitle(), QStringLiteral("Appearance"));
    EXPECT_TRUE(first.toolbarItem(SettingViewController::AppearanceIdentifier)->isChecked());
    ASSERT_NE(first.viewAnimation(), nullptr);
    QSignalSpy finished(first.viewAnimation(), &QAbstractAnimation::finished);
    ASSERT_TRUE(finished.wait(5000));
    // The window fits the new pane under the toolbar and keeps its top edge.
    EXPECT_EQ(first.contentSubview()->size(), first.appearanceSettingView()->sizeHint());
    EXPECT_EQ(first.geometry().top(), top);
    EXPECT_FALSE(first.accountsSettingView()->isVisible());
    EXPECT_EQ(first.appearanceSettingView()->graphicsEffect(), nullptr);

    first.close();
    EXPECT_FALSE(first.isVisible());
    SettingViewController &second = openWindow();
    EXPECT_EQ(second.currentIdentifier(), SettingViewController::AppearanceIdentifier);
    EXPECT_TRUE(second.appearanceSettingView()->isVisible());
    EXPECT_EQ(second.contentSubview()->size(), second.appearanceSettingView()->sizeHint());
}

TEST_F(PreferencesWindowTest, UnknownRememberedPaneFallsBackToTheFirst)
{
    addAccount();
    defaults.setValue(PaneKey, QStringLiteral("bogus"));
    SettingViewController &window = openWindow();
    EXPECT_EQ(window.currentIdentifier(), SettingViewController::AccountsIdentifier);
    EXPECT_EQ(defaults.stringForKey(PaneKey), SettingViewController::AccountsIdentifier);
}

TEST_F(PreferencesWindowTest, WithoutAccountsTheWindowOpensOnAccounts)
{
    defaults.setValue(PaneKey, SettingViewController::AppearanceIdentifier);
    SettingViewController &window = openWindow();
    EXPECT_EQ(window.currentIdentifier(), SettingViewController::AccountsIdentifier);
    EXPECT_TRUE(window.accountsSettingView()->isVisible());
    EXPECT_EQ(window.viewAnimation(), nullptr);
}

TEST_F(PreferencesWindowTest, ClosingOnlyHidesAndShowingAgainKeepsThePane)
{
    addAccount();
    SettingViewController &window = openWindow();
    clickToolbarItem(SettingViewController::AppearanceIdentifier);
    finishAnimation();
    window.close();
    EXPECT_FALSE(window.isVisible());
    window.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.currentIdentifier(), SettingViewController::AppearanceIdentifier);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Appearance"));
}

TEST_F(PreferencesWindowTest, HoldingShiftSlowsTheCrossFade)
{
    addAccount();
    SettingViewController &window = openWindow();
    window.setKeyboardModifiersSource(
        [this] { return m_shiftHeld ? Qt::KeyboardModifiers(Qt::ShiftModifier) : Qt::KeyboardModifiers(); });

    clickToolbarItem(SettingViewController::AppearanceIdentifier);
    ASSERT_NE(window.viewAnimation(), nullptr);
    EXPECT_EQ(window.viewAnimation()->totalDuration(), 250);
    finishAnimation();

    m_shiftHeld = true;
    clickToolbarItem(SettingViewController::AccountsIdentifier);
    ASSERT_NE(window.viewAnimation(), nullptr);
    EXPECT_EQ(window.viewAnimation()->totalDuration(), 1250);
    EXPECT_EQ(window.lastAnimationDuration(), 1250);
    finishAnimation();

    window.setShiftSlowsAnimation(false);
    clickToolbarItem(SettingViewController::AppearanceIdentifier);
    ASSERT_NE(window.viewAnimation(), nullptr);
    EXPECT_EQ(window.viewAnimation()->totalDuration(), 250);
    finishAnimation();
}

TEST_F(PreferencesWindowTest, WithoutCrossFadeThePaneChangesAtOnce)
{
    addAccount();
    SettingViewController &window = openWindow();
    window.setCrossFade(false);
    clickToolbarItem(SettingViewController::AppearanceIdentifier);
    EXPECT_FALSE(window.accountsSettingView()->isVisible());
    EXPECT_TRUE(window.appearanceSettingView()->isVisible());
    EXPECT_EQ(window.appearanceSettingView()->graphicsEffect(), nullptr);
}

TEST(PreferencesWindowDeathTest, MissingPanesAreProgrammingErrors)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    EXPECT_DEATH(PreferencesWindow(defaults).addView(nullptr, QStringLiteral("Nothing")),
                 "Attempted to add a nil view");
    // The base window adds no panes of its own.
    EXPECT_DEATH(PreferencesWindow(defaults).showWindow(), "No items were added to the toolbar");
}

// ---- Screen menu ----

TEST(ScreenMenu, ListsEveryScreenAndChecksTheOverlaysOne)
{
    const QList<QSize> sizes = {QSize(1920, 1080), QSize(2560, 1440)};
    EXPECT_EQ(AppearanceSettingView::screenMenuItems(sizes, 1),
              (QList<ScreenMenuItem>{{QStringLiteral("Screen 1 (1920x1080)"), false},
                                     {QStringLiteral("Screen 2 (2560x1440)"), true}}));
    EXPECT_EQ(AppearanceSettingView::screenMenuItems(sizes, 0).at(0).checked, true);
    const QList<ScreenMenuItem> unknown = AppearanceSettingView::screenMenuItems(sizes, -1);
    EXPECT_TRUE(std::none_of(unknown.cbegin(), unknown.cend(), [](const auto &item) { return item.checked; }));
}

TEST_F(PreferencesWindowTest, ChoosingAScreenMovesTheOverlayAndAnnouncesIt)
{
    OverlayWindowController overlay(settings, streams, center, clock);
    overlay.showWindow();
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    // Somewhere else first, so that only the choice can bring it to the screen's frame.
    const QRect elsewhere(screen->geometry().topLeft() + QPoint(50, 60), QSize(300, 200));
    overlay.window()->setGeometry(elsewhere);
    ASSERT_EQ(overlay.window()->geometry(), elsewhere);
    int announced = 0;
    QObject observer;
    center.addObserver(&observer, SettingNotification::WindowScreenChanged, [&](const Notification &) {
        ++announced;
        EXPECT_EQ(overlay.window()->screen(), screen);
    });

    AppearanceSettingView &view = openAppearance();
    m_window->setOverlayWindowProvider([&overlay] { return overlay.window(); });
    QComboBox *menu = view.screenPopup();
    const QSize size = screen->geometry().size();
    ASSERT_EQ(menu->count(), QGuiApplication::screens().size());
    EXPECT_EQ(menu->itemText(0), QStringLiteral("Screen 1 (%1x%2)").arg(size.width()).arg(size.height()));
    EXPECT_EQ(menu->currentIndex(), QGuiApplication::screens().indexOf(overlay.window()->screen()));

    menu->showPopup();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu->view()->window()));
    menu->view()->setCurrentIndex(menu->model()->index(0, 0));
    QTest::keyClick(menu->view(), Qt::Key_Return);
    EXPECT_EQ(announced, 1);
    const OverlayFrame::Placement expected =
        OverlayFrame::forLevel(settings.windowLevel(), screen->geometry(), screen->availableGeometry());
    EXPECT_EQ(overlay.window()->geometry(), expected.frame);
    EXPECT_NE(expected.frame, elsewhere);
}

} // namespace
