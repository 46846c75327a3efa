#include "UserDefaults.h"

#include "Logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

#include <cmath>
#include <limits>

namespace {
const QString DateTag = QStringLiteral("$date");
const QString DataTag = QStringLiteral("$data");

// Truncates like a C cast (3.9 reads as 3) but saturates where the cast would be undefined: a
// hand-edited 1e300 reads as the largest integer, not as whatever the processor makes of it.
qint64 truncatedInteger(double d)
{
    if (std::isnan(d)) {
        return 0;
    }
    if (d >= 0x1p63) {
        return std::numeric_limits<qint64>::max();
    }
    if (d < -0x1p63) {
        return std::numeric_limits<qint64>::min();
    }
    return static_cast<qint64>(d);
}
} // namespace

UserDefaults::UserDefaults(const QString &filePath) : m_filePath(filePath)
{
    load();
}

UserDefaults &UserDefaults::standard()
{
    static UserDefaults defaults(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
                                 QStringLiteral("/defaults.json"));
    return defaults;
}

void UserDefaults::load()
{
    QFile file(m_filePath);
    if (!file.exists()) {
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcDefaults) << "Cannot read the preferences file" << m_filePath << file.errorString();
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();

    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error == QJsonParseError::NoError && document.isObject()) {
        const QJsonObject object = document.object();
        for (auto it = object.begin(); it != object.end(); ++it) {
            m_values.insert(it.key(), fromJson(it.value()));
        }
        return;
    }

    // Keep the unreadable file for the user instead of overwriting it with defaults on the next write.
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    const QString brokenPath = m_filePath + QStringLiteral(".broken-") + stamp;
    if (QFile::rename(m_filePath, brokenPath)) {
        qCWarning(lcDefaults) << "The preferences file could not be read (" << error.errorString()
                              << "); it was kept as" << brokenPath << "and the defaults are used";
    } else {
        qCWarning(lcDefaults) << "The preferences file could not be read (" << error.errorString()
                              << ") nor moved aside; the defaults are used";
    }
}

bool UserDefaults::contains(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_values.contains(key);
}

QVariant UserDefaults::value(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_values.value(key);
}

void UserDefaults::setValue(const QString &key, const QVariant &value)
{
    if (!value.isValid()) {
        remove(key);
        return;
    }
    // Kept in the form it has after a reload, so a value reads the same before and after a restart.
    const QVariant normalized = fromJson(toJson(value));
    QMutexLocker lock(&m_mutex);
    m_values.insert(key, normalized);
    writeLocked();
}

void UserDefaults::remove(const QString &key)
{
    QMutexLocker lock(&m_mutex);
    if (m_values.remove(key) > 0) {
        writeLocked();
    }
}

QStringList UserDefaults::keys() const
{
    QMutexLocker lock(&m_mutex);
    return m_values.keys();
}

bool UserDefaults::boolForKey(const QString &key, bool fallback) const
{
    const QVariant v = value(key);
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong:
        return v.toBool();
    default:
        return fallback;
    }
}

qint64 UserDefaults::integerForKey(const QString &key, qint64 fallback) const
{
    const QVariant v = value(key);
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::LongLong:
        return v.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float:
        return truncatedInteger(v.toDouble());
    default:
        return fallback;
    }
}

double UserDefaults::doubleForKey(const QString &key, double fallback) const
{
    const QVariant v = value(key);
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return v.toDouble();
    default:
        return fallback;
    }
}

QString UserDefaults::stringForKey(const QString &key, const QString &fallback) const
{
    const QVariant v = value(key);
    return v.typeId() == QMetaType::QString ? v.toString() : fallback;
}

QByteArray UserDefaults::dataForKey(const QString &key) const
{
    const QVariant v = value(key);
    return v.typeId() == QMetaType::QByteArray ? v.toByteArray() : QByteArray();
}

QDateTime UserDefaults::dateForKey(const QString &key) const
{
    const QVariant v = value(key);
    return v.typeId() == QMetaType::QDateTime ? v.toDateTime() : QDateTime();
}

QVariantList UserDefaults::arrayForKey(const QString &key) const
{
    const QVariant v = value(key);
    return v.typeId() == QMetaType::QVariantList ? v.toList() : QVariantList();
}

QVariantMap UserDefaults::dictionaryForKey(const QString &key) const
{
    const QVariant v = value(key);
    return v.typeId() == QMetaType::QVariantMap ? v.toMap() : QVariantMap();
}

QStringList UserDefaults::stringArrayForKey(const QString &key) const
{
    QStringList result;
    const QVariantList list = arrayForKey(key);
    for (const QVariant &element : list) {
        if (element.typeId() == QMetaType::QString) {
            result.append(element.toString());
        }
    }
    return result;
}

bool UserDefaults::synchronize()
{
    QMutexLocker lock(&m_mutex);
    return writeLocked();
}

bool UserDefaults::writeLocked()
{
    QJsonObject object;
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) {
        object.insert(it.key(), toJson(it.value()));
    }
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcDefaults) << "Cannot write the preferences file" << m_filePath << file.errorString();
        return false;
    }
    file.write(QJsonDocument(object).toJson(QJsonDocument::Indented));
    if (!file.commit()) {
        qCWarning(lcDefaults) << "Cannot write the preferences file" << m_filePath << file.errorString();
        return false;
    }
    return true;
}

QJsonValue UserDefaults::toJson(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QDateTime:
        return QJsonObject{{DateTag, value.toDateTime().toUTC().toString(Qt::ISODateWithMs)}};
    case QMetaType::QByteArray:
        return QJsonObject{{DataTag, QString::fromLatin1(value.toByteArray().toBase64())}};
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QJsonArray array;
        const QVariantList list = value.toList();
        for (const QVariant &element : list) {
            array.append(toJson(element));
        }
        return array;
    }
    case QMetaType::QVariantMap: {
        QJsonObject object;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            object.insert(it.key(), toJson(it.value()));
        }
        return object;
    }
    case QMetaType::Float:
        // Widen through the float itself so 0.1f is written as 0.10000000149..., which reads back
        // as exactly the same float.
        return static_cast<double>(value.toFloat());
    default:
        return QJsonValue::fromVariant(value);
    }
}

QVariant UserDefaults::fromJson(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        if (object.size() == 1 && object.value(DateTag).isString()) {
            return QDateTime::fromString(object.value(DateTag).toString(), Qt::ISODateWithMs);
        }
        if (object.size() == 1 && object.value(DataTag).isString()) {
            return QByteArray::fromBase64(object.value(DataTag).toString().toLatin1());
        }
        QVariantMap map;
        for (auto it = object.begin(); it != object.end(); ++it) {
            map.insert(it.key(), fromJson(it.value()));
        }
        return map;
    }
    case QJsonValue::Array: {
        QVariantList list;
        const QJsonArray array = value.toArray();
        for (const QJsonValue &element : array) {
            list.append(fromJson(element));
        }
        return list;
    }
    case QJsonValue::Double: {
        // Whole numbers come back as integers so integer settings keep their type.
        const double d = value.toDouble();
        if (std::abs(d) < 9.0e15 && d == static_cast<double>(static_cast<qint64>(d))) {
            return static_cast<qint64>(d);
        }
        return d;
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return {};
    default:
        return value.toVariant();
    }
}
