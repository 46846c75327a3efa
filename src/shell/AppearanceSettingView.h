#pragma once

#include "AutostartEntry.h"

#include <QColor>
#include <QColorDialog>
#include <QFontDialog>
#include <QList>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>

class BorderHighlightButton;
class NotificationCenter;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFont;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;
class QToolButton;
class QWindow;
class SettingManager;

// One entry of the screen menu.
struct ScreenMenuItem
{
    QString title;
    bool checked = false;
    bool operator==(const ScreenMenuItem &) const = default;
};

// The preferences window's "Appearance" pane: one control per look-and-behaviour setting, each
// change written to the settings store at once, and the menu that moves the overlay to another
// screen. Owned by the preferences window.
class AppearanceSettingView : public QWidget
{
    Q_OBJECT
public:
    AppearanceSettingView(SettingManager &settings, NotificationCenter &center, QWidget *parent = nullptr);
    ~AppearanceSettingView() override;

    // Shows the stored value in every control.
    void loadSettings();
    // Lists the screens, with the one that holds the overlay selected.
    void updateScreenMenu();
    void setOverlayWindowProvider(std::function<QWindow *()> provider);

    // The screen menu's entries for screens of these sizes, the one at `currentIndex` checked
    // (none for an index outside the list).
    static QList<ScreenMenuItem> screenMenuItems(const QList<QSize> &screenSizes, int currentIndex);
    // A history duration as the label shows it: whole minutes, short unit.
    static QString durationText(double seconds);
    static QString fontButtonTitle(const QFont &font);
    // The colour a colour well shows.
    static QColor wellColor(const QToolButton *well);

    static constexpr int TruncateLengthMinimum = 10;
    static constexpr int TruncateLengthMaximum = 500;
    static constexpr int HistoryLimitMinimum = 0;
    static constexpr int HistoryLimitMaximum = 1500;
    static constexpr int DropsPerAuthorMinimum = 1;
    static constexpr int DropsPerAuthorMaximum = 50;

    QComboBox *windowsLevelPopup() const { return m_windowsLevelPopup; }
    QComboBox *cursorBehaviourPopup() const { return m_cursorBehaviourPopup; }
    QComboBox *screenPopup() const { return m_screenPopup; }
    QComboBox *fullScreenBehaviourPopup() const { return m_fullScreenBehaviourPopup; }
    QCheckBox *showProfileImageCheckBox() const { return m_showProfileImageCheckBox; }
    QCheckBox *removeLinksCheckBox() const { return m_removeLinksCheckBox; }
    QCheckBox *truncateStatusCheckBox() const { return m_truncateStatusCheckBox; }
    // Field and stepper in one.
    QSpinBox *truncateStatusField() const { return m_truncateStatusField; }
    QCheckBox *animateGifCheckbox() const { return m_animateGifCheckbox; }
    QCheckBox *ignoreContentWarningsCheckbox() const { return m_ignoreContentWarningsCheckbox; }
    QCheckBox *flipUpDownCheckbox() const { return m_flipUpDownCheckbox; }
    // Field and stepper in one: how many drops of one author cross the screen at once.
    QSpinBox *maxDropsPerAuthorField() const { return m_maxDropsPerAuthorField; }
    // On while the desktop's autostart entry for Quillfen is there; a click writes or removes it.
    QCheckBox *startAtLoginCheckBox() const { return m_startAtLoginCheckBox; }
    // Field and stepper in one.
    QSpinBox *historyPreserveLimitField() const { return m_historyPreserveLimitField; }
    QSlider *historyPreserveDurationSlider() const { return m_historyPreserveDurationSlider; }
    QLabel *historyPreserveDurationLabel() const { return m_historyPreserveDurationLabel; }
    QSlider *opacitySlider() const { return m_opacitySlider; }
    QCheckBox *shadowCheckbox() const { return m_shadowCheckbox; }
    QToolButton *textColorWell() const { return m_textColorWell; }
    QToolButton *shadowColorWell() const { return m_shadowColorWell; }
    QToolButton *hoverBackgroundColorWell() const { return m_hoverBackgroundColorWell; }
    QSlider *speedSlider() const { return m_speedSlider; }
    QPushButton *chooseFontButton() const { return m_chooseFontButton; }
    BorderHighlightButton *appIconDefaultButton() const { return m_appIconDefaultButton; }
    BorderHighlightButton *appIconRIPButton() const { return m_appIconRIPButton; }
    BorderHighlightButton *appIconRIP2Button() const { return m_appIconRIP2Button; }
    // The colour or font dialog while one is open, else null.
    QColorDialog *colorDialog() const { return m_colorDialog; }
    QFontDialog *fontDialog() const { return m_fontDialog; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildCommentsGroup();
    QWidget *buildOverlayGroup();
    QWidget *buildHistoryGroup();
    QWidget *buildIconGroup();
    QWidget *buildStartupGroup();
    void showAutostartState();
    QToolButton *makeColorWell(const QString &name, const QString &dialogTitle,
                               std::function<void(const QColor &)> store);
    void openColorDialog(QToolButton *well, const QString &title, const std::function<void(const QColor &)> &store);
    void openFontDialog();
    QFont displayedFont() const;
    void screenChanged(int index);
    void scheduleScreenMenuUpdate();
    void updateEnabledStates();

    SettingManager &m_settings;
    NotificationCenter &m_center;
    std::function<QWindow *()> m_overlayWindowProvider;
    bool m_screenMenuUpdatePending = false;

    QComboBox *m_windowsLevelPopup = nullptr;
    QComboBox *m_cursorBehaviourPopup = nullptr;
    QComboBox *m_screenPopup = nullptr;
    QComboBox *m_fullScreenBehaviourPopup = nullptr;
    QCheckBox *m_showProfileImageCheckBox = nullptr;
    QCheckBox *m_removeLinksCheckBox = nullptr;
    QCheckBox *m_truncateStatusCheckBox = nullptr;
    QSpinBox *m_truncateStatusField = nullptr;
    QCheckBox *m_animateGifCheckbox = nullptr;
    QCheckBox *m_ignoreContentWarningsCheckbox = nullptr;
    QCheckBox *m_flipUpDownCheckbox = nullptr;
    QSpinBox *m_maxDropsPerAuthorField = nullptr;
    QCheckBox *m_startAtLoginCheckBox = nullptr;
    AutostartEntry m_autostart;
    QSpinBox *m_historyPreserveLimitField = nullptr;
    QSlider *m_historyPreserveDurationSlider = nullptr;
    QLabel *m_historyPreserveDurationLabel = nullptr;
    QSlider *m_opacitySlider = nullptr;
    QCheckBox *m_shadowCheckbox = nullptr;
    QToolButton *m_textColorWell = nullptr;
    QToolButton *m_shadowColorWell = nullptr;
    QToolButton *m_hoverBackgroundColorWell = nullptr;
    QSlider *m_speedSlider = nullptr;
    QPushButton *m_chooseFontButton = nullptr;
    BorderHighlightButton *m_appIconDefaultButton = nullptr;
    BorderHighlightButton *m_appIconRIPButton = nullptr;
    BorderHighlightButton *m_appIconRIP2Button = nullptr;
    QButtonGroup *m_appIconGroup = nullptr;
    QPointer<QColorDialog> m_colorDialog;
    QPointer<QFontDialog> m_fontDialog;
};
