#pragma once

#include <QGuiApplication>

#include <functional>

#include <QHash>
#include <QIcon>
#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <QStringList>

class QAction;
class QActionGroup;
class QParallelAnimationGroup;
class QMenu;
class QScrollArea;
class QToolBar;
class QToolButton;
class UserDefaults;

// A preferences window of panes chosen by a row of toolbar buttons: the panes swap with a short
// cross-fade while the window resizes to fit the new one, and the last pane the user picked is
// remembered in the user defaults. Subclasses add their panes in setupToolbar() and finish their
// set-up in windowDidLoad(). The window is built on first use and closing it only hides it; the
// controller owns its panes (as child widgets) and lives as long as its owner keeps it.
class PreferencesWindow : public QMainWindow
{
    Q_OBJECT
public:
    // The user-defaults key of the remembered pane; also the toolbar's object name.
    static inline const QString ToolbarIdentifier = QStringLiteral("DBPreferencesToolbar");

    explicit PreferencesWindow(UserDefaults &defaults, QWidget *parent = nullptr);
    ~PreferencesWindow() override;

    // Registers a pane. Without an icon the application image named like the label is used; without
    // an identifier the label is the identifier. A null view is a programming error.
    void addView(QWidget *view, const QString &label);
    void addView(QWidget *view, const QString &label, const QIcon &icon);
    void addView(QWidget *view, const QString &label, const QIcon &icon, const QString &identifier);

    // Builds the window (toolbar, panes, remembered selection) unless that has happened already.
    void loadWindowIfNeeded();
    bool isWindowLoaded() const { return m_windowLoaded; }

    // Shows the window; when it was hidden, on the selected pane without animation and centred.
    void showWindow();
    // The toolbar buttons' action: remembers the button's pane and shows it with animation.
    void toggleActivePreferenceView(QAction *action);
    void displayViewForIdentifier(const QString &identifier, bool animate);
    void crossFadeView(QWidget *oldView, QWidget *newView);
    // The window geometry (without the window manager's frame) that fits `view` below the toolbar,
    // keeping the window's top edge, as long as the window stays whole on its screen.
    QRect frameForView(QWidget *view) const;

    bool crossFade() const { return m_crossFade; }
    void setCrossFade(bool on) { m_crossFade = on; }
    bool shiftSlowsAnimation() const { return m_shiftSlowsAnimation; }
    void setShiftSlowsAnimation(bool on) { m_shiftSlowsAnimation = on; }
    // Where the window reads the modifier keys held now; the display server by default.
    void setKeyboardModifiersSource(std::function<Qt::KeyboardModifiers()> source)
    {
        m_keyboardModifiers = std::move(source);
    }

    static constexpr int CrossFadeDuration = 250;      // milliseconds
    static constexpr int SlowCrossFadeDuration = 1250; // milliseconds, with Shift held

    const QStringList &toolbarIdentifiers() const { return m_toolbarIdentifiers; }
    QWidget *viewForIdentifier(const QString &identifier) const { return m_toolbarViews.value(identifier); }
    QAction *toolbarItem(const QString &identifier) const { return m_toolbarItems.value(identifier); }
    QToolBar *toolbar() const { return m_toolbar; }
    // Puts `menu` behind a button at the toolbar's far end (the window does not own it); null
    // takes the button away.
    void setToolbarMenu(QMenu *menu, const QString &label, const QIcon &icon);
    QToolButton *toolbarMenuButton() const { return m_menuButton; }
    QWidget *contentSubview() const { return m_contentSubview; }
    // The pane on show (or fading in), and its identifier.
    QWidget *currentView() const { return m_currentView; }
    QString currentIdentifier() const { return m_toolbarViews.key(m_currentView); }
    // The running pane animation, null when none runs.
    QParallelAnimationGroup *viewAnimation() const;
    // The duration of the pane animation that runs or ran last, in milliseconds; 0 before any.
    int lastAnimationDuration() const { return m_lastAnimationDuration; }

protected:
    // The subclass adds its panes here; the base adds none.
    virtual void setupToolbar();
    // Runs once the window is built, before it is first shown.
    virtual void windowDidLoad();

private:
    void animationDidEnd();
    void stopAnimation();
    int chromeHeight() const;

    UserDefaults &m_defaults;
    QStringList m_toolbarIdentifiers;
    QHash<QString, QWidget *> m_toolbarViews;
    QHash<QString, QAction *> m_toolbarItems;
    QHash<QString, QString> m_labels;
    bool m_crossFade = true;
    bool m_shiftSlowsAnimation = true;
    std::function<Qt::KeyboardModifiers()> m_keyboardModifiers = &QGuiApplication::queryKeyboardModifiers;
    bool m_windowLoaded = false;
    QString m_selectedIdentifier;
    QToolBar *m_toolbar = nullptr;
    QToolButton *m_menuButton = nullptr;
    QAction *m_menuSpacer = nullptr;
    QAction *m_menuButtonAction = nullptr;
    QActionGroup *m_toolbarGroup = nullptr;
    QScrollArea *m_scrollArea = nullptr; // holds the pane container: a pane larger than the screen scrolls
    QWidget *m_contentSubview = nullptr;
    QPointer<QWidget> m_currentView;
    QPointer<QParallelAnimationGroup> m_viewAnimation;
    int m_lastAnimationDuration = 0;
};
