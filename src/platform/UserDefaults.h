#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QVariant>

// The user's preferences: one JSON document (`defaults.json` in the config folder), read once and
// rewritten atomically after every change so a crash never loses or half-writes a setting.
// Values are strings, numbers, booleans, arrays (QVariantList), maps (QVariantMap), dates
// (QDateTime) and binary data (QByteArray); dates and data are tagged in the file so they come back
// with their type. Safe to use from any thread.
class UserDefaults
{
public:
    // Opens (or starts) the store at `filePath`. A file that cannot be parsed is kept beside it as
    // `<name>.broken-<time>` and the store starts empty.
    explicit UserDefaults(const QString &filePath);

    // The process's store in $XDG_CONFIG_HOME/Quillfen/defaults.json.
    static UserDefaults &standard();

    QString filePath() const { return m_filePath; }

    bool contains(const QString &key) const;
    QVariant value(const QString &key) const;                 // invalid when absent
    void setValue(const QString &key, const QVariant &value); // an invalid value removes the key
    void remove(const QString &key);
    QStringList keys() const;

    // Typed reads: the fallback when the key is absent or holds another type.
    bool boolForKey(const QString &key, bool fallback = false) const;
    qint64 integerForKey(const QString &key, qint64 fallback = 0) const;
    double doubleForKey(const QString &key, double fallback = 0.0) const;
    QString stringForKey(const QString &key, const QString &fallback = {}) const;
    QByteArray dataForKey(const QString &key) const; // null when absent or not data
    QDateTime dateForKey(const QString &key) const;  // invalid when absent or not a date
    QVariantList arrayForKey(const QString &key) const;
    QVariantMap dictionaryForKey(const QString &key) const;
    QStringList stringArrayForKey(const QString &key) const; // non-string elements are skipped

    // Writes the document now. Every change already does this; false when the file could not be
    // written (the values stay in memory and the next change tries again).
    bool synchronize();

    // JSON conversion of one value, shared with tests and tools that read the file.
    static QJsonValue toJson(const QVariant &value);
    static QVariant fromJson(const QJsonValue &value);

private:
    void load();
    bool writeLocked();

    QString m_filePath;
    mutable QMutex m_mutex;
    QVariantMap m_values;
};
