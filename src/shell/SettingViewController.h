#pragma once

#include "PreferencesWindow.h"

#include <functional>

class AccountsSettingView;
class AppearanceSettingView;
class GlobalShortcuts;
class ShortcutsSettingView;
class FiltersSettingView;
class NotificationCenter;
class QWindow;
class SettingManager;

// The program's preferences window: the "Accounts", "Appearance", "Filters" and "Shortcuts" panes
// in the toolbar window.
// One lives for the whole process (sharedPrefsWindowController); tests and the application
// delegate may also make their own over other settings.
class SettingViewController : public PreferencesWindow
{
    Q_OBJECT
public:
    static inline const QString AccountsIdentifier = QStringLiteral("accounts");
    static inline const QString AppearanceIdentifier = QStringLiteral("appearance");
    static inline const QString ShortcutsIdentifier = QStringLiteral("shortcuts");
    static inline const QString FiltersIdentifier = QStringLiteral("filters");

    SettingViewController(SettingManager &settings, NotificationCenter &center, UserDefaults &defaults,
                          QWidget *parent = nullptr);
    ~SettingViewController() override;

    // The process's window over the process's settings, made on first use and never destroyed.
    static SettingViewController &sharedPrefsWindowController();

    AccountsSettingView *accountsSettingView() const { return m_accountsSettingView; }
    AppearanceSettingView *appearanceSettingView() const { return m_appearanceSettingView; }
    ShortcutsSettingView *shortcutsSettingView() const { return m_shortcutsSettingView; }
    FiltersSettingView *filtersSettingView() const { return m_filtersSettingView; }

    // Where the screen menu finds the overlay window it moves; the overlay may not exist yet.
    void setOverlayWindowProvider(std::function<QWindow *()> provider);
    // What the Shortcuts pane tells of the global shortcuts; null when the session has none.
    void setGlobalShortcuts(GlobalShortcuts *shortcuts);

protected:
    void setupToolbar() override;
    void windowDidLoad() override;

private:
    SettingManager &m_settings;
    AccountsSettingView *m_accountsSettingView = nullptr;
    AppearanceSettingView *m_appearanceSettingView = nullptr;
    ShortcutsSettingView *m_shortcutsSettingView = nullptr;
    FiltersSettingView *m_filtersSettingView = nullptr;
};
