/*
 * Keeps the preferences in a map in memory and mirrors them to a JSON file. Reads take m_mutex; a
 * change raises m_generation and schedules a flush, which a single-shot timer on the application's
 * thread passes to the thread pool, so a burst of changes costs one write. The write copies the
 * map under m_mutex and does its file work under m_writeMutex alone, so readers do not wait for
 * the disk; where both are held, m_writeMutex is taken first. Changes still pending are written
 * when the application quits and on destruction.
 */
#include "UserDefaults.h"

#include "Logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <cmath>

namespace {
const QString DateTag = QStringLiteral("$date");
const QString DataTag = QStringLiteral("$data");
} // namespace

UserDefaults::UserDefaults(const QString &filePath, int flushDelayMs)
    : m_filePath(filePath), m_flushDelayMs(flushDelayMs)
{
    load();
    QCoreApplication *app = QCoreApplication::instance();
    // Without an application there is no timer, and scheduleFlush then writes at every change.
    if (!app) {
        return;
    }
    auto *timer = new QTimer;
    timer->setSingleShot(true);
    timer->setInterval(m_flushDelayMs);
    // A parent must live in the same thread as its child, so a timer made on another thread is
    // moved across and stays without a parent.
    if (timer->thread() == app->thread()) {
        timer->setParent(app); // gone with the application; the store may outlive it
    } else {
        timer->moveToThread(app->thread());
    }
    // With the timer as context the handler runs in the timer's thread and the connection ends
    // with the timer.
    QObject::connect(timer, &QTimer::timeout, timer, [this] { flushInBackground(); });
    // Quit, whether from the menu or a signal, ends the event loop: write what is pending while
    // everything is still alive.
    QObject::connect(app, &QCoreApplication::aboutToQuit, timer, [this, timer] {
        // Stopped first, as the write that follows covers what the timer was waiting to save.
        timer->stop();
        synchronize();
    });
    m_timer = timer;
}

UserDefaults::~UserDefaults()
{
    // The order matters: first the timer, which would start new flushes, then the wait for flushes
    // already running on this object, then a last write of whatever they did not cover.
    if (QTimer *timer = m_timer) {
        if (timer->thread() == QThread::currentThread()) {
            delete timer;
        } else {
            QObject::disconnect(timer, nullptr, nullptr, nullptr);
            timer->deleteLater();
        }
    }
    {
        QMutexLocker lock(&m_mutex);
        // A loop, because each finished write wakes the waiter while others may still be running.
        while (m_backgroundWrites > 0) {
            m_backgroundDone.wait(&m_mutex);
        }
    }
    synchronize();
}

UserDefaults &UserDefaults::standard()
{
    // The first call settles the path, which Qt derives from the application's name, and whether
    // there is a timer; it belongs after the application object is set up.
    static UserDefaults defaults(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
                                 QStringLiteral("/defaults.json"));
    return defaults;
}

void UserDefaults::load()
{
    QFile file(m_filePath);
    // No file is the normal first start: the store is empty and may be written.
    if (!file.exists()) {
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        // Unreadable now (permissions, a passing I/O error) is not empty: the user's settings may
        // still be in there, so they must not be replaced by defaults on the next write.
        qCWarning(lcDefaults) << "Cannot read the preferences file" << m_filePath << file.errorString();
        keepAside("cannot be opened");
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();

    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error == QJsonParseError::NoError && document.isObject()) {
        const QJsonObject object = document.object();
        // Filled without the lock, as this runs in the constructor, and without raising
        // m_generation, so loaded values do not count as a change to be saved.
        for (auto it = object.begin(); it != object.end(); ++it) {
            m_values.insert(it.key(), fromJson(it.value()));
        }
        return;
    }
    qCWarning(lcDefaults) << "The preferences file could not be parsed:"
                          << (error.error == QJsonParseError::NoError ? QStringLiteral("not a JSON object")
                                                                      : error.errorString());
    keepAside("cannot be parsed");
}

bool UserDefaults::keepAside(const char *reason)
{
    // Keep the damaged file for the user instead of overwriting it with defaults on the next write.
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    // The milliseconds in the stamp keep names apart; QFile::rename does not replace an existing
    // file, so an earlier kept copy cannot be lost.
    const QString brokenPath = m_filePath + QStringLiteral(".broken-") + stamp;
    if (QFile::rename(m_filePath, brokenPath)) {
        qCWarning(lcDefaults).noquote() << "The preferences file" << reason << "; it was kept as" << brokenPath
                                        << "and the defaults are used";
        return true;
    }
    qCWarning(lcDefaults).noquote() << "The preferences file" << reason
                                    << "and could not be moved aside; the defaults are used and changes are not "
                                       "saved until it is repaired or removed";
    // From here on write() gives up at once and returns false, while values can still be read and
    // changed in memory.
    m_writable = false;
    return false;
}

// Call with m_mutex held. write() compares this count with the one it last saved to tell whether
// there is anything to do.
void UserDefaults::changedLocked()
{
    ++m_generation;
}

// Call without m_mutex: it is locked below and again in write(), and a QMutex locked twice by one
// thread deadlocks.
void UserDefaults::scheduleFlush()
{
    QTimer *timer = m_timer;
    if (!timer) {
        // No event loop to wait on (no application, or it has ended): write at once.
        synchronize();
        return;
    }
    {
        QMutexLocker lock(&m_mutex);
        // The first change starts the delay and later ones join it without restarting it, so
        // steady changes cannot put the write off forever.
        if (m_flushScheduled) {
            return;
        }
        m_flushScheduled = true;
    }
    // A timer can be started only from its own thread; others queue the call to it.
    if (timer->thread() == QThread::currentThread()) {
        timer->start();
    } else {
        QMetaObject::invokeMethod(timer, qOverload<>(&QTimer::start), Qt::QueuedConnection);
    }
}

void UserDefaults::flushInBackground()
{
    {
        QMutexLocker lock(&m_mutex);
        // Cleared before the write copies the map, so a change arriving in the meantime schedules
        // a flush of its own and is not left unsaved.
        m_flushScheduled = false;
        // Counted before the task is queued, so the destructor also waits for a task that has not
        // begun.
        ++m_backgroundWrites;
    }
    // The write ends in an fsync, which may take long on a busy disk: not on the user interface's thread.
    QThreadPool::globalInstance()->start([this] {
        write();
        // Waking under the lock keeps the destructor from leaving its wait, and destroying the
        // condition, while it is still in use here.
        QMutexLocker lock(&m_mutex);
        --m_backgroundWrites;
        m_backgroundDone.wakeAll();
    });
}

bool UserDefaults::contains(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_values.contains(key);
}

QVariant UserDefaults::value(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    // A missing key gives an invalid QVariant, which the typed getters turn into their fallback or
    // an empty result.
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
    {
        QMutexLocker lock(&m_mutex);
        m_values.insert(key, normalized);
        changedLocked();
    }
    scheduleFlush();
}

void UserDefaults::remove(const QString &key)
{
    {
        QMutexLocker lock(&m_mutex);
        // Removing an absent key is no change, so nothing is written for it.
        if (m_values.remove(key) == 0) {
            return;
        }
        changedLocked();
    }
    scheduleFlush();
}

// Reads, changes and stores in one locked step, so no other thread's change can fall in between.
// `change` runs with m_mutex held: it must be short and must not call back into this store, which
// would deadlock. An invalid result removes the key.
void UserDefaults::update(const QString &key, const std::function<QVariant(const QVariant &)> &change)
{
    {
        QMutexLocker lock(&m_mutex);
        const QVariant changed = change(m_values.value(key));
        if (changed.isValid()) {
            m_values.insert(key, fromJson(toJson(changed)));
        } else if (m_values.remove(key) == 0) {
            return;
        }
        changedLocked();
    }
    scheduleFlush();
}

QStringList UserDefaults::keys() const
{
    QMutexLocker lock(&m_mutex);
    return m_values.keys();
}

bool UserDefaults::boolForKey(const QString &key, bool fallback) const
{
    // Text gives the fallback, where QVariant's own conversion would take a string such as "no"
    // for true.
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
    return integerValue(value(key)).value_or(fallback);
}

std::optional<qint64> UserDefaults::integerValue(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
        return v.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float: {
        // Truncates like a C cast: 3.9 reads as 3.
        const double d = v.toDouble();
        constexpr double limit = 9223372036854775808.0; // 2^63
        // The upper bound is exclusive because 2^63 itself does not fit, while -2^63 does. Written
        // as a negation so that NaN, for which every comparison is false, is refused too.
        if (!(d >= -limit && d < limit)) {
            return std::nullopt;
        }
        return static_cast<qint64>(d);
    }
    default:
        return std::nullopt;
    }
}

double UserDefaults::doubleForKey(const QString &key, double fallback) const
{
    const QVariant v = value(key);
    // Integers must be accepted: a stored 2.0 is kept as the integer 2 and is still expected to
    // read as 2.0.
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
    // A QStringList arrives here too, since storing has already turned it into a QVariantList.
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
        // Other elements are dropped, not converted, so the result may be shorter than the stored
        // list and its positions may differ.
        if (element.typeId() == QMetaType::QString) {
            result.append(element.toString());
        }
    }
    return result;
}

// Writes on the calling thread and returns true as well when there was nothing to save.
bool UserDefaults::synchronize()
{
    return write();
}

bool UserDefaults::write()
{
    // One writer at a time, from snapshot to commit, so an older snapshot cannot replace a newer
    // file.
    const QMutexLocker writeLock(&m_writeMutex);
    QVariantMap values;
    quint64 generation = 0;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_writable) {
            return false;
        }
        if (m_generation == m_writtenGeneration) {
            return true;
        }
        // Qt's maps share their data until one is changed, so the copy is cheap and the lock is
        // held only briefly.
        values = m_values;
        generation = m_generation;
    }
    QJsonObject object;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        object.insert(it.key(), toJson(it.value()));
    }
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    // Writes to a temporary file that takes the real name at commit; a crash before that leaves
    // the old preferences whole.
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcDefaults) << "Cannot write the preferences file" << m_filePath << file.errorString();
        return false;
    }
    file.write(QJsonDocument(object).toJson(QJsonDocument::Indented));
    // Also fails if the write above did, which is why that result is not tested. The saved
    // generation then stays behind and the next write tries again.
    if (!file.commit()) {
        qCWarning(lcDefaults) << "Cannot write the preferences file" << m_filePath << file.errorString();
        return false;
    }
    // The snapshot's number, not the current one: if 7 was copied and a change made it 8
    // meanwhile, 7 is recorded and the next write sees the difference.
    m_writtenGeneration = generation;
    return true;
}

QJsonValue UserDefaults::toJson(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QDateTime:
        // JSON has neither dates nor bytes, so each becomes an object with one tagged member; the
        // bytes of "abc" become {"$data": "YWJj"}.
        return QJsonObject{{DateTag, value.toDateTime().toUTC().toString(Qt::ISODateWithMs)}};
    case QMetaType::QByteArray:
        return QJsonObject{{DataTag, QString::fromLatin1(value.toByteArray().toBase64())}};
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QJsonArray array;
        const QVariantList list = value.toList();
        for (const QVariant &element : list) {
            // Converted element by element, so that dates and bytes nested in lists are tagged as
            // well.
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
        // Only a lone tag with a string value counts. A stored dictionary of exactly that shape
        // reads back as a date or bytes, so both tag names are reserved.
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
        // The range is checked first: converting a double outside qint64 is undefined.
        const double d = value.toDouble();
        // The limit lies just below 2^53, up to which a double holds every whole number exactly:
        // 3.0 becomes the integer 3, while 3.5 and larger whole numbers stay doubles.
        if (std::abs(d) < 9.0e15 && d == std::trunc(d)) {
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
