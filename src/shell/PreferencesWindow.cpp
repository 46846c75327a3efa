#include "PreferencesWindow.h"

#include "ApplicationImage.h"
#include "ShellLogging.h"
#include "UserDefaults.h"
#include "WindowPlacement.h"

#include <QAction>
#include <QActionGroup>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QLayout>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QScreen>
#include <QScrollArea>
#include <QToolBar>
#include <QToolButton>

namespace {

// A pane's own size: what its layout asks for, never less than it needs.
QSize paneSize(const QWidget *view)
{
    const QSize hint = view->sizeHint();
    const QSize size = hint.isValid() ? hint : view->size();
    return size.expandedTo(view->minimumSizeHint()).expandedTo(view->minimumSize());
}

qreal currentOpacity(const QWidget *view)
{
    const auto *effect = qobject_cast<const QGraphicsOpacityEffect *>(view->graphicsEffect());
    return effect != nullptr ? effect->opacity() : 1.0;
}

} // namespace

PreferencesWindow::PreferencesWindow(UserDefaults &defaults, QWidget *parent)
    : QMainWindow(parent), m_defaults(defaults)
{
    // A preferences window of a program that lives in the tray: closing it must not end the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    // The toolbar is fixed, so there is no menu to hide it.
    setContextMenuPolicy(Qt::NoContextMenu);

    // The pane container is exactly the pane's size; on a screen smaller than the pane (a small one
    // at a high scale) the window stays on it and the pane scrolls instead of being cut off.
    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setWidgetResizable(false);
    m_scrollArea->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_contentSubview = new QWidget;
    m_contentSubview->setObjectName(QStringLiteral("contentSubview"));
    m_scrollArea->setWidget(m_contentSubview);
    setCentralWidget(m_scrollArea);

    m_toolbar = new QToolBar(this);
    m_toolbar->setObjectName(ToolbarIdentifier);
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolbar->toggleViewAction()->setVisible(false);
    addToolBar(Qt::TopToolBarArea, m_toolbar);

    m_toolbarGroup = new QActionGroup(this);
    m_toolbarGroup->setExclusive(true);
}

PreferencesWindow::~PreferencesWindow()
{
    stopAnimation();
}

void PreferencesWindow::addView(QWidget *view, const QString &label)
{
    addView(view, label, ApplicationImage::icon(label));
}

void PreferencesWindow::addView(QWidget *view, const QString &label, const QIcon &icon)
{
    addView(view, label, icon, label);
}

void PreferencesWindow::addView(QWidget *view, const QString &label, const QIcon &icon, const QString &identifier)
{
    if (view == nullptr) {
        qFatal("Attempted to add a nil view when calling -addView:label:image:.");
    }
    view->setParent(m_contentSubview);
    view->hide();

    if (QAction *existing = m_toolbarItems.value(identifier)) {
        // Registering an identifier again replaces its pane and button face.
        QWidget *previous = m_toolbarViews.value(identifier);
        if (previous != view && previous == m_currentView) {
            m_currentView = nullptr;
        }
        existing->setText(label);
        existing->setIcon(icon);
        m_toolbarViews.insert(identifier, view);
        m_labels.insert(identifier, label);
        return;
    }

    auto *action = new QAction(icon, label, this);
    action->setCheckable(true);
    action->setData(identifier);
    action->setObjectName(identifier);
    m_toolbarGroup->addAction(action);
    m_toolbar->addAction(action);
    connect(action, &QAction::triggered, this, [this, action] { toggleActivePreferenceView(action); });

    m_toolbarIdentifiers.append(identifier);
    m_toolbarViews.insert(identifier, view);
    m_toolbarItems.insert(identifier, action);
    m_labels.insert(identifier, label);
}

void PreferencesWindow::setToolbarMenu(QMenu *menu, const QString &label, const QIcon &icon)
{
    if (m_menuButtonAction != nullptr) {
        m_toolbar->removeAction(m_menuButtonAction);
        m_toolbar->removeAction(m_menuSpacer);
        delete m_menuButton;
        m_menuButton = nullptr;
        m_menuButtonAction = nullptr;
        m_menuSpacer = nullptr;
    }
    if (menu == nullptr) {
        return;
    }
    // The pane buttons stay on the left; the menu goes to the right, where desktops put it.
    auto *spacer = new QWidget(m_toolbar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_menuSpacer = m_toolbar->addWidget(spacer);
    m_menuButton = new QToolButton(m_toolbar);
    m_menuButton->setObjectName(QStringLiteral("toolbarMenuButton"));
    m_menuButton->setText(label);
    m_menuButton->setIcon(icon);
    m_menuButton->setToolButtonStyle(m_toolbar->toolButtonStyle());
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    m_menuButton->setMenu(menu);
    m_menuButtonAction = m_toolbar->addWidget(m_menuButton);
}

void PreferencesWindow::setupToolbar()
{}

void PreferencesWindow::windowDidLoad()
{}

void PreferencesWindow::loadWindowIfNeeded()
{
    if (m_windowLoaded) {
        return;
    }
    m_windowLoaded = true;
    setupToolbar();
    if (m_toolbarIdentifiers.isEmpty()) {
        qFatal("No items were added to the toolbar in -setupToolbar.");
    }

    const QString stored = m_defaults.stringForKey(ToolbarIdentifier);
    if (m_toolbarIdentifiers.contains(stored)) {
        m_selectedIdentifier = stored;
    } else {
        m_selectedIdentifier = m_toolbarIdentifiers.first();
        m_defaults.setValue(ToolbarIdentifier, m_selectedIdentifier);
    }
    windowDidLoad();
}

void PreferencesWindow::showWindow()
{
    loadWindowIfNeeded();
    if (!isVisible()) {
        displayViewForIdentifier(m_selectedIdentifier, false);
        QRect frame = frameForView(m_currentView);
        const QScreen *screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
        if (screen != nullptr) {
            frame.moveCenter(screen->availableGeometry().center());
        }
        setGeometry(frame);
        show();
        // The toolbar's real height is known only once the window is laid out.
        setGeometry(frameForView(m_currentView));
    }
    raise();
    activateWindow();
}

void PreferencesWindow::toggleActivePreferenceView(QAction *action)
{
    if (action == nullptr) {
        return;
    }
    const QString identifier = action->data().toString();
    m_defaults.setValue(ToolbarIdentifier, identifier);
    displayViewForIdentifier(identifier, true);
}

void PreferencesWindow::displayViewForIdentifier(const QString &identifier, bool animate)
{
    loadWindowIfNeeded();
    QWidget *newView = m_toolbarViews.value(identifier);
    if (newView == nullptr) {
        qCWarning(lcShell) << "No preferences pane with the identifier" << identifier;
        return;
    }

    // Only the pane on top stays; one that was still fading out goes at once.
    QWidget *oldView = m_currentView;
    for (QWidget *pane : std::as_const(m_toolbarViews)) {
        if (pane != oldView) {
            pane->hide();
        }
    }
    m_selectedIdentifier = identifier;
    if (QAction *item = m_toolbarItems.value(identifier)) {
        item->setChecked(true);
    }
    if (newView == oldView) {
        return;
    }

    newView->setGeometry(QRect(QPoint(0, 0), paneSize(newView)));
    m_contentSubview->resize(paneSize(newView));
    newView->raise();
    newView->show();
    m_currentView = newView;
    if (isActiveWindow()) {
        newView->setFocus(Qt::OtherFocusReason);
    }

    if (animate && m_crossFade && oldView != nullptr) {
        crossFadeView(oldView, newView);
    } else {
        stopAnimation();
        if (oldView != nullptr) {
            oldView->hide();
        }
        const QRect frame = frameForView(newView);
        if (animate && isVisible()) {
            auto *group = new QParallelAnimationGroup(this);
            auto *resize = new QPropertyAnimation(this, "geometry", group);
            resize->setDuration(CrossFadeDuration);
            resize->setEasingCurve(QEasingCurve::InOutQuad);
            resize->setStartValue(geometry());
            resize->setEndValue(frame);
            connect(group, &QAbstractAnimation::finished, this, &PreferencesWindow::animationDidEnd);
            m_viewAnimation = group;
            m_lastAnimationDuration = CrossFadeDuration;
            group->start(QAbstractAnimation::DeleteWhenStopped);
        } else {
            setGeometry(frame);
        }
    }
    setWindowTitle(m_labels.value(identifier));
}

void PreferencesWindow::crossFadeView(QWidget *oldView, QWidget *newView)
{
    // A pane caught halfway through an earlier fade fades on from where it is.
    const qreal oldOpacity = currentOpacity(oldView);
    stopAnimation();

    const bool slow = m_shiftSlowsAnimation && m_keyboardModifiers().testFlag(Qt::ShiftModifier);
    const int duration = slow ? SlowCrossFadeDuration : CrossFadeDuration;

    auto *group = new QParallelAnimationGroup(this);
    const auto fade = [group, duration](QWidget *view, qreal from, qreal to) {
        auto *effect = new QGraphicsOpacityEffect(view);
        effect->setOpacity(from);
        view->setGraphicsEffect(effect);
        auto *animation = new QPropertyAnimation(effect, "opacity", group);
        animation->setDuration(duration);
        animation->setEasingCurve(QEasingCurve::InOutQuad);
        animation->setStartValue(from);
        animation->setEndValue(to);
    };
    fade(oldView, oldOpacity, 0.0);
    fade(newView, 0.0, 1.0);

    auto *resize = new QPropertyAnimation(this, "geometry", group);
    resize->setDuration(duration);
    resize->setEasingCurve(QEasingCurve::InOutQuad);
    resize->setStartValue(geometry());
    resize->setEndValue(frameForView(newView));

    connect(group, &QAbstractAnimation::finished, this, &PreferencesWindow::animationDidEnd);
    m_viewAnimation = group;
    m_lastAnimationDuration = duration;
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

QParallelAnimationGroup *PreferencesWindow::viewAnimation() const
{
    return m_viewAnimation;
}

void PreferencesWindow::animationDidEnd()
{
    m_viewAnimation = nullptr;
    for (QWidget *pane : std::as_const(m_toolbarViews)) {
        // An effect left in place would keep the pane rendering through an offscreen buffer.
        pane->setGraphicsEffect(nullptr);
        if (pane != m_currentView) {
            pane->hide();
        }
    }
    if (QWidget *focused = focusWidget()) {
        focused->clearFocus();
    }
}

void PreferencesWindow::stopAnimation()
{
    if (m_viewAnimation != nullptr) {
        disconnect(m_viewAnimation, nullptr, this, nullptr);
        m_viewAnimation->stop();
        m_viewAnimation = nullptr;
    }
    for (QWidget *pane : std::as_const(m_toolbarViews)) {
        pane->setGraphicsEffect(nullptr);
    }
}

int PreferencesWindow::chromeHeight() const
{
    // Once laid out, everything above the pane's scroll area belongs to the window's chrome.
    if (isVisible() && m_scrollArea->geometry().top() > 0) {
        return height() - m_scrollArea->height();
    }
    return m_toolbar->isVisibleTo(this) ? m_toolbar->sizeHint().height() : 0;
}

QRect PreferencesWindow::frameForView(QWidget *view) const
{
    if (view == nullptr) {
        return geometry();
    }
    const QSize size = paneSize(view);
    const QRect current = geometry();
    const int width = qMax(size.width(), minimumSizeHint().width());
    return WindowPlacement::onScreen(*this,
                                     QRect(current.left(), current.top(), width, size.height() + chromeHeight()));
}
