#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWaitCondition>

#include <functional>
#include <memory>
#include <optional>

class QTimer;

// The user's preferences: one JSON document (`defaults.json` in the config folder), read once and
// rewritten atomically (QSaveFile), so a crash never half-writes a setting.
// Changes are coalesced: the file is written shortly after the first change of a burst (a slider
// drag writes a few times, not once per step), off the thread that made it; `synchronize`, the
// application's quit and the destruction of the store write at once.
// Values are strings, numbers, booleans, arrays (QVariantList), maps (QVariantMap), dates
// (QDateTime) and binary data (QByteArray); dates and data are tagged in the file so they come back
// with their type. Safe to use from any thread.
class UserDefaults
{
public:
    static constexpr int DefaultFlushDelayMs = 500;

    // Opens (or starts) the store at `filePath`. A file that cannot be parsed, or exists but cannot
    // be opened, is kept beside it as `<name>.broken-<time>` and the store starts empty; when it
    // cannot even be moved aside, the store never writes over it.
    explicit UserDefaults(const QString &filePath, int flushDelayMs = DefaultFlushDelayMs);
    ~UserDefaults();
    UserDefaults(const UserDefaults &) = delete;
    UserDefaults &operator=(const UserDefaults &) = delete;

    // The process's store in $XDG_CONFIG_HOME/Quillfen/defaults.json.
    static UserDefaults &standard();

    QString filePath() const { return m_filePath; }

    bool contains(const QString &key) const;
    QVariant value(const QString &key) const;                 // invalid when absent
    void setValue(const QString &key, const QVariant &value); // an invalid value removes the key
    void remove(const QString &key);
    QStringList keys() const;

    // Reads the value under `key` (invalid when absent), and stores what `change` returns (an
    // invalid value removes the key), with no other change to the store in between: two threads
    // editing the same map or list each keep their edit. `change` runs under the store's lock and
    // must not call the store.
    void update(const QString &key, const std::function<QVariant(const QVariant &)> &change);

    // Typed reads: the fallback when the key is absent, holds another type, or holds a number
    // that does not fit the type asked for.
    bool boolForKey(const QString &key, bool fallback = false) const;
    qint64 integerForKey(const QString &key, qint64 fallback = 0) const;
    double doubleForKey(const QString &key, double fallback = 0.0) const;
    QString stringForKey(const QString &key, const QString &fallback = {}) const;
    QByteArray dataForKey(const QString &key) const; // null when absent or not data
    QDateTime dateForKey(const QString &key) const;  // invalid when absent or not a date
    QVariantList arrayForKey(const QString &key) const;
    QVariantMap dictionaryForKey(const QString &key) const;
    QStringList stringArrayForKey(const QString &key) const; // non-string elements are skipped

    // Writes every change not yet on disk, now, on the calling thread. False when the file could
    // not be written (the values stay in memory and a later write tries again).
    bool synchronize();

    // A stored number (or boolean) as an integer, truncated like a C cast; nothing for other
    // values and for numbers outside qint64 (converting those would be undefined).
    static std::optional<qint64> integerValue(const QVariant &value);

    // JSON conversion of one value, shared with tests and tools that read the file.
    static QJsonValue toJson(const QVariant &value);
    static QVariant fromJson(const QJsonValue &value);

private:
    void load();
    bool keepAside(const char *reason);
    void changedLocked();
    void scheduleFlush();
    void flushInBackground();
    bool write();

    QString m_filePath;
    int m_flushDelayMs;

    mutable QMutex m_mutex; // guards the members below up to m_writeMutex
    QVariantMap m_values;
    quint64 m_generation = 0; // counts changes
    bool m_flushScheduled = false;
    bool m_writable = true;     // false when an unreadable file could not be moved aside
    int m_backgroundWrites = 0; // flushes running on the thread pool
    QWaitCondition m_backgroundDone;

    QMutex m_writeMutex; // one writer at a time, each with a newer snapshot than the last
    quint64 m_writtenGeneration = 0;

    // Lives on the application's thread; null without an application (then every change is
    // written at once).
    QPointer<QTimer> m_timer;
};
