#pragma once

#include "SlackInfoCache.h"
#include "SlackRecords.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// A workspace cache whose knowledge comes from its own file, written before the first lookup as
// an earlier run of the program would have left it.
inline void writeCacheFile(const SlackInfoCache &cache, const SlackInfoCache::Snapshot &snapshot)
{
    const QString path = cache.fileFor(snapshot.teamId);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QSaveFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(snapshot.toJson()).toJson(QJsonDocument::Compact));
    ASSERT_TRUE(file.commit());
}

// Workspace T1 as the tests know it: users with each kind of name, custom emoji (one at the longest
// name there is, one just beyond it, one that is not on the web), a channel and two groups.
inline SlackInfoCache::Snapshot acmeSnapshot()
{
    SlackInfoCache::Snapshot snapshot;
    snapshot.teamId = QStringLiteral("T1");
    snapshot.updatedAt = QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);
    snapshot.users = {
        {QStringLiteral("U2"), QStringLiteral("carol"), QStringLiteral("Carol Real"), QStringLiteral("Caz"),
         QUrl(QStringLiteral("https://avatars.example/carol.png"))},
        {QStringLiteral("U3"), QStringLiteral("dave"), QStringLiteral("Dave Real"), QString(), std::nullopt},
        {QStringLiteral("U4"), QStringLiteral("erin"), std::nullopt, std::nullopt, std::nullopt},
    };
    const auto emoji = [](const QString &name) {
        return SlackCachedEmoji{name, QUrl(QStringLiteral("https://emoji.example/") + name + QStringLiteral(".png"))};
    };
    snapshot.emoji = {
        emoji(QStringLiteral("bar")),
        emoji(QStringLiteral("thumbsup")),
        emoji(QStringLiteral("+1")),
        emoji(QStringLiteral("skin-tone-22")),
        emoji(QString(100, QLatin1Char('a'))),
        emoji(QString(101, QLatin1Char('b'))),
        {QStringLiteral("local"), QUrl(QStringLiteral("file:///etc/passwd"))},
    };
    snapshot.channels = QList<SlackChannel>{{QStringLiteral("C2"), QStringLiteral("random"), false, true}};
    snapshot.userGroups = QList<SlackUserGroup>{
        {QStringLiteral("S1"), QStringLiteral("Platform team"), QStringLiteral("platform")},
        {QStringLiteral("S2"), QStringLiteral("Design"), std::nullopt},
    };
    return snapshot;
}
