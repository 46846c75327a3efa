#pragma once

#include "SlackAPIClient.h"
#include "SlackRecords.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWaitCondition>

#include <functional>
#include <optional>

class QuillfenSlackAccount;

// What the program knows about each Slack workspace (users, custom emoji, channels, user groups),
// so message text can be shown with names and pictures without asking Slack for every message.
// One snapshot per workspace in memory, mirrored in "<directory>/<teamId>.json".
//
// Lookups are synchronous and may be called from any thread, the rendering ones included: they
// only read the maps under the cache's lock (reading the workspace's file once per process).
// Updates call the Slack Web API and block until done: run them off the GUI thread. The read of
// the current snapshot, the merge and the memory update happen in one locked step, so concurrent
// updates of one workspace keep each other's entries; the file write follows outside the lock.
class SlackInfoCache
{
public:
    struct Snapshot
    {
        QString teamId;
        QDateTime updatedAt;
        QList<SlackCachedUser> users;
        QList<SlackCachedEmoji> emoji;
        std::optional<QList<SlackChannel>> channels;
        std::optional<QList<SlackUserGroup>> userGroups;

        QJsonObject toJson() const;
        static std::optional<Snapshot> fromJson(const QJsonObject &json);
        bool operator==(const Snapshot &) const = default;
    };

    // `directory` holds the files ("<teamId>.json"); `apiBaseURL` is where the Web API is asked
    // (SlackAPIClient::baseURL() at every update when empty).
    explicit SlackInfoCache(QString directory, QUrl apiBaseURL = {});
    SlackInfoCache(const SlackInfoCache &) = delete;
    SlackInfoCache &operator=(const SlackInfoCache &) = delete;

    // The process's cache in "$XDG_CACHE_HOME/Quillfen/SlackCache".
    static SlackInfoCache &shared();
    static QString defaultDirectory();

    // A team ID names a file: only letters, digits, "_" and "-" are taken; any other team ID is
    // never read, written or deleted (lookups find nothing, updates do nothing).
    static bool isValidTeamId(const QString &teamId);

    QString directory() const { return m_directory; }
    QString fileFor(const QString &teamId) const;

    // --- Lookups ---
    std::optional<SlackCachedUser> cachedUser(const QString &userId, const QString &teamId);
    std::optional<SlackChannel> cachedChannel(const QString &channelId, const QString &teamId);
    std::optional<SlackUserGroup> cachedUserGroup(const QString &groupId, const QString &teamId);
    // Exact name; aliases were resolved when the list was stored.
    std::optional<QUrl> emojiURL(const QString &name, const QString &teamId);
    QList<SlackChannel> cachedChannels(const QString &teamId);
    // The current snapshot, none when the workspace has none.
    std::optional<Snapshot> snapshot(const QString &teamId);
    // The workspace's file has been read (or tried) in this process.
    bool isLoaded(const QString &teamId);

    // --- Updates (blocking; off the GUI thread) ---
    // Replaces the emoji list; fails with the client's error (missingAccessToken without a token)
    // and then stores nothing.
    std::optional<SlackAPIError> refreshEmoji(const QuillfenSlackAccount &account);
    // Adds or replaces those users, one request after another; failures are logged per user. An ID
    // that another update of the same workspace is fetching right now is not asked for again: the
    // call waits for that fetch instead. Each user is in memory as soon as it arrives; the file is
    // written once, after the last.
    void fetchUsers(const QStringList &userIds, const QuillfenSlackAccount &account);
    void fetchChannels(const QStringList &channelIds, const QuillfenSlackAccount &account);
    void refreshUserGroups(const QuillfenSlackAccount &account);
    // Merges the user's channel list: channels no longer listed stay with isMember false, the new
    // list follows in its order. Synchronous, no network.
    void storeChannels(const QList<SlackChannel> &channels, const QString &teamId);
    // Forgets the workspace and deletes its file.
    void removeTeam(const QString &teamId);

    // Called with the team ID after each write of a workspace's file, on the writing thread.
    void setFileWrittenHook(std::function<void(const QString &teamId)> hook) { m_fileWritten = std::move(hook); }

private:
    struct Index
    {
        QHash<QString, SlackCachedUser> usersById;
        QHash<QString, QUrl> emojiByName;
        QHash<QString, SlackChannel> channelsById;
        QHash<QString, SlackUserGroup> userGroupsById;
        QDateTime updatedAt;
    };
    static Index buildIndex(const Snapshot &snapshot);

    // Both run with m_mutex held.
    void ensureLoaded(const QString &teamId);
    void putLocked(const Snapshot &snapshot);

    // Builds the new snapshot from the current one (none when there is none) and stores it, in one
    // locked step; then writes the file. False for an invalid team ID.
    bool merge(const QString &teamId, const std::function<Snapshot(const std::optional<Snapshot> &)> &update);
    // The same without the file, for a batch that writes once at its end.
    bool mergeInMemory(const QString &teamId, const std::function<Snapshot(const std::optional<Snapshot> &)> &update);
    // Writes the workspace's current snapshot. Writes run one at a time and each takes the newest
    // snapshot, so the file ends up with every merge even when writers finish out of order.
    void writeFile(const QString &teamId);

    // Runs `fetch` for each ID unless the same (kind, team, ID) is already being fetched, in which
    // case it waits for that fetch to end.
    void fetchEach(const QString &kind, const QStringList &ids, const QString &teamId,
                   const std::function<void(const QString &)> &fetch);
    std::optional<QUrl> apiBaseURL() const;

    QString m_directory;
    QUrl m_apiBaseURL;
    std::function<void(const QString &)> m_fileWritten;

    QMutex m_mutex; // guards the three members below
    QHash<QString, Snapshot> m_snapshots;
    QHash<QString, Index> m_indexes;
    QSet<QString> m_loadedTeamIds;

    QMutex m_writeMutex;

    QMutex m_inFlightMutex;
    QWaitCondition m_inFlightDone;
    QSet<QString> m_inFlight;
};
