// The Appearance pane under a real pointer: sliders dragged and colours picked with X events made by
// xdotool, as a user's hand gives them.
#include "AppearanceSettingView.h"
#include "RealInput.h"
#include "SettingViewController.h"
#include "SettingsEnvironment.h"

#include <QColorDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

namespace {

class AppearancePointerTest : public ::testing::Test, public SettingsEnvironment
{
protected:
    // A test that stopped half-way through a drag leaves the button up for the next one.
    void TearDown() override { input.release(); }

    // The window on its Appearance pane, active, as a user has it in front of them.
    AppearanceSettingView &openAppearance()
    {
        m_window = std::make_unique<SettingViewController>(settings, center, defaults);
        m_window->showWindow();
        m_window->displayViewForIdentifier(SettingViewController::AppearanceIdentifier, false);
        EXPECT_TRUE(input.waitUntilReady(m_window.get(), true));
        return *m_window->appearanceSettingView();
    }

    // The middle of a slider's handle on the screen.
    static QPoint handleOnScreen(const QSlider *slider)
    {
        QStyleOptionSlider option;
        option.initFrom(slider);
        option.orientation = slider->orientation();
        option.minimum = slider->minimum();
        option.maximum = slider->maximum();
        option.sliderPosition = slider->sliderPosition();
        option.sliderValue = slider->value();
        option.singleStep = slider->singleStep();
        option.pageStep = slider->pageStep();
        option.tickPosition = slider->tickPosition();
        option.tickInterval = slider->tickInterval();
        option.upsideDown = slider->invertedAppearance() != (slider->layoutDirection() == Qt::RightToLeft);
        if (slider->orientation() == Qt::Horizontal) {
            option.state |= QStyle::State_Horizontal;
        }
        const QRect handle =
            slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
        return slider->mapToGlobal(handle.center());
    }

    RealInput input;
    std::unique_ptr<SettingViewController> m_window;
};

// ---- Sliders ----

struct DragCase
{
    const char *name;
    QSlider *(AppearanceSettingView::*slider)() const;
    // The setting as the slider's positions count it.
    std::function<double(const SettingManager &)> stored;
};

TEST_F(AppearancePointerTest, SlidersApplyWhileTheyAreDragged)
{
    const QList<DragCase> cases = {
        {"opacity", &AppearanceSettingView::opacitySlider, [](const auto &s) { return s.opacity() * 100.0; }},
        {"speed", &AppearanceSettingView::speedSlider, [](const auto &s) { return s.speed() * 10.0; }},
        {"history duration", &AppearanceSettingView::historyPreserveDurationSlider,
         [](const auto &s) { return s.historyPreserveDuration(); }},
    };
    for (const DragCase &c : cases) {
        SCOPED_TRACE(c.name);
        AppearanceSettingView &view = openAppearance();
        QSlider *slider = (view.*c.slider)();
        const int start = slider->value();
        ASSERT_DOUBLE_EQ(c.stored(settings), start);

        const QPoint from = handleOnScreen(slider);
        ASSERT_TRUE(input.press(from));
        ASSERT_TRUE(QTest::qWaitFor([slider] { return slider->isSliderDown(); }, 10000));
        for (int step = 1; step <= 4; ++step) {
            ASSERT_TRUE(input.moveTo(from - QPoint(10 * step, 0)));
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return slider->sliderPosition() < start; }, 10000));
        // Still held: the rain has the new value already.
        EXPECT_TRUE(slider->isSliderDown());
        EXPECT_NEAR(c.stored(settings), slider->sliderPosition(), 1e-3);
        if (slider == view.historyPreserveDurationSlider()) {
            EXPECT_EQ(view.historyPreserveDurationLabel()->text(),
                      AppearanceSettingView::durationText(slider->sliderPosition()));
        }

        ASSERT_TRUE(input.release());
        ASSERT_TRUE(QTest::qWaitFor([slider] { return !slider->isSliderDown(); }, 10000));
        EXPECT_NEAR(c.stored(settings), slider->value(), 1e-3);
        m_window->close();
    }
}

// ---- Colour wells ----

struct PickCase
{
    const char *name;
    QToolButton *(AppearanceSettingView::*well)() const;
    std::function<QColor(const SettingManager &)> stored;
    std::function<void(SettingManager &, const QColor &)> store;
    // How the dialog ends: a button of its box, or the Escape key.
    std::optional<QDialogButtonBox::StandardButton> button;
    bool kept; // the picked colour stays
};

TEST_F(AppearancePointerTest, ColourWellsFollowTheDialogAndCancelPutsTheColourBack)
{
    const QList<PickCase> cases = {
        {"text, cancelled", &AppearanceSettingView::textColorWell, [](const auto &s) { return s.textColor(); },
         [](auto &s, const QColor &c) { s.setTextColor(c); }, QDialogButtonBox::Cancel, false},
        {"shadow, chosen", &AppearanceSettingView::shadowColorWell, [](const auto &s) { return s.shadowColor(); },
         [](auto &s, const QColor &c) { s.setShadowColor(c); }, QDialogButtonBox::Ok, true},
        {"hover background, escaped", &AppearanceSettingView::hoverBackgroundColorWell,
         [](const auto &s) { return s.hoverBackgroundColor(); },
         [](auto &s, const QColor &c) { s.setHoverBackgroundColor(c); }, std::nullopt, false},
    };
    // A grey of middle brightness, which a hue and saturation picked anywhere changes.
    const QColor original(120, 120, 120);
    for (const PickCase &c : cases) {
        SCOPED_TRACE(c.name);
        c.store(settings, original);
        AppearanceSettingView &view = openAppearance();
        QToolButton *well = (view.*c.well)();
        ASSERT_TRUE(input.click(RealInput::centreOf(well)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.colorDialog() != nullptr; }, 10000));
        QColorDialog *dialog = view.colorDialog();
        QWidget *picker = nullptr;
        for (QWidget *child : dialog->findChildren<QWidget *>()) {
            if (QByteArray(child->metaObject()->className()).endsWith("QColorPicker")) {
                picker = child;
            }
        }
        ASSERT_NE(picker, nullptr);
        ASSERT_TRUE(input.waitUntilReady(picker, !c.button.has_value()));

        // Dragged across the hue and saturation field, the colour reaches the settings at once.
        const QPoint start = picker->mapToGlobal(QPoint(picker->width() / 4, picker->height() / 4));
        ASSERT_TRUE(input.press(start));
        ASSERT_TRUE(QTest::qWaitFor([&] { return c.stored(settings) != original; }, 10000));
        const QColor first = c.stored(settings);
        ASSERT_TRUE(input.moveTo(start + QPoint(picker->width() / 3, picker->height() / 3)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return c.stored(settings) != first; }, 10000));
        ASSERT_TRUE(input.release());
        const QColor picked = dialog->currentColor();
        EXPECT_EQ(c.stored(settings), picked);
        EXPECT_EQ(AppearanceSettingView::wellColor(well), picked);

        const QPointer<QColorDialog> guard(dialog);
        if (c.button) {
            QPushButton *button = dialog->findChild<QDialogButtonBox *>()->button(*c.button);
            ASSERT_NE(button, nullptr);
            ASSERT_TRUE(input.click(RealInput::centreOf(button)));
        } else {
            ASSERT_TRUE(input.pressKey(QStringLiteral("Escape")));
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return guard.isNull() || !guard->isVisible(); }, 10000));
        const QColor expected = c.kept ? picked : original;
        EXPECT_EQ(c.stored(settings), expected);
        EXPECT_EQ(AppearanceSettingView::wellColor(well), expected);
        m_window->close();
    }
}

} // namespace
