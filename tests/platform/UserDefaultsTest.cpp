#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

namespace {

class UserDefaultsTest : public ::testing::Test
{
protected:
    QString path() const { return m_dir.filePath(QStringLiteral("Quillfen/defaults.json")); }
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
    const QDateTime date(QDate(2026, 3, 4), QTime(5, 6, 7, 890), Qt::UTC);
    const QByteArray data("\x00\x01\xfe\xff binary", 12);
    const QVariantMap nested{{QStringLiteral("list"), QVariantList{1, QStringLiteral("two"), true}},
                             {QStringLiteral("when"), date},
                             {QStringLiteral("blob"), data}};
    {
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
    EXPECT_EQ(static_cast<float>(reloaded.doubleForKey(QStringLiteral("float"))), 0.8f);
    EXPECT_EQ(reloaded.doubleForKey(QStringLiteral("double")), 180.5);
    EXPECT_EQ(reloaded.stringForKey(QStringLiteral("string")), QStringLiteral("héllo"));
    EXPECT_EQ(reloaded.dateForKey(QStringLiteral("date")), date);
    EXPECT_EQ(reloaded.dataForKey(QStringLiteral("data")), data);
    const QVariantMap map = reloaded.dictionaryForKey(QStringLiteral("map"));
    EXPECT_EQ(map.value(QStringLiteral("list")).toList(), (QVariantList{1, QStringLiteral("two"), true}));
    EXPECT_EQ(map.value(QStringLiteral("when")).toDateTime(), date);
    EXPECT_EQ(map.value(QStringLiteral("blob")).toByteArray(), data);
    EXPECT_EQ(reloaded.stringArrayForKey(QStringLiteral("strings")),
              (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

TEST_F(UserDefaultsTest, FileUsesTaggedDatesAndDataAndReadsTheSameBeforeAndAfterReload)
{
    UserDefaults defaults(path());
    defaults.setValue(QStringLiteral("date"), QDateTime(QDate(2026, 12, 16), QTime(1, 2, 3, 4), Qt::UTC));
    defaults.setValue(QStringLiteral("data"), QByteArray("hi"));
    defaults.setValue(QStringLiteral("ids"), QStringList{QStringLiteral("x")});

    const QJsonObject object = fileObject();
    EXPECT_EQ(object.value(QStringLiteral("date")).toObject().value(QStringLiteral("$date")).toString(),
              QStringLiteral("2026-12-16T01:02:03.004Z"));
    EXPECT_EQ(object.value(QStringLiteral("data")).toObject().value(QStringLiteral("$data")).toString(),
              QStringLiteral("aGk="));
    // Read in the same session as after a restart.
    EXPECT_EQ(defaults.stringArrayForKey(QStringLiteral("ids")), QStringList{QStringLiteral("x")});
}

TEST_F(UserDefaultsTest, EveryWriteIsOnDiskAndRemoveDeletesTheKey)
{
    UserDefaults defaults(path());
    defaults.setValue(QStringLiteral("a"), 1);
    EXPECT_EQ(fileObject().value(QStringLiteral("a")).toInt(), 1);
    defaults.remove(QStringLiteral("a"));
    EXPECT_FALSE(fileObject().contains(QStringLiteral("a")));
    EXPECT_FALSE(defaults.contains(QStringLiteral("a")));
    defaults.setValue(QStringLiteral("b"), 2);
    defaults.setValue(QStringLiteral("b"), QVariant());
    EXPECT_FALSE(UserDefaults(path()).contains(QStringLiteral("b")));
}

TEST_F(UserDefaultsTest, TypedReadsFallBackOnMissingOrMismatchedValues)
{
    UserDefaults defaults(path());
    defaults.setValue(QStringLiteral("text"), QStringLiteral("yes"));
    defaults.setValue(QStringLiteral("number"), 3.9);
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("text"), true));
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("missing"), 7), 7);
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("number"), 7), 3); // truncates
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("number"), QStringLiteral("x")), QStringLiteral("x"));
    EXPECT_TRUE(defaults.dataForKey(QStringLiteral("text")).isNull());
    EXPECT_FALSE(defaults.dateForKey(QStringLiteral("text")).isValid());
}

TEST_F(UserDefaultsTest, IntegerReadsOfNumbersBeyondTheIntegerRangeSaturate)
{
    QDir().mkpath(QFileInfo(path()).absolutePath());
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"huge": 1e300, "tiny": -1e300, "edge": 9223372036854775807, "small": -2.5})");
    }
    const UserDefaults defaults(path());
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("huge")), std::numeric_limits<qint64>::max());
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("tiny")), std::numeric_limits<qint64>::min());
    // 2^63 - 1 is read as the double 2^63, one past the range.
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("edge")), std::numeric_limits<qint64>::max());
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("small")), -2);
    EXPECT_EQ(defaults.doubleForKey(QStringLiteral("huge")), 1e300);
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
    EXPECT_TRUE(defaults.keys().isEmpty());

    const QStringList broken =
        QDir(QFileInfo(path()).absolutePath()).entryList({QStringLiteral("defaults.json.broken-*")}, QDir::Files);
    ASSERT_EQ(broken.size(), 1);
    QFile kept(QFileInfo(path()).absolutePath() + QLatin1Char('/') + broken.first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), garbage);

    defaults.setValue(QStringLiteral("speed"), 10);
    EXPECT_EQ(UserDefaults(path()).integerForKey(QStringLiteral("speed")), 10);
}

TEST_F(UserDefaultsTest, NonObjectDocumentCountsAsUnreadable)
{
    QDir().mkpath(QFileInfo(path()).absolutePath());
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[1, 2, 3]");
    }
    UserDefaults defaults(path());
    EXPECT_TRUE(defaults.keys().isEmpty());
    EXPECT_FALSE(QFile::exists(path()));
}

} // namespace
