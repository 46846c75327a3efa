#include "AppearanceSettingView.h"

#include "BorderHighlightButton.h"
#include "BuildInfo.h"
#include "NotificationCenter.h"
#include "RainDropViewController.h"
#include "SettingManager.h"
#include "ShellLogging.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A number field with a stepper whose typed values outside the range are clamped into it, not
// refused: typing 5 where the least is 10 gives 10. A stored value outside the range is shown as it
// is, the range widened to hold it, until the user changes the number.
class ClampingSpinBox : public QSpinBox
{
public:
    ClampingSpinBox(int minimum, int maximum, QWidget *parent)
        : QSpinBox(parent), m_minimum(minimum), m_maximum(maximum)
    {
        setRange(minimum, maximum);
        // Values are taken on Enter, on leaving the field and from the stepper, not per keystroke.
        setKeyboardTracking(false);
        setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
        // What the user sets is always within the usual range.
        connect(this, &QSpinBox::valueChanged, this, [this] { setRange(m_minimum, m_maximum); });
    }

    // Shows `value` without storing anything (the caller blocks the signals).
    void showValue(qint64 value)
    {
        const int shown = static_cast<int>(
            std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
        setRange(std::min(m_minimum, shown), std::max(m_maximum, shown));
        setValue(shown);
    }

protected:
    QValidator::State validate(QString &input, int &) const override
    {
        const QString text = input.trimmed();
        if (text.isEmpty() || text == locale().negativeSign() || text == locale().positiveSign()) {
            return QValidator::Intermediate;
        }
        bool ok = false;
        const qlonglong value = locale().toLongLong(text, &ok);
        if (!ok) {
            return QValidator::Invalid;
        }
        // Out of range is only Intermediate, so the typing stands and fixup() clamps it.
        return value >= m_minimum && value <= m_maximum ? QValidator::Acceptable : QValidator::Intermediate;
    }

    void fixup(QString &input) const override
    {
        bool ok = false;
        const qlonglong value = locale().toLongLong(input.trimmed(), &ok);
        if (ok) {
            input = textFromValue(static_cast<int>(std::clamp<qlonglong>(value, m_minimum, m_maximum)));
        }
    }

    int valueFromText(const QString &text) const override
    {
        bool ok = false;
        const qlonglong value = locale().toLongLong(text.trimmed(), &ok);
        return ok ? static_cast<int>(std::clamp<qlonglong>(value, m_minimum, m_maximum)) : this->value();
    }

    // From a value outside the usual range, the stepper goes into it.
    void stepBy(int steps) override
    {
        const qint64 next = std::clamp<qint64>(qint64{value()} + qint64{steps} * singleStep(), m_minimum, m_maximum);
        setValue(static_cast<int>(next));
        selectAll();
    }

private:
    int m_minimum;
    int m_maximum;
};

// Slider positions are integers; the settings are fractions.
constexpr int OpacityScale = 100; // slider 10..100 = opacity 0.1..1.0
constexpr int OpacityMinimum = OpacityScale / 10;
constexpr int SpeedScale = 10; // slider 0..240 = speed 0.0..24.0
constexpr int SpeedMaximum = 24 * SpeedScale;
constexpr int DurationMinimum = 60; // seconds
constexpr int DurationMaximum = 3600;
// Ids of the icon buttons within their button group, matched again when one is clicked. They are
// not stored: the setting holds an icon name, or nothing for the standard icon.
constexpr int IconDefault = 0;
constexpr int IconRIP1 = 1;
constexpr int IconRIP2 = 2;

// Dynamic property in which a colour well carries its current colour. showWellColor() writes it
// and wellColor() reads it back when the dialog opens, so both must use this name.
const char *const WellColorProperty = "wellColor";

// Draws the 36 by 16 picture on a colour well: a checkerboard, the colour over it, then a grey
// frame. The size matches the icon size set in makeColorWell(), so the picture is not scaled.
QIcon swatch(const QColor &color)
{
    QPixmap pixmap(36, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    const QRect inner = pixmap.rect().adjusted(1, 1, -1, -1);
    // A checkerboard under the colour shows how transparent it is.
    for (int y = inner.top(); y <= inner.bottom(); y += 4) {
        for (int x = inner.left(); x <= inner.right(); x += 4) {
            // Numbers the 4-pixel squares by column and row and darkens those with an odd sum:
            // column 0, row 0 is white, and column 1, row 0 is grey.
            const bool dark = ((x - inner.left()) / 4 + (y - inner.top()) / 4) % 2 == 1;
            // The inner area is 34 by 14 pixels, not a multiple of 4. The last column starts at x
            // = 33 and would reach 36, so it is cut to the two pixels left before the frame.
            painter.fillRect(QRect(x, y, 4, 4).intersected(inner), dark ? QColor(0xcc, 0xcc, 0xcc) : Qt::white);
        }
    }
    // Blended over the board by its alpha: an opaque colour hides the squares, and a fully
    // transparent one leaves them as they are.
    painter.fillRect(inner, color);
    painter.setPen(QColor(0x80, 0x80, 0x80));
    // A one-pixel outline covers one pixel more than the rectangle's width and height, so the
    // rectangle is shrunk by one to keep the right and bottom edges inside the pixmap.
    painter.drawRect(pixmap.rect().adjusted(0, 0, -1, -1));
    return QIcon(pixmap);
}

// Keeps the well's property, picture and tooltip in step, so a colour should reach a well through
// here. It changes the display and stores nothing; the tooltip gives the colour as #AARRGGBB.
void showWellColor(QToolButton *well, const QColor &color)
{
    well->setProperty(WellColorProperty, color);
    well->setIcon(swatch(color));
    well->setToolTip(color.name(QColor::HexArgb));
}

QSlider *makeSlider(const QString &name, int minimum, int maximum, int step, int page)
{
    auto *slider = new QSlider(Qt::Horizontal);
    slider->setObjectName(name);
    slider->setRange(minimum, maximum);
    slider->setSingleStep(step);
    slider->setPageStep(page);
    // Stored at every step of a drag, so the rain follows the hand: the store writes its file a few
    // times in a drag, not once per step, and neither the opacity nor the speed makes a drop draw
    // its picture again.
    slider->setTracking(true);
    slider->setMinimumWidth(160);
    return slider;
}

// Shows `value` on a slider whose usual range is `minimum`..`maximum`, widening the range to hold a
// value outside it, so the slider says what is in effect.
void showOnSlider(QSlider *slider, int minimum, int maximum, double value)
{
    // Far beyond any position a slider could take, the number would not fit its integer.
    constexpr double Limit = 1e9;
    const auto shown = static_cast<int>(std::lround(std::clamp(value, -Limit, Limit)));
    const QSignalBlocker blocker(slider);
    slider->setRange(std::min(minimum, shown), std::max(maximum, shown));
    slider->setValue(shown);
}

void showOnField(QSpinBox *field, qint64 value)
{
    const QSignalBlocker blocker(field);
    static_cast<ClampingSpinBox *>(field)->showValue(value);
}

QCheckBox *makeCheckBox(const QString &name, const QString &text)
{
    auto *box = new QCheckBox(text);
    box->setObjectName(name);
    return box;
}

// A slider between two small captions of its ends.
QWidget *withEndLabels(QSlider *slider, const QString &low, const QString &high)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *lowLabel = new QLabel(low);
    auto *highLabel = new QLabel(high);
    for (QLabel *label : {lowLabel, highLabel}) {
        QFont small = label->font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        label->setFont(small);
        label->setForegroundRole(QPalette::PlaceholderText);
    }
    layout->addWidget(lowLabel);
    // The stretch gives the slider the spare width while the captions keep their natural size.
    layout->addWidget(slider, 1);
    layout->addWidget(highLabel);
    return row;
}

} // namespace

// The screen menu is still empty when construction ends. It is first filled when the overlay
// window provider is set or the page is shown.
AppearanceSettingView::AppearanceSettingView(SettingManager &settings, NotificationCenter &center, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_center(center)
    , m_autostart(AutostartEntry::forThisProgram(QStringLiteral(QUILLFEN_APP_ID), QStringLiteral("Quillfen")))
{
    auto *columns = new QHBoxLayout(this);
    auto *left = new QVBoxLayout;
    auto *right = new QVBoxLayout;
    left->addWidget(buildCommentsGroup());
    left->addWidget(buildStartupGroup());
    left->addStretch(1);
    right->addWidget(buildOverlayGroup());
    right->addWidget(buildHistoryGroup());
    right->addWidget(buildIconGroup());
    right->addStretch(1);
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);

    // The menu lists screens by position and marks the current one, so a screen coming, going or
    // becoming primary can change any entry. Changes of a single screen's geometry are connected
    // in updateScreenMenu().
    connect(qGuiApp, &QGuiApplication::screenAdded, this, &AppearanceSettingView::scheduleScreenMenuUpdate);
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &AppearanceSettingView::scheduleScreenMenuUpdate);
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, &AppearanceSettingView::scheduleScreenMenuUpdate);

    // Must follow the building of the groups, since it writes to the controls they create.
    loadSettings();
}

AppearanceSettingView::~AppearanceSettingView() = default;

QWidget *AppearanceSettingView::buildCommentsGroup()
{
    auto *group = new QGroupBox(tr("Comments"));
    auto *form = new QFormLayout(group);

    m_chooseFontButton = new QPushButton;
    m_chooseFontButton->setObjectName(QStringLiteral("chooseFontButton"));
    connect(m_chooseFontButton, &QPushButton::clicked, this, &AppearanceSettingView::openFontDialog);
    form->addRow(tr("Font:"), m_chooseFontButton);

    m_textColorWell = makeColorWell(QStringLiteral("textColorWell"), tr("Text Color"),
                                    [this](const QColor &color) { m_settings.setTextColor(color); });
    form->addRow(tr("Text color:"), m_textColorWell);

    m_shadowCheckbox = makeCheckBox(QStringLiteral("shadowCheckbox"), tr("Draw a shadow"));
    connect(m_shadowCheckbox, &QCheckBox::clicked, this, [this](bool on) {
        m_settings.setShowShadow(on);
        updateEnabledStates();
    });
    m_shadowColorWell = makeColorWell(QStringLiteral("shadowColorWell"), tr("Shadow Color"),
                                      [this](const QColor &color) { m_settings.setShadowColor(color); });
    auto *shadowRow = new QHBoxLayout;
    shadowRow->addWidget(m_shadowCheckbox);
    shadowRow->addWidget(m_shadowColorWell);
    shadowRow->addStretch(1);
    form->addRow(tr("Shadow:"), shadowRow);

    m_hoverBackgroundColorWell =
        makeColorWell(QStringLiteral("hoverBackgroundColorWell"), tr("Background Under the Cursor"),
                      [this](const QColor &color) { m_settings.setHoverBackgroundColor(color); });
    form->addRow(tr("Background under the cursor:"), m_hoverBackgroundColorWell);

    m_opacitySlider = makeSlider(QStringLiteral("opacitySlider"), OpacityMinimum, OpacityScale, 5, 10);
    connect(m_opacitySlider, &QSlider::valueChanged, this,
            [this](int value) { m_settings.setOpacity(static_cast<float>(value) / OpacityScale); });
    form->addRow(tr("Opacity:"), withEndLabels(m_opacitySlider, tr("Faint"), tr("Solid")));

    m_speedSlider = makeSlider(QStringLiteral("speedSlider"), 0, SpeedMaximum, SpeedScale, 4 * SpeedScale);
    connect(m_speedSlider, &QSlider::valueChanged, this,
            [this](int value) { m_settings.setSpeed(static_cast<float>(value) / SpeedScale); });
    form->addRow(tr("Speed:"), withEndLabels(m_speedSlider, tr("Slow"), tr("Fast")));

    m_showProfileImageCheckBox = makeCheckBox(QStringLiteral("showProfileImageCheckBox"), tr("Show profile images"));
    connect(m_showProfileImageCheckBox, &QCheckBox::clicked, this,
            [this](bool on) { m_settings.setShowProfileImage(on); });
    m_animateGifCheckbox = makeCheckBox(QStringLiteral("animateGifCheckbox"), tr("Animate images and emoji"));
    connect(m_animateGifCheckbox, &QCheckBox::clicked, this, [this](bool on) { m_settings.setAnimateGif(on); });
    m_removeLinksCheckBox = makeCheckBox(QStringLiteral("removeLinksCheckBox"), tr("Remove links"));
    connect(m_removeLinksCheckBox, &QCheckBox::clicked, this, [this](bool on) { m_settings.setRemoveLinks(on); });
    m_ignoreContentWarningsCheckbox =
        makeCheckBox(QStringLiteral("ignoreContentWarningsCheckbox"), tr("Show the text behind content warnings"));
    connect(m_ignoreContentWarningsCheckbox, &QCheckBox::clicked, this,
            [this](bool on) { m_settings.setIgnoreContentWarnings(on); });
    form->addRow(tr("Show:"), m_showProfileImageCheckBox);
    form->addRow(QString(), m_animateGifCheckbox);
    form->addRow(QString(), m_removeLinksCheckBox);
    form->addRow(QString(), m_ignoreContentWarningsCheckbox);

    m_truncateStatusCheckBox = makeCheckBox(QStringLiteral("truncateStatusCheckBox"), tr("Shorten to"));
    connect(m_truncateStatusCheckBox, &QCheckBox::clicked, this, [this](bool on) {
        m_settings.setTruncateStatus(on);
        updateEnabledStates();
    });
    m_truncateStatusField = new ClampingSpinBox(TruncateLengthMinimum, TruncateLengthMaximum, this);
    m_truncateStatusField->setObjectName(QStringLiteral("truncateStatusField"));
    connect(m_truncateStatusField, &QSpinBox::valueChanged, this,
            [this](int value) { m_settings.setTruncateStatusLength(value); });
    auto *truncateRow = new QHBoxLayout;
    truncateRow->addWidget(m_truncateStatusCheckBox);
    truncateRow->addWidget(m_truncateStatusField);
    truncateRow->addWidget(new QLabel(tr("characters")));
    truncateRow->addStretch(1);
    form->addRow(tr("Long comments:"), truncateRow);
    return group;
}

QWidget *AppearanceSettingView::buildOverlayGroup()
{
    auto *group = new QGroupBox(tr("Overlay"));
    auto *form = new QFormLayout(group);

    m_windowsLevelPopup = new QComboBox;
    m_windowsLevelPopup->setObjectName(QStringLiteral("windowsLevelPopup"));
    // The item data is the stored value, so the order of items is free to change.
    m_windowsLevelPopup->addItem(tr("Above everything"), OverlayLevelAboveAll);
    m_windowsLevelPopup->addItem(tr("Below the top panel"), OverlayLevelBelowMenuBar);
    m_windowsLevelPopup->addItem(tr("On the desktop"), OverlayLevelDesktop);
    m_windowsLevelPopup->addItem(tr("Clear of all panels"), OverlayLevelVisibleArea);
    connect(m_windowsLevelPopup, &QComboBox::activated, this,
            [this](int index) { m_settings.setWindowLevel(m_windowsLevelPopup->itemData(index).toUInt()); });
    form->addRow(tr("Position:"), m_windowsLevelPopup);

    m_screenPopup = new QComboBox;
    m_screenPopup->setObjectName(QStringLiteral("screenPopup"));
    connect(m_screenPopup, &QComboBox::activated, this, &AppearanceSettingView::screenChanged);
    form->addRow(tr("Screen:"), m_screenPopup);

    m_cursorBehaviourPopup = new QComboBox;
    m_cursorBehaviourPopup->setObjectName(QStringLiteral("cursorBehaviourPopup"));
    m_cursorBehaviourPopup->addItem(tr("Pause the comment"), CursorBehaviourPause);
    m_cursorBehaviourPopup->addItem(tr("Hide the comment"), CursorBehaviourHide);
    m_cursorBehaviourPopup->addItem(tr("Ignore the cursor"), CursorBehaviourIgnore);
    m_cursorBehaviourPopup->addItem(tr("Clear a circle around the cursor"), CursorBehaviourClip);
    connect(m_cursorBehaviourPopup, &QComboBox::activated, this,
            [this](int index) { m_settings.setCursorBehaviour(m_cursorBehaviourPopup->itemData(index).toUInt()); });
    form->addRow(tr("Under the cursor:"), m_cursorBehaviourPopup);

    m_fullScreenBehaviourPopup = new QComboBox;
    m_fullScreenBehaviourPopup->setObjectName(QStringLiteral("fullScreenBehaviourPopup"));
    m_fullScreenBehaviourPopup->addItem(tr("Pause the rain"), FullScreenPause);
    m_fullScreenBehaviourPopup->addItem(tr("Rain over it"), FullScreenRainOver);
    connect(m_fullScreenBehaviourPopup, &QComboBox::activated, this, [this](int index) {
        m_settings.setFullScreenBehaviour(m_fullScreenBehaviourPopup->itemData(index).toUInt());
    });
    form->addRow(tr("When a window is full screen:"), m_fullScreenBehaviourPopup);

    m_flipUpDownCheckbox = makeCheckBox(QStringLiteral("flipUpDownCheckbox"), tr("Fill from the bottom up"));
    connect(m_flipUpDownCheckbox, &QCheckBox::clicked, this, [this](bool on) { m_settings.setFlipUpDown(on); });
    form->addRow(QString(), m_flipUpDownCheckbox);

    m_maxDropsPerAuthorField = new ClampingSpinBox(DropsPerAuthorMinimum, DropsPerAuthorMaximum, this);
    m_maxDropsPerAuthorField->setObjectName(QStringLiteral("maxDropsPerAuthorField"));
    connect(m_maxDropsPerAuthorField, &QSpinBox::valueChanged, this,
            [this](int count) { m_settings.setMaxDropsPerAuthor(count); });
    auto *perAuthorRow = new QHBoxLayout;
    perAuthorRow->addWidget(m_maxDropsPerAuthorField);
    //: After a number: at most that many comments of one author cross the screen together.
    perAuthorRow->addWidget(new QLabel(tr("at once; more wait their turn")));
    perAuthorRow->addStretch();
    form->addRow(tr("Comments per author:"), perAuthorRow);
    return group;
}

QWidget *AppearanceSettingView::buildHistoryGroup()
{
    auto *group = new QGroupBox(tr("History"));
    auto *form = new QFormLayout(group);

    m_historyPreserveLimitField = new ClampingSpinBox(HistoryLimitMinimum, HistoryLimitMaximum, this);
    m_historyPreserveLimitField->setObjectName(QStringLiteral("historyPreserveLimitField"));
    connect(m_historyPreserveLimitField, &QSpinBox::valueChanged, this,
            [this](int value) { m_settings.setHistoryPreserveLimit(value); });
    auto *limitRow = new QHBoxLayout;
    limitRow->addWidget(m_historyPreserveLimitField);
    limitRow->addWidget(new QLabel(tr("comments")));
    limitRow->addStretch(1);
    form->addRow(tr("Keep at most:"), limitRow);

    m_historyPreserveDurationSlider =
        makeSlider(QStringLiteral("historyPreserveDurationSlider"), DurationMinimum, DurationMaximum, 60, 300);
    m_historyPreserveDurationLabel = new QLabel;
    m_historyPreserveDurationLabel->setObjectName(QStringLiteral("historyPreserveDurationLabel"));
    // Wide enough for the longest text, so the slider does not jump while it is dragged.
    m_historyPreserveDurationLabel->setMinimumWidth(m_historyPreserveDurationLabel->fontMetrics().horizontalAdvance(
        durationText(DurationMaximum) + QStringLiteral("0")));
    connect(m_historyPreserveDurationSlider, &QSlider::valueChanged, this, [this](int seconds) {
        m_historyPreserveDurationLabel->setText(durationText(seconds));
        m_settings.setHistoryPreserveDuration(seconds);
    });
    auto *durationRow = new QHBoxLayout;
    durationRow->addWidget(m_historyPreserveDurationSlider, 1);
    durationRow->addWidget(m_historyPreserveDurationLabel);
    form->addRow(tr("Keep for:"), durationRow);
    return group;
}

QWidget *AppearanceSettingView::buildIconGroup()
{
    auto *group = new QGroupBox(tr("Application icon"));
    auto *row = new QHBoxLayout(group);
    m_appIconGroup = new QButtonGroup(this);
    // Checking one button unchecks the previous one, so loadSettings() has to check just the
    // button that matches the stored icon.
    m_appIconGroup->setExclusive(true);
    const auto makeButton = [this, row](const QString &name, const QString &image, const QString &tip, int id) {
        auto *button = new BorderHighlightButton;
        button->setObjectName(name);
        button->setIcon(QIcon(QStringLiteral(":/images/") + image + QStringLiteral(".svg")));
        button->setIconSize(QSize(64, 64));
        button->setToolTip(tip);
        button->setAccessibleName(tip);
        m_appIconGroup->addButton(button, id);
        row->addWidget(button);
        return button;
    };
    m_appIconDefaultButton = makeButton(QStringLiteral("appIconDefaultButton"), QStringLiteral("quillfen"),
                                        tr("Standard icon"), IconDefault);
    m_appIconRIPButton = makeButton(QStringLiteral("appIconRIPButton"), QStringLiteral("RIP1"), tr("RIP"), IconRIP1);
    m_appIconRIP2Button =
        makeButton(QStringLiteral("appIconRIP2Button"), QStringLiteral("RIP2"), tr("RIP, second form"), IconRIP2);
    row->addStretch(1);
    // Emitted for clicks and not for setChecked(), so showing the stored icon does not write it
    // back. The standard icon is stored as the absence of a custom one.
    connect(m_appIconGroup, &QButtonGroup::idClicked, this, [this](int id) {
        switch (id) {
        case IconRIP1:
            m_settings.setCustomIcon(QStringLiteral("RIP1"));
            break;
        case IconRIP2:
            m_settings.setCustomIcon(QStringLiteral("RIP2"));
            break;
        default:
            m_settings.setCustomIcon(std::nullopt);
            break;
        }
    });
    return group;
}

QWidget *AppearanceSettingView::buildStartupGroup()
{
    auto *group = new QGroupBox(tr("Start-up"));
    auto *layout = new QVBoxLayout(group);
    m_startAtLoginCheckBox = makeCheckBox(QStringLiteral("startAtLoginCheckBox"), tr("Start Quillfen when you log in"));
    // Goes to the autostart entry and not to the settings store. The box is then set from the
    // entry's real state, so it springs back if the change did not take effect.
    connect(m_startAtLoginCheckBox, &QCheckBox::clicked, this, [this](bool on) {
        m_autostart.setEnabled(on);
        // What the file says, also when it could not be written or removed.
        showAutostartState();
    });
    layout->addWidget(m_startAtLoginCheckBox);
    return group;
}

void AppearanceSettingView::showAutostartState()
{
    // Can be called at any time without touching the entry, because setChecked() does not emit the
    // clicked signal that the handler listens to.
    m_startAtLoginCheckBox->setChecked(m_autostart.isEnabled());
}

// The click handler owns the store function, so it lives as long as the well's connection. The
// well has no colour or picture until loadSettings() gives it one.
QToolButton *AppearanceSettingView::makeColorWell(const QString &name, const QString &dialogTitle,
                                                  std::function<void(const QColor &)> store)
{
    auto *well = new QToolButton;
    well->setObjectName(name);
    well->setIconSize(QSize(36, 16));
    well->setAccessibleName(dialogTitle);
    connect(well, &QToolButton::clicked, this,
            [this, well, dialogTitle, store = std::move(store)] { openColorDialog(well, dialogTitle, store); });
    return well;
}

void AppearanceSettingView::openColorDialog(QToolButton *well, const QString &title,
                                            const std::function<void(const QColor &)> &store)
{
    if (m_colorDialog != nullptr) {
        m_colorDialog->close();
    }
    const QColor original = wellColor(well);
    auto *dialog = new QColorDialog(original, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QColorDialog::ShowAlphaChannel);
    // Qt's own dialog reports every change as it happens, whatever the desktop's dialog would.
    dialog->setOption(QColorDialog::DontUseNativeDialog);
    dialog->setWindowTitle(title);
    // The rain takes the colour as it changes in the dialog; Cancel (or closing the dialog) puts the
    // colour it had back.
    const auto apply = [well, store](const QColor &color) {
        if (color.isValid() && color != wellColor(well)) {
            store(color);
            showWellColor(well, color);
        }
    };
    connect(dialog, &QColorDialog::currentColorChanged, this, apply);
    connect(dialog, &QColorDialog::colorSelected, this, apply);
    connect(dialog, &QDialog::rejected, this, [apply, original] { apply(original); });
    m_colorDialog = dialog;
    dialog->open();
}

void AppearanceSettingView::openFontDialog()
{
    if (m_fontDialog != nullptr) {
        m_fontDialog->close();
    }
    auto *dialog = new QFontDialog(displayedFont(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(tr("Comment Font"));
    // The title is made from displayedFont() after storing, not from the font picked, so the
    // button shows what the settings now yield, including the fallback.
    connect(dialog, &QFontDialog::fontSelected, this, [this](const QFont &font) {
        m_settings.setFont(font);
        m_chooseFontButton->setText(fontButtonTitle(displayedFont()));
    });
    m_fontDialog = dialog;
    dialog->open();
}

// Gives both the button's title and the font dialog's starting font, so the two agree even when
// the stored font can't be used.
QFont AppearanceSettingView::displayedFont() const
{
    if (const std::optional<QFont> font = m_settings.font()) {
        return *font;
    }
    // The stored family is not installed: the drops use the system's family at the default size.
    QFont font = QGuiApplication::font();
    // Takes just the point size from the default font; the family stays the system's.
    font.setPointSizeF(SettingManager::defaultFont().pointSizeF());
    return font;
}

void AppearanceSettingView::loadSettings()
{
    const QSignalBlocker levelBlocker(m_windowsLevelPopup);
    const QSignalBlocker behaviourBlocker(m_cursorBehaviourPopup);

    // Item index = stored value; a value no item has leaves no item selected.
    const auto selectIndex = [](QComboBox *popup, unsigned value) {
        popup->setCurrentIndex(value < static_cast<unsigned>(popup->count()) ? static_cast<int>(value) : -1);
    };
    selectIndex(m_windowsLevelPopup, m_settings.windowLevel());
    selectIndex(m_cursorBehaviourPopup, m_settings.cursorBehaviour());
    {
        // Found by the stored value; an unknown one selects no item.
        const QSignalBlocker blocker(m_fullScreenBehaviourPopup);
        m_fullScreenBehaviourPopup->setCurrentIndex(
            m_fullScreenBehaviourPopup->findData(QVariant::fromValue(m_settings.fullScreenBehaviour())));
    }

    m_showProfileImageCheckBox->setChecked(m_settings.showProfileImage());
    m_removeLinksCheckBox->setChecked(m_settings.removeLinks());
    m_truncateStatusCheckBox->setChecked(m_settings.truncateStatus());
    m_animateGifCheckbox->setChecked(m_settings.animateGif());
    m_ignoreContentWarningsCheckbox->setChecked(m_settings.ignoreContentWarnings());
    m_flipUpDownCheckbox->setChecked(m_settings.flipUpDown());
    showAutostartState();
    m_shadowCheckbox->setChecked(m_settings.showShadow());

    // Each number as the rain uses it, which for a stored value outside a control's usual range is
    // not a value of that range: a drop is cut after no fewer than 0 characters, the history keeps
    // no fewer than 0 entries for no less than 0 seconds, the overlay draws an opacity between 0
    // and 1, and a drop takes at least a second to cross, so every speed from 24 up is 24.
    showOnField(m_truncateStatusField, std::max<qint64>(0, m_settings.truncateStatusLength()));
    showOnField(m_historyPreserveLimitField, std::max<qint64>(0, m_settings.historyPreserveLimit()));
    showOnField(m_maxDropsPerAuthorField, m_settings.maxDropsPerAuthor());
    const double duration = std::max(0.0, m_settings.historyPreserveDuration());
    showOnSlider(m_historyPreserveDurationSlider, DurationMinimum, DurationMaximum, duration);
    m_historyPreserveDurationLabel->setText(durationText(duration));
    showOnSlider(m_opacitySlider, OpacityMinimum, OpacityScale,
                 std::clamp(m_settings.opacity(), 0.0F, 1.0F) * OpacityScale);
    const float speed = 25.0F - RainDropViewController::animationDurationForSpeed(m_settings.speed());
    showOnSlider(m_speedSlider, 0, SpeedMaximum, speed * SpeedScale);
    showWellColor(m_textColorWell, m_settings.textColor());
    showWellColor(m_shadowColorWell, m_settings.shadowColor());
    showWellColor(m_hoverBackgroundColorWell, m_settings.hoverBackgroundColor());
    m_chooseFontButton->setText(fontButtonTitle(displayedFont()));

    const std::optional<QString> icon = m_settings.customIcon();
    if (icon == QStringLiteral("RIP1")) {
        m_appIconRIPButton->setChecked(true);
    } else if (icon == QStringLiteral("RIP2")) {
        m_appIconRIP2Button->setChecked(true);
    } else {
        m_appIconDefaultButton->setChecked(true);
    }
    updateEnabledStates();
}

// Greys out the length field and the shadow's colour well while their check boxes are off. Their
// values are kept and apply again once the box is ticked.
void AppearanceSettingView::updateEnabledStates()
{
    m_truncateStatusField->setEnabled(m_truncateStatusCheckBox->isChecked());
    m_shadowColorWell->setEnabled(m_shadowCheckbox->isChecked());
}

// Works on plain sizes, without real screens. Sizes 1920x1080 and 2560x1440 with index 1 give
// "Screen 1 (1920x1080)" unchecked and "Screen 2 (2560x1440)" checked. An index of -1 checks none.
QList<ScreenMenuItem> AppearanceSettingView::screenMenuItems(const QList<QSize> &screenSizes, int currentIndex)
{
    QList<ScreenMenuItem> items;
    items.reserve(screenSizes.size());
    for (qsizetype i = 0; i < screenSizes.size(); ++i) {
        const QSize size = screenSizes.at(i);
        //: An entry of the screen menu: its position in the list (from 1), width and height.
        items.append({tr("Screen %1 (%2x%3)").arg(i + 1).arg(size.width()).arg(size.height()), i == currentIndex});
    }
    return items;
}

void AppearanceSettingView::updateScreenMenu()
{
    // Cleared before the work starts, so a screen change reported from here on schedules another
    // rebuild instead of being dropped.
    m_screenMenuUpdatePending = false;
    const QList<QScreen *> screens = QGuiApplication::screens();
    // The provider may be unset, or may return null while there is no overlay; both cases fall
    // back to the primary screen below.
    QWindow *overlay = m_overlayWindowProvider ? m_overlayWindowProvider() : nullptr;
    // Before the overlay exists, it will open on the primary screen.
    const QScreen *current =
        overlay != nullptr && overlay->screen() != nullptr ? overlay->screen() : QGuiApplication::primaryScreen();
    QList<QSize> sizes;
    for (QScreen *screen : screens) {
        sizes.append(screen->geometry().size());
        // Every rebuild passes over the same screens again. The unique connection stops one resize
        // from calling the slot several times, and it needs a member function as the slot; a
        // lambda would not work.
        connect(screen, &QScreen::geometryChanged, this, &AppearanceSettingView::scheduleScreenMenuUpdate,
                Qt::UniqueConnection);
    }
    const QSignalBlocker blocker(m_screenPopup);
    m_screenPopup->clear();
    // indexOf() gives -1 if the current screen is not in the list, and then no entry is checked.
    const QList<ScreenMenuItem> items = screenMenuItems(sizes, static_cast<int>(screens.indexOf(current)));
    for (const ScreenMenuItem &item : items) {
        m_screenPopup->addItem(item.title);
        if (item.checked) {
            m_screenPopup->setCurrentIndex(m_screenPopup->count() - 1);
        }
    }
    // A combo box selects its first item by itself when it is filled from empty. Without this
    // reset, Screen 1 would appear chosen although no entry is the current screen.
    if (std::none_of(items.cbegin(), items.cend(), [](const ScreenMenuItem &item) { return item.checked; })) {
        m_screenPopup->setCurrentIndex(-1);
    }
}

void AppearanceSettingView::scheduleScreenMenuUpdate()
{
    // Screen changes arrive in bursts, some while the screen list is still being changed.
    if (m_screenMenuUpdatePending) {
        return;
    }
    m_screenMenuUpdatePending = true;
    // A zero timer fires once control is back in the event loop, when the screen list has settled.
    // Three signals in a row set the flag once and cause one rebuild.
    QTimer::singleShot(0, this, &AppearanceSettingView::updateScreenMenu);
}

void AppearanceSettingView::screenChanged(int index)
{
    // value() returns null for an index past the end, which can happen if a screen was unplugged
    // after the menu was filled.
    QScreen *screen = QGuiApplication::screens().value(index);
    QWindow *overlay = m_overlayWindowProvider ? m_overlayWindowProvider() : nullptr;
    if (screen == nullptr || overlay == nullptr) {
        qCInfo(lcShell) << "No overlay window to move to screen" << index + 1;
        // The combo box already shows the user's pick, so the menu is rebuilt to go back to the
        // screen that is really in use.
        updateScreenMenu();
        return;
    }
    // The window is moved before the notification is posted, so receivers that ask for its screen
    // get the new one.
    overlay->setScreen(screen);
    m_center.post(SettingNotification::WindowScreenChanged);
}

// Takes a function rather than a window, so the overlay may be created or replaced later; it is
// asked again at each use. Setting it refreshes the menu at once.
void AppearanceSettingView::setOverlayWindowProvider(std::function<QWindow *()> provider)
{
    m_overlayWindowProvider = std::move(provider);
    updateScreenMenu();
}

QString AppearanceSettingView::durationText(double seconds)
{
    // Rounds to the nearest minute, halves upwards: 90 seconds gives 2, and anything under 30
    // gives 0.
    const auto minutes = static_cast<qlonglong>(std::llround(seconds / 60.0));
    //: A duration in whole minutes with the short unit, as in "3 min".
    return tr("%1 min").arg(QLocale().toString(minutes));
}

QString AppearanceSettingView::fontButtonTitle(const QFont &font)
{
    const qreal size = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize();
    // One substitution for all parts: a family name may hold "%1" itself.
    const QString points = QString::number(qRound(size));
    if (font.weight() == QFont::Normal && font.style() == QFont::StyleNormal) {
        //: The font button's title: the font family and its point size.
        return tr("%1 %2").arg(font.family(), points);
    }
    // Qt's own (translated) words for the weight and slant, as its font dialog lists them.
    //: The font button's title: the font family, its style (such as Bold Italic) and its point size.
    return tr("%1 %2 %3").arg(font.family(), QFontDatabase::styleString(font), points);
}

// Yields an invalid colour if showWellColor() has not yet run for this well.
QColor AppearanceSettingView::wellColor(const QToolButton *well)
{
    return well->property(WellColorProperty).value<QColor>();
}

void AppearanceSettingView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The overlay may have been created or moved since the menu was filled, and the autostart
    // entry changed by other programs.
    updateScreenMenu();
    showAutostartState();
}
