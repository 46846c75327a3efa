#pragma once

#include <QObject>
#include <QSet>

#include <functional>
#include <memory>

class QSocketNotifier;
struct xcb_connection_t;
struct XcbDisplay;

// What the overlay needs to know of the X11 desktop around it, followed as it changes: whether a
// compositing manager runs (without one, translucent pixels show black) and whether a full-screen
// window shows. It uses a connection of its own, so the events it asks for never reach Qt's.
// Main thread, so the work one batch of events causes is bounded: the requests it needs are sent
// together and their replies awaited once, and a client's state is read again only when it changed.
class X11Desktop : public QObject
{
    Q_OBJECT
public:
    // Null when the display cannot be opened (not on X11). `display` names another display than
    // the session's.
    static std::unique_ptr<X11Desktop> open(QObject *parent = nullptr, const QByteArray &display = {});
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

    // Called each time the desktop waits on the X server, with the number of replies it waits for.
    void setRoundTripObserver(std::function<void(int requests)> observer) { m_roundTripObserver = std::move(observer); }

Q_SIGNALS:
    void compositingChanged(bool compositing);
    void fullScreenWindowShownChanged(bool shown);
    // A top-level window was mapped or restacked, or another one became active.
    void stackingChanged();

private:
    X11Desktop(const XcbDisplay &display, QObject *parent);
    void roundTrip(qsizetype requests) const;
    void readEvents();
    void updateCompositing();
    void updateClients();
    // Reads the state of the clients in m_changedStates.
    void readChangedStates();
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
    QSet<quint32> m_changedStates;     // clients whose state is to be read again
    QSet<quint32> m_fullScreenClients; // clients whose state says full screen and not hidden
    std::function<void(int)> m_roundTripObserver;
    bool m_compositing = false;
    bool m_fullScreen = false;
    QSocketNotifier *m_notifier = nullptr;
};
