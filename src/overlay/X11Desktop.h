#pragma once

#include <QObject>
#include <QSet>

#include <memory>

class QSocketNotifier;
struct xcb_connection_t;

// What the overlay needs to know of the X11 desktop around it, followed as it changes: whether a
// compositing manager runs (without one, translucent pixels show black) and whether a full-screen
// window shows. It uses a connection of its own, so the events it asks for never reach Qt's.
// Main thread.
class X11Desktop : public QObject
{
    Q_OBJECT
public:
    // Null when the display cannot be opened (not on X11).
    static std::unique_ptr<X11Desktop> open(QObject *parent = nullptr);
    ~X11Desktop() override;

    bool isCompositing() const { return m_compositing; }
    bool isFullScreenWindowShown() const { return m_fullScreen; }

    // The overlay's own window: never counted as a full-screen window of someone else.
    void setOwnWindow(quint32 window);
    // Raises `window`, a window the window manager does not manage, when a shown window lies above it.
    void raiseIfCovered(quint32 window);
    // Maps `window` again when it sits unmapped on the root: leaving the window manager's care, a
    // window is handed back to the root by the manager, which may leave it unmapped.
    void mapIfLeftUnmapped(quint32 window);

Q_SIGNALS:
    void compositingChanged(bool compositing);
    void fullScreenWindowShownChanged(bool shown);
    // A top-level window was mapped or restacked, or another one became active.
    void stackingChanged();

private:
    X11Desktop(xcb_connection_t *connection, int screen, QObject *parent);
    quint32 atom(const char *name) const;
    void readEvents();
    void updateCompositing();
    void updateClients();
    void updateFullScreen();

    xcb_connection_t *m_connection;
    quint32 m_root = 0;
    quint32 m_ownWindow = 0;
    quint8 m_xfixesEvent = 0;
    quint32 m_compositorSelection = 0;
    quint32 m_clientList = 0;
    quint32 m_clientListStacking = 0;
    quint32 m_activeWindow = 0;
    quint32 m_wmState = 0;
    quint32 m_fullScreenState = 0;
    quint32 m_hiddenState = 0;
    QSet<quint32> m_clients;
    bool m_compositing = false;
    bool m_fullScreen = false;
    QSocketNotifier *m_notifier = nullptr;
};
