#pragma once

#include "SettingManager.h"

#include <QObject>
#include <QPointer>
#include <QString>

class GlobalShortcuts;
class NotificationCenter;
class OverlayWindowController;

// The rain's global shortcuts: gives the key sequences of the settings to the desktop's shortcuts,
// again whenever they change, and does on the overlay what an activated one asks. Main thread;
// owned by the application delegate, with the shortcuts and the overlay.
class RainShortcuts : public QObject
{
    Q_OBJECT
public:
    RainShortcuts(SettingManager &settings, NotificationCenter &center, GlobalShortcuts &shortcuts,
                  OverlayWindowController &overlay, QObject *parent = nullptr);
    ~RainShortcuts() override;

    // The shortcut's name with the desktop (a portal keeps it across sessions).
    static QString idFor(GlobalShortcutAction action);
    static QString descriptionFor(GlobalShortcutAction action);
    static constexpr GlobalShortcutAction Actions[] = {
        GlobalShortcutAction::ToggleRain, GlobalShortcutAction::PauseRain, GlobalShortcutAction::ClearRain};

    void bind();

private:
    void activated(const QString &id);

    SettingManager &m_settings;
    NotificationCenter &m_center;
    GlobalShortcuts &m_shortcuts;
    QPointer<OverlayWindowController> m_overlay;
};
