#pragma once

#include <QList>
#include <QObject>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>

class Clock;
class GlobalShortcuts;
class HistoryWindowController;
class IconAnimator;
class NotificationCenter;
class QAction;
class QIcon;
class QMenu;
class QSystemTrayIcon;
class SettingManager;
class SettingViewController;
class Status;
class StreamController;
class UpdateTagCheck;
class OverlayWindowController;
class RainShortcuts;

// The application's shell: the tray icon with the account menu, the animated application icon, the
// launch sequence that puts the overlay (which starts the streams) on screen, and the preferences
// and history windows. Owned by main().
class AppDelegate : public QObject
{
    Q_OBJECT
public:
    AppDelegate(SettingManager &settings, StreamController &streams, NotificationCenter &center, Clock &clock,
                QObject *parent = nullptr);
    ~AppDelegate() override;

    void applicationDidFinishLaunching();

    // The Quit action, wherever it is offered (the account menu, the session's log-out): ends the
    // event loop, after which applicationWillTerminate() stops what runs.
    void quit();
    // Stops every stream while the rest of the program still stands, so the service threads can
    // end before anything is destroyed. Runs when the event loop ends, however it ends; main()
    // calls it again after the loop. Accounts keep streaming at the next start.
    void applicationWillTerminate();

    // The preferences and history windows; the process-wide ones unless others are set before launch.
    void setPreferencesWindow(SettingViewController *window) { m_preferencesWindow = window; }
    void setHistoryWindow(HistoryWindowController *window) { m_historyWindow = window; }
    SettingViewController &preferencesWindow();
    HistoryWindowController &historyWindow();
    void openSettingWindow();
    void openHistoryWindow();

    // Whether the desktop shows tray icons; asked at launch. Without a tray the preferences
    // window carries the account menu, so accounts, History and Quit stay reachable.
    void setSystemTrayAvailability(std::function<bool()> available) { m_trayAvailable = std::move(available); }

    // The global shortcuts the launch binds; the session's own unless others are set before launch.
    void setGlobalShortcuts(std::unique_ptr<GlobalShortcuts> shortcuts);
    GlobalShortcuts *globalShortcuts() const { return m_globalShortcuts.get(); }

    QSystemTrayIcon *trayIcon() const { return m_trayIcon; }
    QMenu *menu() const { return m_menu.get(); }
    IconAnimator *iconAnimator() const { return m_iconAnimator; }
    // The overlay; null until launch.
    OverlayWindowController *windowController() const { return m_windowController; }

    // Creates the overlay if there is none yet and shows it; with no streaming account the preferences
    // window comes up first, since there is nothing to rain yet.
    void newWindow();

    // The statuses of the drops on the overlay, oldest first; none before the overlay exists.
    QList<std::shared_ptr<Status>> overlayStatuses() const;
    bool isOverlayVisible() const;

    // Opens the release page in the browser; there is no in-app installer.
    void checkForUpdates();
    // Opens the download page in the browser.
    void openDownloadPage();
    // Where the launch looks for a newer release tag; none (the default) skips that check.
    void setReleaseTagsUrl(const QUrl &url) { m_releaseTagsUrl = url; }
    UpdateTagCheck *updateTagCheck() const { return m_updateTagCheck; }
    // Asks for an update when the product server's system constants find this build too old; an enforced
    // update opens the download page and quits.
    void evaluateUpdatePrompt(const QVariantMap &constants);
    // Shows the application icon on the tray and on every window.
    void setApplicationIcon(const QIcon &icon);
    // Shows a frame of the icon animation on the tray; the windows keep the application icon.
    void showAnimationFrame(const QIcon &icon);

    // Reads the accounts again and starts the streaming ones that have no stream: those a keyring
    // that could not answer at launch left out. Called when the keyring may answer again.
    void resumeAccountsLeftOut();

private:
    // Rebuilt every time the menu opens, so it always shows the current accounts and their state.
    void menuNeedsUpdate();
    void toggleStreamingForAccountWithIdentifier(const QString &identifier);

    SettingManager &m_settings;
    StreamController &m_streams;
    NotificationCenter &m_center;
    Clock &m_clock;
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon *m_trayIcon = nullptr;
    IconAnimator *m_iconAnimator = nullptr;
    OverlayWindowController *m_windowController = nullptr;
    SettingViewController *m_preferencesWindow = nullptr;
    HistoryWindowController *m_historyWindow = nullptr;
    bool m_preferencesWired = false;
    std::function<bool()> m_trayAvailable;
    QUrl m_releaseTagsUrl;
    UpdateTagCheck *m_updateTagCheck = nullptr;
    std::unique_ptr<GlobalShortcuts> m_globalShortcuts;
    bool m_globalShortcutsSet = false;
    RainShortcuts *m_rainShortcuts = nullptr;
};
