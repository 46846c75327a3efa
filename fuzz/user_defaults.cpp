// A defaults.json as found on disk, possibly damaged or edited by hand: loaded, read through every
// typed accessor, written back and loaded again. Besides crashes it checks that the written file
// gives back exactly the values that were read, so no setting changes or disappears on a restart.

#include "FuzzSupport.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdint>

namespace {

QTemporaryDir *folder = nullptr;

void readEverything(const UserDefaults &defaults)
{
    for (const QString &key : defaults.keys()) {
        defaults.boolForKey(key);
        defaults.integerForKey(key);
        defaults.doubleForKey(key);
        defaults.stringForKey(key);
        defaults.dataForKey(key);
        defaults.dateForKey(key);
        defaults.arrayForKey(key);
        defaults.dictionaryForKey(key);
        defaults.stringArrayForKey(key);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::ensureApplication();
    // Every input is written and saved twice; in memory that costs no disk flushes. Removed at exit.
    static QTemporaryDir dir(QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                                 ? QStringLiteral("/dev/shm/quillfen-fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/quillfen-fuzz-XXXXXX"));
    folder = &dir;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 64 * 1024) {
        return 0;
    }
    // A fresh folder each time: a damaged file is moved aside next to it.
    QDir dir(folder->path());
    dir.removeRecursively();
    dir.mkpath(QStringLiteral("."));
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    }

    UserDefaults defaults(path);
    readEverything(defaults);
    QVariantMap before;
    for (const QString &key : defaults.keys()) {
        before.insert(key, defaults.value(key));
    }
    FUZZ_CHECK(defaults.synchronize());

    const UserDefaults reloaded(path);
    QVariantMap after;
    for (const QString &key : reloaded.keys()) {
        after.insert(key, reloaded.value(key));
    }
    FUZZ_CHECK(after == before);
    return 0;
}
