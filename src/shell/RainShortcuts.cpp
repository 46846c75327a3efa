#include "RainShortcuts.h"

#include "GlobalShortcuts.h"
#include "NotificationCenter.h"
#include "OverlayWindowController.h"
#include "ShellLogging.h"

RainShortcuts::RainShortcuts(SettingManager &settings, NotificationCenter &center, GlobalShortcuts &shortcuts,
                             OverlayWindowController &overlay, QObject *parent)
    : QObject(parent), m_settings(settings), m_center(center), m_shortcuts(shortcuts), m_overlay(&overlay)
{
    connect(&m_shortcuts, &GlobalShortcuts::activated, this, &RainShortcuts::activated);
    m_center.addObserver(this, SettingNotification::GlobalShortcutsChanged, [this](const Notification &) { bind(); });
    bind();
}

RainShortcuts::~RainShortcuts()
{
    m_center.removeObserver(this);
}

QString RainShortcuts::idFor(GlobalShortcutAction action)
{
    switch (action) {
    case GlobalShortcutAction::PauseRain:
        return QStringLiteral("pause-rain");
    case GlobalShortcutAction::ClearRain:
        return QStringLiteral("clear-rain");
    case GlobalShortcutAction::ToggleRain:
        break;
    }
    return QStringLiteral("toggle-rain");
}

QString RainShortcuts::descriptionFor(GlobalShortcutAction action)
{
    switch (action) {
    case GlobalShortcutAction::PauseRain:
        return tr("Pause/resume every drop");
    case GlobalShortcutAction::ClearRain:
        return tr("Clear the screen");
    case GlobalShortcutAction::ToggleRain:
        break;
    }
    return tr("Show/hide the rain");
}

void RainShortcuts::bind()
{
    QList<GlobalShortcuts::Shortcut> shortcuts;
    for (const GlobalShortcutAction action : Actions) {
        shortcuts.append({idFor(action), descriptionFor(action), m_settings.globalShortcut(action)});
    }
    m_shortcuts.setShortcuts(shortcuts);
}

void RainShortcuts::activated(const QString &id)
{
    if (m_overlay == nullptr) {
        return;
    }
    qCInfo(lcShell).noquote() << "Global shortcut" << id;
    if (id == idFor(GlobalShortcutAction::ToggleRain)) {
        m_overlay->setRainHidden(!m_overlay->isRainHidden());
    } else if (id == idFor(GlobalShortcutAction::PauseRain)) {
        m_overlay->setRainPaused(!m_overlay->isRainPaused());
    } else if (id == idFor(GlobalShortcutAction::ClearRain)) {
        m_overlay->clearRain();
    }
}
