#pragma once

#include "GlobalShortcuts.h"

#include <QDBusConnection>
#include <QString>

class QDBusMessage;

// Global shortcuts through the desktop portal's GlobalShortcuts interface: a session of the
// portal's holds the shortcuts, the portal (often after asking the user) binds them to the keys it
// chooses, the preferred ones where it can, and tells of each activation. A session binds once, so
// new key sequences go to a new session. Without the interface (an older portal, or none) the
// shortcuts are unavailable. Main thread.
class PortalGlobalShortcuts : public GlobalShortcuts
{
    Q_OBJECT
public:
    explicit PortalGlobalShortcuts(const QDBusConnection &bus, QObject *parent = nullptr);
    ~PortalGlobalShortcuts() override;

    const char *name() const override { return "desktop portal"; }
    void setShortcuts(const QList<Shortcut> &shortcuts) override;
    bool isAvailable() const override { return m_available; }
    // Whether the portal has answered whether it offers the interface.
    bool isKnown() const { return m_known; }

    // A key sequence's first chord in the form the portal takes ("CTRL+ALT+r"); empty when it has none.
    static QString triggerForSequence(const QKeySequence &sequence);

private Q_SLOTS:
    void requestAnswered(const QDBusMessage &message);
    void shortcutActivated(const QDBusMessage &message);

private:
    void askVersion();
    void startSession();
    void closeSession();
    void bind();
    // Calls `method` with the options' handle_token set; the answer comes to requestAnswered().
    void request(const QString &method, QList<QVariant> arguments, QVariantMap options, int argumentOfOptions);
    QString nextToken();
    QString requestPath(const QString &token) const;
    void failAll(Status status);

    QDBusConnection m_bus;
    bool m_known = false;
    bool m_available = false;
    QList<Shortcut> m_shortcuts;
    QString m_session;        // the session's object path once created
    QString m_pendingRequest; // the request whose answer is awaited
    enum class Waiting
    {
        Nothing,
        Session,
        Binding
    } m_waiting = Waiting::Nothing;
    bool m_rebind = false; // the shortcuts changed while a request was under way
    quint64 m_tokens = 0;
};
