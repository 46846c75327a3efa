#pragma once

#include "SettingManager.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class GlobalShortcuts;
class NotificationCenter;
class QKeySequenceEdit;
class QLabel;

// The preferences window's "Shortcuts" pane: a key-sequence editor for each of the rain's global
// shortcuts, each change stored at once, with what the desktop made of it beside the editor (a
// combination another program holds, one the desktop refused) and, where the desktop offers no
// global shortcuts, a line that says so. Owned by the preferences window.
class ShortcutsSettingView : public QWidget
{
    Q_OBJECT
public:
    ShortcutsSettingView(SettingManager &settings, NotificationCenter &center, QWidget *parent = nullptr);
    ~ShortcutsSettingView() override;

    // Shows the stored sequences.
    void loadSettings();
    // Where the pane reads what became of each shortcut; null when the session has none.
    void setGlobalShortcuts(GlobalShortcuts *shortcuts);

    QKeySequenceEdit *editor(GlobalShortcutAction action) const;
    QLabel *statusLabel(GlobalShortcutAction action) const;
    // The line about the desktop as a whole; empty while shortcuts work.
    QLabel *availabilityLabel() const { return m_availabilityLabel; }

private:
    struct Row
    {
        GlobalShortcutAction action;
        QKeySequenceEdit *editor = nullptr;
        QLabel *status = nullptr;
    };

    void store(const Row &row);
    void showStatus();

    SettingManager &m_settings;
    NotificationCenter &m_center;
    QPointer<GlobalShortcuts> m_shortcuts;
    bool m_shortcutsKnown = false; // told where they are (or that there are none)
    QList<Row> m_rows;
    QLabel *m_availabilityLabel = nullptr;
};
