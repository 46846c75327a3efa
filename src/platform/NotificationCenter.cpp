#include "NotificationCenter.h"

#include <QThread>

#include <algorithm>

NotificationCenter &NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

NotificationCenter::~NotificationCenter()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_destructionWatches)) {
        QObject::disconnect(connection);
    }
}

void NotificationCenter::addObserver(QObject *observer, const QString &name, Callback callback, QObject *object)
{
    Q_ASSERT(observer != nullptr);
    QMutexLocker lock(&m_mutex);
    m_entries.push_back(Entry{observer, name, object, object != nullptr, std::move(callback), m_nextId++});
    if (!m_destructionWatches.contains(observer)) {
        // Direct: `destroyed` is emitted on the dying object's thread while it still exists.
        m_destructionWatches.insert(observer, QObject::connect(observer, &QObject::destroyed,
                                                               [this](QObject *dying) { removeObserver(dying); }));
    }
}

void NotificationCenter::removeObserver(QObject *observer)
{
    QMutexLocker lock(&m_mutex);
    std::erase_if(m_entries, [observer](const Entry &e) { return e.observer.isNull() || e.observer == observer; });
    const auto watch = m_destructionWatches.find(observer);
    if (watch != m_destructionWatches.end()) {
        QObject::disconnect(watch.value());
        m_destructionWatches.erase(watch);
    }
}

void NotificationCenter::removeObserver(QObject *observer, const QString &name)
{
    QMutexLocker lock(&m_mutex);
    std::erase_if(m_entries,
                  [&](const Entry &e) { return e.observer.isNull() || (e.observer == observer && e.name == name); });
}

void NotificationCenter::post(const QString &name, QObject *object, const QVariantMap &userInfo)
{
    struct Delivery
    {
        QPointer<QObject> observer;
        Callback callback;
        quint64 id;
    };
    std::vector<Delivery> deliveries;
    {
        QMutexLocker lock(&m_mutex);
        for (const Entry &entry : m_entries) {
            if (entry.name != name || entry.observer.isNull()) {
                continue;
            }
            if (entry.filtersObject && entry.object != object) {
                continue;
            }
            deliveries.push_back({entry.observer, entry.callback, entry.id});
        }
    }

    const Notification notification{name, object, userInfo};
    for (const Delivery &delivery : deliveries) {
        QObject *observer = delivery.observer.data();
        if (observer == nullptr) {
            continue;
        }
        if (observer->thread() == QThread::currentThread()) {
            delivery.callback(notification);
            continue;
        }
        // Checked again on arrival: the observer may have unsubscribed in between.
        const quint64 id = delivery.id;
        QMetaObject::invokeMethod(
            observer,
            [this, id, callback = delivery.callback, notification] {
                bool stillObserving = false;
                {
                    QMutexLocker lock(&m_mutex);
                    stillObserving =
                        std::any_of(m_entries.begin(), m_entries.end(), [id](const Entry &e) { return e.id == id; });
                }
                if (stillObserving) {
                    callback(notification);
                }
            },
            Qt::QueuedConnection);
    }
}
