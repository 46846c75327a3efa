#include "AppDelegate.h"

#include "Account.h"
#include "ApplicationImage.h"
#include "BuildInfo.h"
#include "GlobalShortcuts.h"
#include "HistoryWindowController.h"
#include "IconAnimator.h"
#include "ImageStore.h"
#include "Keychain.h"
#include "NotificationCenter.h"
#include "OverlayWindow.h"
#include "OverlayWindowController.h"
#include "QuillfenUpdatePrompt.h"
#include "RainDropDetailPopovers.h"
#include "RainShortcuts.h"
#include "SecretServiceWatcher.h"
#include "SettingManager.h"
#include "SettingViewController.h"
#include "ShellLogging.h"
#include "StreamController.h"
#include "StreamState.h"
#include "UpdateTagCheck.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QWindow>

AppDelegate::AppDelegate(SettingManager &settings, StreamController &streams, NotificationCenter &center, Clock &clock,
                         QObject *parent)
    : QObject(parent), m_settings(settings), m_streams(streams), m_center(center), m_clock(clock)
{
    connect(qApp, &QCoreApplication::aboutToQuit, this, &AppDelegate::applicationWillTerminate);
}

AppDelegate::~AppDelegate()
{
    m_settings.setApplicationIconHandler({});
    // Before the shortcuts it listens to go.
    delete m_rainShortcuts;
}

void AppDelegate::setGlobalShortcuts(std::unique_ptr<GlobalShortcuts> shortcuts)
{
    m_globalShortcuts = std::move(shortcuts);
    m_globalShortcutsSet = true;
}

void AppDelegate::applicationDidFinishLaunching()
{
    m_menu = std::make_unique<QMenu>();
    connect(m_menu.get(), &QMenu::aboutToShow, this, &AppDelegate::menuNeedsUpdate);
    // Filled now as well: some trays read the menu before they ever announce that it opens.
    menuNeedsUpdate();
    m_trayIcon = new QSystemTrayIcon(this);
    m_trayIcon->setToolTip(QStringLiteral("Quillfen"));
    m_trayIcon->setContextMenu(m_menu.get());
    const bool trayAvailable = m_trayAvailable ? m_trayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
    if (!trayAvailable) {
        // No tray (a desktop without a status area): the same menu in the preferences window,
        // which a second start of Quillfen brings up.
        qCInfo(lcShell) << "No system tray; the menu is in the preferences window";
        preferencesWindow().setToolbarMenu(
            m_menu.get(), tr("Menu"),
            QIcon::fromTheme(QStringLiteral("open-menu"),
                             QIcon::fromTheme(QStringLiteral("application-menu"),
                                              ApplicationImage::icon(ApplicationImage::StandardIconName))));
    }

    // A keyring that does not answer yet (started at log-in after us) leaves accounts out until it does.
    m_center.addObserver(this, KeychainNotification::MayAnswerAgain,
                         [this](const Notification &) { resumeAccountsLeftOut(); });
    new SecretServiceWatcher(QDBusConnection::sessionBus(), m_center, this);

    // The overlay becomes the stream controller's delegate and starts the streaming accounts.
    newWindow();

    if (!m_globalShortcutsSet) {
        m_globalShortcuts = GlobalShortcuts::forDesktop();
    }
    if (m_globalShortcuts) {
        m_rainShortcuts = new RainShortcuts(m_settings, m_center, *m_globalShortcuts, *m_windowController, this);
    }
    preferencesWindow().setGlobalShortcuts(m_globalShortcuts.get());

    // The tray shows the application icon wherever it changes (the custom-icon setting).
    m_settings.setApplicationIconHandler([this](const QIcon &icon) { setApplicationIcon(icon); });
    setApplicationIcon(m_settings.applicationIcon());
    m_trayIcon->show();

    m_iconAnimator = new IconAnimator(
        m_settings, m_clock, m_center, [this](const QIcon &icon) { showAnimationFrame(icon); }, this);

    // Counted from the settings: accounts on a shared connection have no stream handle.
    qCInfo(lcShell) << "Started; streaming" << m_settings.streamingAccounts().size() << "account(s)";
}

void AppDelegate::resumeAccountsLeftOut()
{
    m_settings.reloadAccounts();
    const QList<std::shared_ptr<Account>> accounts = m_settings.streamingAccounts();
    int started = 0;
    for (const std::shared_ptr<Account> &account : accounts) {
        // Streams already running stay as they are, unless they run without a secret the keyring
        // did not give; accounts on a shared connection are brought up to date by it.
        const bool shared = m_streams.sharedConnectionFor(*account) != nullptr;
        const auto running = m_streams.streams().find(account->identifier());
        const bool current = running != m_streams.streams().end() &&
                             !(running->second->account && running->second->account->lacksUnreadSecret());
        if (!shared && !current) {
            m_streams.startStreamingWithAccount(account);
            ++started;
        }
    }
    qCInfo(lcShell) << "The keyring answers again; started" << started << "stream(s)";
    menuNeedsUpdate();
    m_center.post(SettingNotification::StreamingAccountsChanged);
}

void AppDelegate::menuNeedsUpdate()
{
    m_menu->clear();
    const QList<std::shared_ptr<Account>> &accounts = m_settings.accounts();
    for (const std::shared_ptr<Account> &account : accounts) {
        QAction *item = m_menu->addAction(account->serviceImage(), account->shortDisplayName());
        item->setCheckable(true);
        item->setChecked(m_settings.isAccountStreaming(*account));
        item->setData(account->identifier());
        connect(item, &QAction::triggered, this,
                [this, item] { toggleStreamingForAccountWithIdentifier(item->data().toString()); });
    }
    if (accounts.isEmpty()) {
        m_menu->addAction(tr("No account available"))->setEnabled(false);
    }
    m_menu->addSeparator();

    QAction *preferences = m_menu->addAction(tr("Preferences…"));
    preferences->setMenuRole(QAction::PreferencesRole);
    connect(preferences, &QAction::triggered, this, &AppDelegate::openSettingWindow);
    connect(m_menu->addAction(tr("History")), &QAction::triggered, this, &AppDelegate::openHistoryWindow);
    connect(m_menu->addAction(tr("Check for Updates…")), &QAction::triggered, this, &AppDelegate::checkForUpdates);
    QAction *quit = m_menu->addAction(tr("Quit"));
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, this, &AppDelegate::quit);
}

void AppDelegate::quit()
{
    // Queued: the menu that triggered us finishes its own work before the loop ends.
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

void AppDelegate::applicationWillTerminate()
{
    if (m_streams.streams().empty()) {
        return;
    }
    qCInfo(lcShell) << "Quitting: stopping" << m_streams.streams().size() << "stream(s)";
    m_streams.disconnectAllStreams();
}

void AppDelegate::toggleStreamingForAccountWithIdentifier(const QString &identifier)
{
    const std::shared_ptr<Account> account = m_settings.accountWithIdentifier(identifier);
    if (!account) {
        return; // removed since the menu was built
    }
    m_settings.setStreamingStateForAccount(!m_settings.isAccountStreaming(*account), account);
}

void AppDelegate::newWindow()
{
    if (m_settings.streamingAccounts().isEmpty()) {
        openSettingWindow();
    }
    if (m_windowController == nullptr) {
        m_windowController = new OverlayWindowController(m_settings, m_streams, m_center, m_clock, this);
        m_windowController->setUpdateCheckAction([this] { checkForUpdates(); });
        m_windowController->setStatusShownHandler(
            [this](const std::shared_ptr<Status> &status) { historyWindow().addStatus(status); });
        m_windowController->setStatusDeletedHandler(
            [this](const StatusIdentity &identity) { historyWindow().markStatusDeleted(identity); });
        m_windowController->setStatusEditedHandler(
            [this](const std::shared_ptr<Status> &status) { historyWindow().replaceEditedStatus(status); });
        // A clicked drop's details open in a popover above it.
        new RainDropDetailPopovers(*m_windowController, m_settings, ImageStore::shared(), m_clock, m_windowController);
        // Once per overlay: a newer release rains as the update notice.
        if (m_releaseTagsUrl.isValid()) {
            m_updateTagCheck = new UpdateTagCheck(m_releaseTagsUrl, QStringLiteral(QUILLFEN_VERSION), this);
            m_updateTagCheck->checkForUpdate([this](const std::shared_ptr<Status> &notice) {
                if (m_windowController != nullptr) {
                    m_windowController->streamControllerDidReceivedStatus(m_streams, notice);
                }
            });
        }
    }
    m_windowController->showWindow();
}

SettingViewController &AppDelegate::preferencesWindow()
{
    SettingViewController &window =
        m_preferencesWindow != nullptr ? *m_preferencesWindow : SettingViewController::sharedPrefsWindowController();
    if (!m_preferencesWired) {
        m_preferencesWired = true;
        // The screen menu moves the overlay, which may be created after the window.
        window.setOverlayWindowProvider(
            [this]() -> QWindow * { return m_windowController != nullptr ? m_windowController->window() : nullptr; });
    }
    return window;
}

HistoryWindowController &AppDelegate::historyWindow()
{
    return m_historyWindow != nullptr ? *m_historyWindow : HistoryWindowController::shared();
}

void AppDelegate::openSettingWindow()
{
    preferencesWindow().showWindow();
}

void AppDelegate::openHistoryWindow()
{
    historyWindow().showWindow();
}

QList<std::shared_ptr<Status>> AppDelegate::overlayStatuses() const
{
    return m_windowController != nullptr ? m_windowController->statuses() : QList<std::shared_ptr<Status>>();
}

bool AppDelegate::isOverlayVisible() const
{
    return m_windowController != nullptr && m_windowController->isWindowVisible();
}

void AppDelegate::checkForUpdates()
{
    const QUrl releasePage(QStringLiteral(QUILLFEN_RELEASE_PAGE_URL));
    if (!QDesktopServices::openUrl(releasePage)) {
        qCWarning(lcShell) << "Cannot open the release page" << releasePage.toString();
    }
}

void AppDelegate::openDownloadPage()
{
    const QUrl downloadPage(QStringLiteral(QUILLFEN_RELEASE_PAGE_URL));
    if (!QDesktopServices::openUrl(downloadPage)) {
        qCWarning(lcShell) << "Cannot open the download page" << downloadPage.toString();
    }
}

void AppDelegate::evaluateUpdatePrompt(const QVariantMap &constants)
{
    QuillfenUpdatePrompt::evaluate(constants, QStringLiteral(QUILLFEN_BUILD_NUMBER),
                                   {.openDownloadPage = [this] { openDownloadPage(); },
                                    .checkForUpdates = [this] { checkForUpdates(); },
                                    .quit = [this] { quit(); }});
}

void AppDelegate::setApplicationIcon(const QIcon &icon)
{
    QGuiApplication::setWindowIcon(icon);
    if (m_trayIcon != nullptr) {
        m_trayIcon->setIcon(icon);
    }
}

void AppDelegate::showAnimationFrame(const QIcon &icon)
{
    // The tray only: a new window icon goes to the X server for every open window, about ten times
    // a second while drops arrive, at the size of the largest frame.
    if (m_trayIcon != nullptr) {
        m_trayIcon->setIcon(icon);
    }
}
