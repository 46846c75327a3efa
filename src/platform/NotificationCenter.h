#pragma once

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <vector>

struct Notification
{
    QString name;
    QPointer<QObject> object; // optional sender-defined object
    QVariantMap userInfo;
};

// Named in-process notifications ("kWindowLevelChanged", ...). An observer is a QObject: its
// callbacks run on its own thread (at once when posted there, queued otherwise) and are removed when
// it is destroyed. Posting is allowed from any thread.
class NotificationCenter
{
public:
    using Callback = std::function<void(const Notification &)>;

    NotificationCenter() = default;
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter &) = delete;
    NotificationCenter &operator=(const NotificationCenter &) = delete;

    static NotificationCenter &defaultCenter();

    // Calls `callback` for every notification named `name`; with `object` set, only for those
    // posted with that object.
    void addObserver(QObject *observer, const QString &name, Callback callback, QObject *object = nullptr);
    void removeObserver(QObject *observer);
    void removeObserver(QObject *observer, const QString &name);

    void post(const QString &name, QObject *object = nullptr, const QVariantMap &userInfo = {});

private:
    struct Entry
    {
        QPointer<QObject> observer;
        QString name;
        QPointer<QObject> object;
        bool filtersObject = false;
        Callback callback;
        quint64 id = 0;
    };

    QMutex m_mutex;
    std::vector<Entry> m_entries;
    QHash<QObject *, QMetaObject::Connection> m_destructionWatches;
    quint64 m_nextId = 1;
};
