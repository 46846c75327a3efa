#pragma once

#include <QObject>

#include <memory>

class QAction;
class QIcon;
class QMenu;
class QSystemTrayIcon;
class SettingManager;
class StreamController;

// The application's shell: the tray icon with its menu, and the launch sequence that starts the
// streams of the accounts the user left switched on. Owned by main().
class VovudAppDelegate : public QObject
{
    Q_OBJECT
public:
    VovudAppDelegate(SettingManager &settings, StreamController &streams, QObject *parent = nullptr);
    ~VovudAppDelegate() override;

    void applicationDidFinishLaunching();

    QSystemTrayIcon *trayIcon() const { return m_trayIcon; }
    QMenu *menu() const { return m_menu.get(); }

private:
    void buildMenu();
    void setApplicationIcon(const QIcon &icon);

    SettingManager &m_settings;
    StreamController &m_streams;
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon *m_trayIcon = nullptr;
    QAction *m_preferencesAction = nullptr;
};
