/*
 * Builds the four settings panes, hands each to the preferences window as a toolbar entry and
 * fills them from the stored settings. The constructor creates the panes hidden inside the base
 * window's content widget; setupToolbar() and windowDidLoad() override hooks of that window and
 * use the panes made there. The remaining setters pass what they are given straight to the one
 * pane that needs it.
 */
#include "SettingViewController.h"

#include "AccountsSettingView.h"
#include "AppearanceSettingView.h"
#include "ApplicationImage.h"
#include "FiltersSettingView.h"
#include "NotificationCenter.h"
#include "SettingManager.h"
#include "ShortcutsSettingView.h"
#include "UserDefaults.h"

#include <QIcon>

namespace {

// A themed icon by the first name the icon theme knows; outside a desktop with an icon theme, our
// own picture of that name.
QIcon themedIcon(std::initializer_list<QString> names, const QString &fallback)
{
    // The first match wins, so the order of names is a preference: a theme with only
    // "user-identity" still supplies the Accounts icon.
    for (const QString &name : names) {
        if (QIcon::hasThemeIcon(name)) {
            return QIcon::fromTheme(name);
        }
    }
    return ApplicationImage::icon(fallback);
}

} // namespace

// The window keeps a reference to the settings, so they must outlive it. A call to setupToolbar()
// or windowDidLoad() during the base constructor would not reach the overrides here, so both must
// be triggered later.
SettingViewController::SettingViewController(SettingManager &settings, NotificationCenter &center,
                                             UserDefaults &defaults, QWidget *parent)
    : PreferencesWindow(defaults, parent), m_settings(settings)
{
    m_accountsSettingView = new AccountsSettingView(settings, center, contentSubview());
    m_accountsSettingView->setObjectName(QStringLiteral("accountsSettingView"));
    m_appearanceSettingView = new AppearanceSettingView(settings, center, contentSubview());
    m_appearanceSettingView->setObjectName(QStringLiteral("appearanceSettingView"));
    m_shortcutsSettingView = new ShortcutsSettingView(settings, center, contentSubview());
    m_shortcutsSettingView->setObjectName(QStringLiteral("shortcutsSettingView"));
    m_filtersSettingView = new FiltersSettingView(settings, center, contentSubview());
    m_filtersSettingView->setObjectName(QStringLiteral("filtersSettingView"));
    // Qt shows child widgets together with their parent unless they were hidden explicitly;
    // without these calls all four panes would appear at once.
    m_accountsSettingView->hide();
    m_appearanceSettingView->hide();
    m_filtersSettingView->hide();
    m_shortcutsSettingView->hide();
}

SettingViewController::~SettingViewController() = default;

// The first call builds widgets, so the QApplication must exist by then.
SettingViewController &SettingViewController::sharedPrefsWindowController()
{
    // Widgets must not outlive the application object, so the window is never destroyed at exit.
    static SettingViewController *const window = new SettingViewController(
        SettingManager::sharedManager(), NotificationCenter::defaultCenter(), UserDefaults::standard());
    return *window;
}

void SettingViewController::setOverlayWindowProvider(std::function<QWindow *()> provider)
{
    m_appearanceSettingView->setOverlayWindowProvider(std::move(provider));
}

void SettingViewController::setGlobalShortcuts(GlobalShortcuts *shortcuts)
{
    m_shortcutsSettingView->setGlobalShortcuts(shortcuts);
}

// The label is translated and changes with the language; the identifier does not, so code that
// picks a pane must use the identifier.
void SettingViewController::setupToolbar()
{
    addView(m_accountsSettingView, tr("Accounts"),
            themedIcon({QStringLiteral("system-users"), QStringLiteral("user-identity")}, QStringLiteral("Accounts")),
            AccountsIdentifier);
    addView(m_appearanceSettingView, tr("Appearance"),
            themedIcon({QStringLiteral("preferences-desktop-color"), QStringLiteral("preferences-desktop-theme")},
                       QStringLiteral("Appearance")),
            AppearanceIdentifier);
    addView(m_filtersSettingView, tr("Filters"),
            themedIcon({QStringLiteral("view-filter"), QStringLiteral("edit-find")}, QStringLiteral("Filters")),
            FiltersIdentifier);
    addView(m_shortcutsSettingView, tr("Shortcuts"),
            themedIcon({QStringLiteral("preferences-desktop-keyboard-shortcuts"),
                        QStringLiteral("preferences-desktop-keyboard")},
                       QStringLiteral("Shortcuts")),
            ShortcutsIdentifier);
}

void SettingViewController::windowDidLoad()
{
    m_appearanceSettingView->loadSettings();
    m_filtersSettingView->loadSettings();
    m_appearanceSettingView->updateScreenMenu();
    m_shortcutsSettingView->loadSettings();
    m_accountsSettingView->updateAccountView();
    m_accountsSettingView->selectFirstStreamingAccount();
    // Without accounts the window opens on the pane for accounts; otherwise this method leaves the
    // displayed pane alone.
    if (m_settings.accounts().isEmpty()) {
        displayViewForIdentifier(AccountsIdentifier, false);
    }
}
