/*
 * Tests a settings store that keeps typed values in one JSON file. Changes first live in memory
 * and reach the disk on synchronize, after a short delay, when the store is destroyed or when the
 * application quits. A restart is played by opening another store on the same path once the first
 * has written. Several tests go around the store and read or prepare the file themselves, to pin
 * down its format and what happens to content that cannot be used.
 */
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <sys/fsuid.h>
#include <unistd.h>

#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace {

// GoogleTest builds a new fixture object for each test, so every test starts with an empty
// temporary folder, which QTemporaryDir deletes afterwards.
class UserDefaultsTest : public ::testing::Test
{
protected:
    // The Quillfen folder does not exist at first. Tests that only use the store leave its
    // creation to the store; tests that write the file themselves have to call mkpath before.
    QString path() const { return m_dir.filePath(QStringLiteral("Quillfen/defaults.json")); }
    // A file that cannot be opened is recorded as a failure, yet the method goes on and returns an
    // empty object. ASSERT_TRUE is no choice here, as it needs a function returning void. Text
    // that is not a JSON object also comes back as an empty object.
    QJsonObject fileObject() const
    {
        QFile file(path());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    QTemporaryDir m_dir;
};

TEST_F(UserDefaultsTest, EveryKindOfValueSurvivesARestart)
{
    // The 890 milliseconds show whether a date loses its fraction on the way through the file.
    const QDateTime date(QDate(2026, 3, 4), QTime(5, 6, 7, 890), Qt::UTC);
    // The length must be given, because the data starts with a zero byte and would otherwise end
    // there. The 12 bytes are the 4 escaped ones, the 7 of " binary" and the literal's closing
    // zero. The bytes FE and FF never occur in UTF-8, so a JSON string could not carry them as
    // they are.
    const QByteArray data("\x00\x01\xfe\xff binary", 12);
    // A date and raw bytes inside a map show that the conversion also reaches nested values.
    const QVariantMap nested{{QStringLiteral("list"), QVariantList{1, QStringLiteral("two"), true}},
                             {QStringLiteral("when"), date},
                             {QStringLiteral("blob"), data}};
    {
        // No synchronize here: the end of this scope destroys the store, and that alone has to
        // write the file.
        UserDefaults defaults(path());
        defaults.setValue(QStringLiteral("bool"), true);
        defaults.setValue(QStringLiteral("int"), 42);
        defaults.setValue(QStringLiteral("float"), 0.8f);
        defaults.setValue(QStringLiteral("double"), 180.5);
        defaults.setValue(QStringLiteral("string"), QStringLiteral("héllo"));
        defaults.setValue(QStringLiteral("date"), date);
        defaults.setValue(QStringLiteral("data"), data);
        defaults.setValue(QStringLiteral("map"), nested);
        defaults.setValue(QStringLiteral("strings"), QStringList{QStringLiteral("a"), QStringLiteral("b")});
    }
    UserDefaults reloaded(path());
    EXPECT_TRUE(reloaded.boolForKey(QStringLiteral("bool")));
    EXPECT_EQ(reloaded.integerForKey(QStringLiteral("int")), 42);
    // JSON numbers come back as double, and 0.8f widened to double is about 0.80000001 rather than
    // 0.8. Casting back to float gives the stored value exactly.
    EXPECT_EQ(static_cast<float>(reloaded.doubleForKey(QStringLiteral("float"))), 0.8f);
    EXPECT_EQ(reloaded.doubleForKey(QStringLiteral("double")), 180.5);
    EXPECT_EQ(reloaded.stringForKey(QStringLiteral("string")), QStringLiteral("héllo"));
    EXPECT_EQ(reloaded.dateForKey(QStringLiteral("date")), date);
    EXPECT_EQ(reloaded.dataForKey(QStringLiteral("data")), data);
    const QVariantMap map = reloaded.dictionaryForKey(QStringLiteral("map"));
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(map.value(QStringLiteral("list")).toList(), (QVariantList{1, QStringLiteral("two"), true}));
    EXPECT_EQ(map.value(QStringLiteral("when")).toDateTime(), date);
    EXPECT_EQ(map.value(QStringLiteral("blob")).toByteArray(), data);
    EXPECT_EQ(reloaded.stringArrayForKey(QStringLiteral("strings")),
              (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

TEST_F(UserDefaultsTest, FileUsesTaggedDatesAndDataAndReadsTheSameBeforeAndAfterReload)
{
    UserDefaults defaults(path());
    // One-digit parts show the zero padding: 4 milliseconds must appear as .004.
    defaults.setValue(QStringLiteral("date"), QDateTime(QDate(2026, 12, 16), QTime(1, 2, 3, 4), Qt::UTC));
    defaults.setValue(QStringLiteral("data"), QByteArray("hi"));
    defaults.setValue(QStringLiteral("ids"), QStringList{QStringLiteral("x")});
    ASSERT_TRUE(defaults.synchronize());

    const QJsonObject object = fileObject();
    // JSON has no type for dates or bytes, so each is an object with one tagged member: ISO text
    // in UTC under $date, Base64 under $data. The two bytes of "hi" become "aGk=", padding
    // included.
    EXPECT_EQ(object.value(QStringLiteral("date")).toObject().value(QStringLiteral("$date")).toString(),
              QStringLiteral("2026-12-16T01:02:03.004Z"));
    EXPECT_EQ(object.value(QStringLiteral("data")).toObject().value(QStringLiteral("$data")).toString(),
              QStringLiteral("aGk="));
    // Read in the same session as after a restart.
    EXPECT_EQ(defaults.stringArrayForKey(QStringLiteral("ids")), QStringList{QStringLiteral("x")});
}

TEST_F(UserDefaultsTest, SynchronizeWritesEveryChangeAndRemoveDeletesTheKey)
{
    UserDefaults defaults(path());
    defaults.setValue(QStringLiteral("a"), 1);
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(fileObject().value(QStringLiteral("a")).toInt(), 1);
    defaults.remove(QStringLiteral("a"));
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_FALSE(fileObject().contains(QStringLiteral("a")));
    EXPECT_FALSE(defaults.contains(QStringLiteral("a")));
    defaults.setValue(QStringLiteral("b"), 2);
    // An invalid QVariant means no value, so setting it drops the key just as remove does.
    defaults.setValue(QStringLiteral("b"), QVariant());
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_FALSE(UserDefaults(path()).contains(QStringLiteral("b")));
}

TEST_F(UserDefaultsTest, ABurstOfChangesIsWrittenOnceShortlyAfterAndNotStepByStep)
{
    UserDefaults defaults(path(), 50);
    // A slider drag: many changes in a row. None of them may wait for the disk.
    for (int step = 0; step <= 100; ++step) {
        defaults.setValue(QStringLiteral("opacity"), step / 100.0);
    }
    // The event loop has not turned since the first change, so no timer can have fired. A file
    // here would mean that setValue wrote by itself.
    EXPECT_FALSE(QFile::exists(path()));

    // Waiting for the file first matters, because fileObject records a failure whenever it cannot
    // open it. The second wait then polls for the last step, 100 / 100.0, which is exactly 1.0.
    EXPECT_TRUE(QTest::qWaitFor([this] { return QFile::exists(path()); }, 5000));
    EXPECT_TRUE(
        QTest::qWaitFor([this] { return fileObject().value(QStringLiteral("opacity")).toDouble() == 1.0; }, 5000));
}

TEST_F(UserDefaultsTest, PendingChangesAreWrittenWhenTheStoreGoesAwayAndWhenTheApplicationQuits)
{
    // A delay no test waits for: only the two events under test can write.
    constexpr int never = 3600 * 1000;
    {
        UserDefaults defaults(path(), never);
        defaults.setValue(QStringLiteral("speed"), 12);
    }
    EXPECT_EQ(fileObject().value(QStringLiteral("speed")).toInt(), 12);

    // The Quit action and SIGTERM both end the event loop through QCoreApplication::quit.
    UserDefaults defaults(path(), never);
    defaults.setValue(QStringLiteral("speed"), 13);
    // The quit has to come while exec is running, as a quit before it has no effect. A zero timer
    // fires in the loop's first round.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    // The store is still alive here and its delay is an hour, so the value can only have been
    // written because of the quit.
    EXPECT_EQ(fileObject().value(QStringLiteral("speed")).toInt(), 13);
}

TEST_F(UserDefaultsTest, UpdatesFromTwoThreadsKeepEveryEntry)
{
    UserDefaults defaults(path());
    constexpr int perThread = 200;
    // Each update reads the whole map, adds one entry and returns the map. If two updates could
    // overlap, the later result would overwrite the other thread's entry and the final count would
    // fall below 400.
    const auto addEntries = [&defaults](const QString &prefix) {
        for (int i = 0; i < perThread; ++i) {
            defaults.update(QStringLiteral("accounts"), [&](const QVariant &stored) {
                QVariantMap map = stored.toMap();
                map.insert(prefix + QString::number(i), i);
                return QVariant(map);
            });
        }
    };
    QThread *other = QThread::create(addEntries, QStringLiteral("worker-"));
    other->start();
    addEntries(QStringLiteral("main-"));
    // The thread must have ended before it is deleted, since destroying a running QThread aborts
    // the program.
    ASSERT_TRUE(other->wait(30000));
    delete other;

    EXPECT_EQ(defaults.dictionaryForKey(QStringLiteral("accounts")).size(), 2 * perThread);
    // Returning nothing removes the key.
    defaults.update(QStringLiteral("accounts"), [](const QVariant &) { return QVariant(); });
    EXPECT_FALSE(defaults.contains(QStringLiteral("accounts")));
}

TEST_F(UserDefaultsTest, TypedReadsFallBackOnMissingOrMismatchedValues)
{
    UserDefaults defaults(path());
    defaults.setValue(QStringLiteral("text"), QStringLiteral("yes"));
    defaults.setValue(QStringLiteral("number"), 3.9);
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("text"), true));
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("missing"), 7), 7);
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("number"), 7), 3); // truncates
    // A number is not turned into text: the caller gets the fallback, not "3.9".
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("number"), QStringLiteral("x")), QStringLiteral("x"));
    EXPECT_TRUE(defaults.dataForKey(QStringLiteral("text")).isNull());
    EXPECT_FALSE(defaults.dateForKey(QStringLiteral("text")).isValid());
}

TEST_F(UserDefaultsTest, NumbersOutsideTheAskedTypeGiveTheFallback)
{
    QDir().mkpath(QFileInfo(path()).absolutePath());
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The value of "edge" is 2 to the 63rd, one more than the largest qint64. A check against
        // that maximum converted to double would let it through, because the conversion rounds up
        // to the same number. The value of "fits" lies just above the lower limit of about
        // -9.223e18.
        file.write(R"({"huge": 1e300, "tiny": -1e300, "edge": 9223372036854775808, "fits": -9.2e18,
                       "whole": 4503599627370496})");
    }
    UserDefaults defaults(path());
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("huge"), 7), 7);
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("tiny"), 7), 7);
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("edge"), 7), 7);
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("fits"), 7), static_cast<qint64>(-9.2e18));
    EXPECT_EQ(defaults.doubleForKey(QStringLiteral("huge")), 1e300);
    // Large whole numbers still read back as integers.
    EXPECT_EQ(defaults.value(QStringLiteral("whole")).typeId(), QMetaType::LongLong);
    // This is 2 to the 52nd, which a double holds exactly, so no digit may change.
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("whole")), 4503599627370496LL);
}

TEST_F(UserDefaultsTest, UnreadableFileIsKeptAsideAndNotOverwritten)
{
    QDir().mkpath(QFileInfo(path()).absolutePath());
    const QByteArray garbage("{\"speed\": 12, broken");
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(garbage);
    }
    UserDefaults defaults(path());
    // The readable start of the text does not count: "speed" is not taken over from a document
    // that breaks off later.
    EXPECT_TRUE(defaults.keys().isEmpty());

    // The end of the name is left open, so the test finds the copy by its fixed beginning.
    const QStringList broken =
        QDir(QFileInfo(path()).absolutePath()).entryList({QStringLiteral("defaults.json.broken-*")}, QDir::Files);
    ASSERT_EQ(broken.size(), 1);
    QFile kept(QFileInfo(path()).absolutePath() + QLatin1Char('/') + broken.first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), garbage);

    defaults.setValue(QStringLiteral("speed"), 10);
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(UserDefaults(path()).integerForKey(QStringLiteral("speed")), 10);
}

// The file exists but cannot be opened, as for a user who lacks read permission. Root reads
// anything, so under root the store is opened with an unprivileged file-system identity.
class UnprivilegedFileAccess
{
public:
    UnprivilegedFileAccess()
    {
        // Other users are already stopped by the file's permissions and could not switch anyway.
        if (geteuid() == 0) {
            // On Linux this changes only the identity used for file access, and only for the
            // calling thread. The effective user stays root, which is what allows the destructor
            // to switch back.
            setfsuid(65534); // nobody
            m_switched = true;
        }
    }
    ~UnprivilegedFileAccess()
    {
        if (m_switched) {
            setfsuid(0);
        }
    }
    // A copy would carry m_switched along and give root access back while the first object still
    // counts on being without it.
    UnprivilegedFileAccess(const UnprivilegedFileAccess &) = delete;
    UnprivilegedFileAccess &operator=(const UnprivilegedFileAccess &) = delete;

private:
    bool m_switched = false;
};

struct ClosedFileCase
{
    const char *name;
    bool folderWritable; // whether the file can be moved aside
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the struct's
// raw bytes.
void PrintTo(const ClosedFileCase &c, std::ostream *os)
{
    *os << c.name;
}

// TEST_P needs one class that is both fixture and parameter source: the base fixture brings the
// folder and path, the interface brings GetParam.
class UserDefaultsClosedFileTest : public UserDefaultsTest, public ::testing::WithParamInterface<ClosedFileCase>
{};

TEST_P(UserDefaultsClosedFileTest, FileThatCannotBeOpenedIsNeverOverwritten)
{
    const QString folder = QFileInfo(path()).absolutePath();
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray settings(R"({"speed": 20, "opacity": 0.5})");
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(settings);
    }
    ASSERT_TRUE(QFile::setPermissions(path(), {}));
    const QFileDevice::Permissions all = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                         QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                         QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // Read and execute remain, so the folder can be entered and listed, but nothing in it can be
    // created or renamed. Renaming a file needs write permission on its folder, not on the file,
    // which is why the folder decides between the two cases.
    const QFileDevice::Permissions readOnly =
        all & ~(QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther);
    // QTemporaryDir gives access to its owner only, so the outer folder has to be opened too
    // before another identity can reach the inner one.
    for (const QString &dir : {m_dir.path(), folder}) {
        ASSERT_TRUE(QFile::setPermissions(dir, GetParam().folderWritable ? all : readOnly));
    }

    // The optional lets the store be built inside the unprivileged scope and live on after it.
    std::optional<UserDefaults> defaults;
    {
        const UnprivilegedFileAccess unprivileged;
        defaults.emplace(path());
    }
    EXPECT_TRUE(defaults->keys().isEmpty());
    defaults->setValue(QStringLiteral("speed"), 10);
    // The result is left unchecked because the two cases may differ in it. Under root this call
    // runs with full rights again, so in the LeftInPlace case the store itself must refrain from
    // overwriting the file.
    defaults->synchronize();
    // The store goes before the comparison, so a write from its destructor would be noticed as
    // well.
    defaults.reset();
    for (const QString &dir : {m_dir.path(), folder}) {
        QFile::setPermissions(dir, all);
    }

    const QStringList kept = QDir(folder).entryList({QStringLiteral("defaults.json.broken-*")}, QDir::Files);
    QString keptPath = path();
    if (GetParam().folderWritable) {
        ASSERT_EQ(kept.size(), 1);
        keptPath = folder + QLatin1Char('/') + kept.first();
        EXPECT_EQ(UserDefaults(path()).integerForKey(QStringLiteral("speed")), 10);
    } else {
        EXPECT_TRUE(kept.isEmpty());
    }
    QFile file(keptPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), settings);
}

INSTANTIATE_TEST_SUITE_P(Folders, UserDefaultsClosedFileTest,
                         ::testing::Values(ClosedFileCase{"MovedAside", true}, ClosedFileCase{"LeftInPlace", false}),
                         [](const ::testing::TestParamInfo<ClosedFileCase> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(UserDefaultsTest, NonObjectDocumentCountsAsUnreadable)
{
    QDir().mkpath(QFileInfo(path()).absolutePath());
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // This is valid JSON, but an array has no keys to read settings from.
        file.write("[1, 2, 3]");
    }
    UserDefaults defaults(path());
    EXPECT_TRUE(defaults.keys().isEmpty());
    // The file has left its place on opening, and with no value set nothing has been written there
    // since.
    EXPECT_FALSE(QFile::exists(path()));
}

} // namespace
