/*
 * Brings up the tray icon with its menu at launch, applies the application icon and starts a
 * stream for each account the settings list as streaming. The settings call back into this object
 * when the icon changes, so they must outlive it.
 */
#include "VovudAppDelegate.h"

#include "SettingManager.h"
#include "ShellLogging.h"
#include "StreamController.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

VovudAppDelegate::VovudAppDelegate(SettingManager &settings, StreamController &streams, QObject *parent)
    : QObject(parent), m_settings(settings), m_streams(streams)
{}

VovudAppDelegate::~VovudAppDelegate()
{
    // The handler captures this object; an empty one replaces it before the object goes away.
    m_settings.setApplicationIconHandler({});
}

void VovudAppDelegate::applicationDidFinishLaunching()
{
    buildMenu();
    m_trayIcon = new QSystemTrayIcon(this);
    m_trayIcon->setToolTip(QStringLiteral("Quillfen"));
    // The tray icon does not take ownership of the menu, so m_menu keeps it alive.
    m_trayIcon->setContextMenu(m_menu.get());
    // The tray shows the application icon wherever it changes (the custom-icon setting).
    m_settings.setApplicationIconHandler([this](const QIcon &icon) { setApplicationIcon(icon); });
    // The handler covers later changes; the current icon is applied here.
    setApplicationIcon(m_settings.applicationIcon());
    m_trayIcon->show();

    const auto accounts = m_settings.streamingAccounts();
    for (const auto &account : accounts) {
        m_streams.startStreamingWithAccount(account);
    }
    qCInfo(lcShell) << "Started; streaming" << accounts.size() << "account(s)";
}

void VovudAppDelegate::buildMenu()
{
    m_menu = std::make_unique<QMenu>();
    m_preferencesAction = m_menu->addAction(tr("Preferences…"));
    m_preferencesAction->setEnabled(false);
    m_menu->addSeparator();
    QAction *quit = m_menu->addAction(tr("Quit"));
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

void VovudAppDelegate::setApplicationIcon(const QIcon &icon)
{
    QGuiApplication::setWindowIcon(icon);
    if (m_trayIcon != nullptr) {
        m_trayIcon->setIcon(icon);
    }
}
