#pragma once

#include "GlobalShortcuts.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>

#include <cstdint>
#include <memory>
#include <optional>

class QSocketNotifier;
struct xcb_connection_t;
struct XcbDisplay;

// Global shortcuts as key grabs on the X server's root window. Each combination is grabbed with
// Caps Lock and Num Lock on and off as well, since those modifiers are part of every key event's
// state. A combination another client has grabbed already is reported as taken. It uses a
// connection of its own, so its grabs and events never mix with Qt's. Main thread.
class X11GlobalShortcuts : public GlobalShortcuts
{
    Q_OBJECT
public:
    // Null when the display cannot be opened. `display` names another display than the session's.
    static std::unique_ptr<X11GlobalShortcuts> open(QObject *parent = nullptr, const QByteArray &display = {});
    ~X11GlobalShortcuts() override;

    const char *name() const override { return "X11 key grabs"; }
    void setShortcuts(const QList<Shortcut> &shortcuts) override;
    bool isAvailable() const override { return true; }

    // The X keysym of a Qt key, none for keys without one.
    static std::optional<uint32_t> keysymForKey(Qt::Key key);

private:
    struct Grab
    {
        QString id;
        uint8_t keycode = 0;
        uint16_t modifiers = 0;
    };

    X11GlobalShortcuts(const XcbDisplay &display, QObject *parent);
    void readKeyboardMapping();
    // The modifier bit (Mod1…Mod5) that a key of this keysym sets; 0 when none does.
    uint16_t modifierOf(uint32_t keysym) const;
    void grabAll();
    void ungrabAll();
    void readEvents();
    void keyPressed(uint8_t keycode, uint16_t state, uint32_t time);

    xcb_connection_t *m_connection;
    uint32_t m_root = 0;
    QList<Shortcut> m_shortcuts;
    QList<Grab> m_grabs;
    // keycode -> its keysyms, and each modifier's keycodes, as the server maps them now.
    QHash<uint8_t, QList<uint32_t>> m_keysyms;
    QList<QList<uint8_t>> m_modifierKeys;
    uint16_t m_numLock = 0;
    // Auto-repeat sends a release and a press at the same time: only a new press acts.
    QHash<uint8_t, uint32_t> m_releasedAt;
    QSet<uint8_t> m_down;
    QSocketNotifier *m_notifier = nullptr;
};
