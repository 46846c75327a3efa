#pragma once

#include <QHash>
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

// Key combinations that reach the program wherever the keyboard focus is: grabbed from the X
// server on X11, asked of the desktop's portal on Wayland. The program names its shortcuts, each
// with a description and a key sequence (the first chord counts); the desktop answers with whether
// each one works. Main thread.
class GlobalShortcuts : public QObject
{
    Q_OBJECT
public:
    struct Shortcut
    {
        QString id;
        QString description; // for a desktop that lists the shortcuts of its programs
        QKeySequence sequence;
        bool operator==(const Shortcut &) const = default;
    };

    enum class Status
    {
        Unset,       // no key sequence
        Pending,     // asked for, no answer yet
        Active,      // the shortcut works
        Taken,       // another program holds the combination
        Unsupported, // the combination cannot be had here (a key the keyboard lacks)
        Refused,     // the desktop or the user turned it down
        Unavailable, // the desktop lets no program have global shortcuts
    };

    using QObject::QObject;

    // What this desktop's shortcuts go through, for the log: "X11 key grabs", "desktop portal".
    virtual const char *name() const = 0;
    // Replaces every shortcut; those without a key sequence are not asked for.
    virtual void setShortcuts(const QList<Shortcut> &shortcuts) = 0;
    // False while the desktop offers no shortcuts at all (a portal without them); may change.
    virtual bool isAvailable() const = 0;
    Status status(const QString &id) const { return m_statuses.value(id, Status::Unset); }
    // The trigger the desktop shows for the shortcut, where it tells one (a portal may give it
    // another combination than the one asked for); empty otherwise.
    QString trigger(const QString &id) const { return m_triggers.value(id); }

    // The shortcuts of this session: the portal on a Wayland session (the program's windows are on
    // XWayland there, which sees keys only while one of them has the focus), X11 key grabs on the
    // display elsewhere; null when there is neither.
    static std::unique_ptr<GlobalShortcuts> forDesktop(QObject *parent = nullptr);

Q_SIGNALS:
    void activated(const QString &id);
    // A status, a trigger or the availability changed.
    void statusChanged();

protected:
    void setStatus(const QString &id, Status status, const QString &trigger = {})
    {
        m_statuses.insert(id, status);
        if (trigger.isEmpty()) {
            m_triggers.remove(id);
        } else {
            m_triggers.insert(id, trigger);
        }
    }
    void clearStatuses()
    {
        m_statuses.clear();
        m_triggers.clear();
    }

private:
    QHash<QString, Status> m_statuses;
    QHash<QString, QString> m_triggers;
};
