/*
 * Answers lookups about a Slack workspace from memory and fills that memory from a JSON file or
 * from Slack's Web API. A lookup checks the team ID, takes m_mutex, has ensureLoaded read the file
 * on first use and then searches the hash index built beside the snapshot. An update asks Slack
 * with neither m_mutex nor m_writeMutex held, then passes a callback that turns the current
 * snapshot into the next one, and writeFile saves the result. Where both locks are needed,
 * m_writeMutex is taken before m_mutex; new code must keep that order or two threads can block
 * each other.
 */
#include "SlackInfoCache.h"

#include "QuillfenSlackAccount.h"
#include "SlackLogging.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// What a workspace gets as its time when its first snapshot is not an emoji refresh.
QDateTime distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

// Drops the milliseconds because toJson writes whole seconds: 12:00:05.750 becomes 12:00:05, so
// the time read back from the file equals the one in memory.
QDateTime nowInSeconds()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return QDateTime::fromSecsSinceEpoch(now.toSecsSinceEpoch(), Qt::UTC);
}

template<typename T>
QJsonArray toArray(const QList<T> &items)
{
    QJsonArray array;
    for (const T &item : items)
        array.append(item.toJson());
    return array;
}

// Every element must decode, as a list that lost some of its entries is not what was stored.
template<typename T>
std::optional<QList<T>> fromArray(const QJsonValue &value)
{
    // A missing key arrives here as an undefined value and fails like any other non-array, while
    // an empty array gives an empty list.
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray array = value.toArray();
    QList<T> items;
    items.reserve(array.size());
    for (const QJsonValue &element : array) {
        if (!element.isObject())
            return std::nullopt;
        std::optional<T> item = T::fromJson(element.toObject());
        if (!item)
            return std::nullopt;
        items.append(std::move(*item));
    }
    return items;
}

// Starting point for an update of a workspace without a snapshot. Channels and user groups begin
// as nullopt, meaning not stored yet, which differs from an empty list.
SlackInfoCache::Snapshot emptySnapshot(const QString &teamId)
{
    return SlackInfoCache::Snapshot{teamId, distantPast(), {}, {}, std::nullopt, std::nullopt};
}

} // namespace

QJsonObject SlackInfoCache::Snapshot::toJson() const
{
    QJsonObject json{{QStringLiteral("teamId"), teamId},
                     {QStringLiteral("updatedAt"), updatedAt.toUTC().toString(Qt::ISODate)},
                     {QStringLiteral("users"), toArray(users)},
                     {QStringLiteral("emoji"), toArray(emoji)}};
    // An unset list leaves its key out, so fromJson can tell "not stored yet" from "stored and
    // empty", which is written as [].
    if (channels)
        json.insert(QStringLiteral("channels"), toArray(*channels));
    if (userGroups)
        json.insert(QStringLiteral("userGroups"), toArray(*userGroups));
    return json;
}

std::optional<SlackInfoCache::Snapshot> SlackInfoCache::Snapshot::fromJson(const QJsonObject &json)
{
    const QJsonValue teamId = json.value(QStringLiteral("teamId"));
    const QJsonValue updatedAtText = json.value(QStringLiteral("updatedAt"));
    if (!teamId.isString() || !updatedAtText.isString())
        return std::nullopt;
    // The text that toJson writes has no fraction of a second; this format accepts it with or
    // without one.
    const QDateTime updatedAt = QDateTime::fromString(updatedAtText.toString(), Qt::ISODateWithMs);
    if (!updatedAt.isValid())
        return std::nullopt;
    // Users and emoji are required: a file without either key is refused as a whole, not read as a
    // snapshot with empty lists.
    auto users = fromArray<SlackCachedUser>(json.value(QStringLiteral("users")));
    auto emoji = fromArray<SlackCachedEmoji>(json.value(QStringLiteral("emoji")));
    if (!users || !emoji)
        return std::nullopt;
    Snapshot snapshot{teamId.toString(), updatedAt.toUTC(), std::move(*users),
                      std::move(*emoji), std::nullopt,      std::nullopt};
    // The key may be absent, but once present it must decode completely; otherwise the whole
    // snapshot is refused, so a damaged list is not mistaken for one that was not stored.
    if (json.contains(QStringLiteral("channels"))) {
        snapshot.channels = fromArray<SlackChannel>(json.value(QStringLiteral("channels")));
        if (!snapshot.channels)
            return std::nullopt;
    }
    if (json.contains(QStringLiteral("userGroups"))) {
        snapshot.userGroups = fromArray<SlackUserGroup>(json.value(QStringLiteral("userGroups")));
        if (!snapshot.userGroups)
            return std::nullopt;
    }
    return snapshot;
}

SlackInfoCache::SlackInfoCache(QString directory, QUrl apiBaseURL)
    : m_directory(std::move(directory)), m_apiBaseURL(std::move(apiBaseURL))
{}

// The static is built on the first call, and C++ makes that construction safe when several threads
// arrive at once.
SlackInfoCache &SlackInfoCache::shared()
{
    static SlackInfoCache cache(defaultDirectory());
    return cache;
}

QString SlackInfoCache::defaultDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/Quillfen/SlackCache");
}

// The pattern must match the whole string and takes 1 to 64 characters: "T01AB" passes, while an
// empty ID, "T1/x" and "T1.json" do not.
bool SlackInfoCache::isValidTeamId(const QString &teamId)
{
    // Team IDs come from the relay and from Slack; one names a file, so it must stay a plain name.
    static const QRegularExpression plainName(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{1,64}")));
    return plainName.match(teamId).hasMatch();
}

// Joins the path without checking the ID, so callers that touch the file must have passed the ID
// through isValidTeamId first.
QString SlackInfoCache::fileFor(const QString &teamId) const
{
    return m_directory + QLatin1Char('/') + teamId + QStringLiteral(".json");
}

std::optional<QUrl> SlackInfoCache::apiBaseURL() const
{
    if (m_apiBaseURL.isEmpty())
        return std::nullopt;
    return m_apiBaseURL;
}

// Copies the lists into hashes so that a lookup need not scan them. When an ID or emoji name
// occurs twice, the later entry replaces the earlier one. The index does not follow changes to the
// snapshot, so both have to be replaced together.
SlackInfoCache::Index SlackInfoCache::buildIndex(const Snapshot &snapshot)
{
    Index index;
    index.updatedAt = snapshot.updatedAt;
    index.usersById.reserve(snapshot.users.size());
    for (const SlackCachedUser &user : snapshot.users)
        index.usersById.insert(user.id, user);
    index.emojiByName.reserve(snapshot.emoji.size());
    for (const SlackCachedEmoji &emoji : snapshot.emoji)
        index.emojiByName.insert(emoji.name, emoji.url);
    for (const SlackChannel &channel : snapshot.channels.value_or(QList<SlackChannel>()))
        index.channelsById.insert(channel.id, channel);
    for (const SlackUserGroup &group : snapshot.userGroups.value_or(QList<SlackUserGroup>()))
        index.userGroupsById.insert(group.id, group);
    return index;
}

void SlackInfoCache::ensureLoaded(const QString &teamId)
{
    if (m_loadedTeamIds.contains(teamId))
        return;
    // Marked before the file is opened, so a missing or unreadable file is tried once and not
    // again at each lookup.
    m_loadedTeamIds.insert(teamId);
    QFile file(fileFor(teamId));
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray data = file.readAll();
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    QString problem;
    std::optional<Snapshot> snapshot;
    // The second condition also assigns `snapshot`, so the third can rely on it being set. A file
    // whose content names another team, for instance after being copied under a new name, is
    // dropped so that one workspace does not show another's users.
    if (parseError.error != QJsonParseError::NoError) {
        problem = parseError.errorString();
    } else if (!document.isObject() || !(snapshot = Snapshot::fromJson(document.object()))) {
        problem = QStringLiteral("not a workspace snapshot");
    } else if (snapshot->teamId != teamId) {
        problem = QStringLiteral("the file belongs to another workspace");
        snapshot.reset();
    }
    if (!snapshot) {
        qCWarning(lcSlack).noquote()
            << QStringLiteral("Quillfen: could not read the Slack cache for %1: %2").arg(teamId, problem);
        return;
    }
    // The index is built first because the next line moves the snapshot's contents away.
    m_indexes.insert(teamId, buildIndex(*snapshot));
    m_snapshots.insert(teamId, std::move(*snapshot));
}

void SlackInfoCache::putLocked(const Snapshot &snapshot)
{
    m_snapshots.insert(snapshot.teamId, snapshot);
    m_indexes.insert(snapshot.teamId, buildIndex(snapshot));
    // Memory is now newer than the file, and the mark keeps a later ensureLoaded from reading the
    // file over it.
    m_loadedTeamIds.insert(snapshot.teamId);
}

bool SlackInfoCache::merge(const QString &teamId,
                           const std::function<Snapshot(const std::optional<Snapshot> &)> &update)
{
    if (!mergeInMemory(teamId, update))
        return false;
    writeFile(teamId);
    return true;
}

bool SlackInfoCache::mergeInMemory(const QString &teamId,
                                   const std::function<Snapshot(const std::optional<Snapshot> &)> &update)
{
    if (!isValidTeamId(teamId))
        return false;
    {
        // `update` runs with this lock held, so it must not call a cache method that takes
        // m_mutex, which is not recursive, and should not do slow work such as a network request.
        QMutexLocker locker(&m_mutex);
        // Without this, an update arriving before any lookup would start from nothing, and the
        // next write would replace the stored users, channels and groups with that one change.
        ensureLoaded(teamId);
        const auto found = m_snapshots.constFind(teamId);
        std::optional<Snapshot> current;
        if (found != m_snapshots.constEnd())
            current = *found;
        Snapshot next = update(current);
        // Set after the callback so that the snapshot's own ID matches the key it is stored under,
        // whatever the callback returned.
        next.teamId = teamId;
        putLocked(next);
    }
    return true;
}

void SlackInfoCache::writeFile(const QString &teamId)
{
    // Taken before the snapshot is copied: a writer that had to wait here then picks up the newest
    // state and cannot put an older one over it.
    QMutexLocker writeLocker(&m_writeMutex);
    std::optional<Snapshot> snapshot;
    {
        // Held just for the copy, so lookups do not wait for the JSON encoding or the disk.
        QMutexLocker locker(&m_mutex);
        const auto found = m_snapshots.constFind(teamId);
        if (found == m_snapshots.constEnd())
            return; // forgotten meanwhile: nothing to recreate
        snapshot = *found;
    }
    const QByteArray data = QJsonDocument(snapshot->toJson()).toJson(QJsonDocument::Compact);
    QString problem;
    if (!QDir().mkpath(m_directory)) {
        problem = QStringLiteral("cannot create the folder %1").arg(m_directory);
    } else {
        QSaveFile file(fileFor(teamId));
        // A short write counts as a failure. QSaveFile replaces the target at commit, so a failure
        // before that leaves the previous file in place.
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
            problem = file.errorString();
    }
    if (!problem.isEmpty()) {
        qCWarning(lcSlack).noquote()
            << QStringLiteral("Quillfen: could not write the Slack cache for %1: %2").arg(teamId, problem);
    } else if (m_fileWritten) {
        // The hook runs with m_writeMutex still held, so it must not start an update that writes
        // the file or call removeTeam on this thread; either would wait for itself. Lookups are
        // fine, as m_mutex is free.
        m_fileWritten(teamId);
    }
}

// Does not load anything itself. True also when the file was missing or unreadable, so it does not
// promise that a snapshot exists.
bool SlackInfoCache::isLoaded(const QString &teamId)
{
    QMutexLocker locker(&m_mutex);
    return m_loadedTeamIds.contains(teamId);
}

std::optional<SlackInfoCache::Snapshot> SlackInfoCache::snapshot(const QString &teamId)
{
    if (!isValidTeamId(teamId))
        return std::nullopt;
    QMutexLocker locker(&m_mutex);
    ensureLoaded(teamId);
    const auto found = m_snapshots.constFind(teamId);
    if (found == m_snapshots.constEnd())
        return std::nullopt;
    return *found;
}

namespace {

// Returns a copy, so the result stays valid after the caller has released the lock and another
// thread has replaced the index.
template<typename T>
std::optional<T> valueIn(const QHash<QString, T> &map, const QString &key)
{
    const auto found = map.constFind(key);
    if (found == map.constEnd())
        return std::nullopt;
    return *found;
}

} // namespace

// Gives nullopt both for a workspace without a snapshot and for a user not in it; it does not ask
// Slack. The channel, user group and emoji lookups below work the same way.
std::optional<SlackCachedUser> SlackInfoCache::cachedUser(const QString &userId, const QString &teamId)
{
    if (!isValidTeamId(teamId))
        return std::nullopt;
    QMutexLocker locker(&m_mutex);
    ensureLoaded(teamId);
    const auto index = m_indexes.constFind(teamId);
    return index == m_indexes.constEnd() ? std::nullopt : valueIn(index->usersById, userId);
}

std::optional<SlackChannel> SlackInfoCache::cachedChannel(const QString &channelId, const QString &teamId)
{
    if (!isValidTeamId(teamId))
        return std::nullopt;
    QMutexLocker locker(&m_mutex);
    ensureLoaded(teamId);
    const auto index = m_indexes.constFind(teamId);
    return index == m_indexes.constEnd() ? std::nullopt : valueIn(index->channelsById, channelId);
}

std::optional<SlackUserGroup> SlackInfoCache::cachedUserGroup(const QString &groupId, const QString &teamId)
{
    if (!isValidTeamId(teamId))
        return std::nullopt;
    QMutexLocker locker(&m_mutex);
    ensureLoaded(teamId);
    const auto index = m_indexes.constFind(teamId);
    return index == m_indexes.constEnd() ? std::nullopt : valueIn(index->userGroupsById, groupId);
}

std::optional<QUrl> SlackInfoCache::emojiURL(const QString &name, const QString &teamId)
{
    if (!isValidTeamId(teamId))
        return std::nullopt;
    QMutexLocker locker(&m_mutex);
    ensureLoaded(teamId);
    const auto index = m_indexes.constFind(teamId);
    return index == m_indexes.constEnd() ? std::nullopt : valueIn(index->emojiByName, name);
}

// Reads the snapshot rather than the index, since the hash would lose the stored order. An empty
// result can mean no snapshot, no stored list or an empty list; snapshot() tells them apart.
QList<SlackChannel> SlackInfoCache::cachedChannels(const QString &teamId)
{
    if (!isValidTeamId(teamId))
        return {};
    QMutexLocker locker(&m_mutex);
    ensureLoaded(teamId);
    const auto found = m_snapshots.constFind(teamId);
    if (found == m_snapshots.constEnd())
        return {};
    return found->channels.value_or(QList<SlackChannel>());
}

std::optional<SlackAPIError> SlackInfoCache::refreshEmoji(const QuillfenSlackAccount &account)
{
    const QString teamId = account.teamId();
    if (!isValidTeamId(teamId)) {
        qCWarning(lcSlack) << "Quillfen: not caching Slack info for a workspace with an unusable team ID";
        return SlackAPIError(SlackAPIError::malformedResponse);
    }
    const std::unique_ptr<SlackAPIClient> client = SlackAPIClient::forAccount(account, m_apiBaseURL);
    if (!client)
        return SlackAPIError(SlackAPIError::missingAccessToken);
    // The request runs before any lock is taken, so lookups carry on while Slack answers. An error
    // returns before the merge and leaves the stored emoji and their time as they were.
    SlackResult<QList<SlackCachedEmoji>> emoji = client->listEmoji();
    if (!emoji.ok())
        return emoji.error();
    const qsizetype count = emoji.value().size();
    merge(teamId, [&](const std::optional<Snapshot> &current) {
        Snapshot next = current.value_or(emptySnapshot(teamId));
        // Of the updates here, this one alone moves updatedAt, so the time tells the age of the
        // emoji list and not of users or channels.
        next.updatedAt = nowInSeconds();
        next.emoji = emoji.value();
        return next;
    });
    qCInfo(lcSlack).noquote() << QStringLiteral("Quillfen: cached %1 emoji for %2").arg(count).arg(account.teamName());
    // No error means that the list is in memory; a failed file write is logged by writeFile and
    // not reported here.
    return std::nullopt;
}

// Works through the IDs in order on the calling thread. `fetch` has to store its result before it
// returns, because threads waiting for the same key look for it in the cache as soon as the key is
// removed.
void SlackInfoCache::fetchEach(const QString &kind, const QStringList &ids, const QString &teamId,
                               const std::function<void(const QString &)> &fetch)
{
    for (const QString &id : ids) {
        // For example, user U7 of team T1 gives "user|T1|U7", so a channel request or another
        // workspace's request does not hold it up.
        const QString key = kind + QLatin1Char('|') + teamId + QLatin1Char('|') + id;
        {
            QMutexLocker locker(&m_inFlightMutex);
            if (m_inFlight.contains(key)) {
                // Someone is asking Slack for it right now; their answer is ours too.
                while (m_inFlight.contains(key))
                    m_inFlightDone.wait(&m_inFlightMutex);
                // Skips the ID even if the other thread's fetch failed; it is not retried here.
                continue;
            }
            // Inserted under the same lock as the check, so two threads cannot both find the key
            // absent and both ask Slack.
            m_inFlight.insert(key);
        }
        // Called without m_inFlightMutex, so other threads can start or finish fetches of other
        // IDs during the request.
        fetch(id);
        QMutexLocker locker(&m_inFlightMutex);
        m_inFlight.remove(key);
        m_inFlightDone.wakeAll();
    }
}

void SlackInfoCache::fetchUsers(const QStringList &userIds, const QuillfenSlackAccount &account)
{
    const QString teamId = account.teamId();
    if (userIds.isEmpty() || !isValidTeamId(teamId))
        return;
    const std::unique_ptr<SlackAPIClient> client = SlackAPIClient::forAccount(account, m_apiBaseURL);
    if (!client)
        return;
    // Stays false when each ID failed or was fetched by another thread, and then this call has
    // nothing of its own to write.
    bool changed = false;
    fetchEach(QStringLiteral("user"), userIds, teamId, [&](const QString &id) {
        SlackResult<SlackCachedUser> user = client->userInfo(id);
        if (!user.ok()) {
            qCWarning(lcSlack).noquote() << QStringLiteral("Quillfen: could not look up user %1 of %2: %3")
                                                .arg(id, account.teamName(), user.error().localizedDescription());
            // Leaves just this lookup; fetchEach goes on with the next ID, and an older entry for
            // the user stays cached.
            return;
        }
        changed = true;
        mergeInMemory(teamId, [&](const std::optional<Snapshot> &current) {
            Snapshot next = current.value_or(emptySnapshot(teamId));
            // Removing before appending keeps one entry per user. The comparison uses the ID in
            // Slack's answer, and a refreshed user moves to the end of the list.
            next.users.removeIf([&](const SlackCachedUser &cached) { return cached.id == user.value().id; });
            next.users.append(user.value());
            return next;
        });
    });
    if (changed)
        writeFile(teamId);
}

void SlackInfoCache::fetchChannels(const QStringList &channelIds, const QuillfenSlackAccount &account)
{
    const QString teamId = account.teamId();
    if (channelIds.isEmpty() || !isValidTeamId(teamId))
        return;
    const std::unique_ptr<SlackAPIClient> client = SlackAPIClient::forAccount(account, m_apiBaseURL);
    if (!client)
        return;
    bool changed = false;
    fetchEach(QStringLiteral("channel"), channelIds, teamId, [&](const QString &id) {
        SlackResult<SlackChannel> channel = client->conversationInfo(id);
        if (!channel.ok()) {
            qCWarning(lcSlack).noquote() << QStringLiteral("Quillfen: could not look up channel %1 of %2: %3")
                                                .arg(id, account.teamName(), channel.error().localizedDescription());
            return;
        }
        changed = true;
        mergeInMemory(teamId, [&](const std::optional<Snapshot> &current) {
            Snapshot next = current.value_or(emptySnapshot(teamId));
            // An unset list becomes a real one here, so after the first successful lookup the file
            // has a "channels" key.
            QList<SlackChannel> channels = next.channels.value_or(QList<SlackChannel>());
            channels.removeIf([&](const SlackChannel &cached) { return cached.id == channel.value().id; });
            channels.append(channel.value());
            next.channels = std::move(channels);
            return next;
        });
    });
    if (changed)
        writeFile(teamId);
}

void SlackInfoCache::refreshUserGroups(const QuillfenSlackAccount &account)
{
    const QString teamId = account.teamId();
    if (!isValidTeamId(teamId))
        return;
    const std::unique_ptr<SlackAPIClient> client = SlackAPIClient::forAccount(account, m_apiBaseURL);
    if (!client)
        return;
    // There is one list per workspace and no ID to ask for, so a single empty ID makes fetchEach
    // run the request once while callers arriving meanwhile wait for it.
    fetchEach(QStringLiteral("usergroups"), {QString()}, teamId, [&](const QString &) {
        SlackResult<QList<SlackUserGroup>> groups = client->listUserGroups();
        if (!groups.ok()) {
            qCWarning(lcSlack).noquote() << QStringLiteral("Quillfen: could not list the user groups of %1: %2")
                                                .arg(account.teamName(), groups.error().localizedDescription());
            return;
        }
        merge(teamId, [&](const std::optional<Snapshot> &current) {
            Snapshot next = current.value_or(emptySnapshot(teamId));
            // Replaces the whole list, so groups that Slack no longer returns disappear. With one
            // request there is no batch, and merge writes the file at once.
            next.userGroups = groups.value();
            return next;
        });
    });
}

void SlackInfoCache::storeChannels(const QList<SlackChannel> &channels, const QString &teamId)
{
    merge(teamId, [&](const std::optional<Snapshot> &current) {
        Snapshot next = current.value_or(emptySnapshot(teamId));
        QSet<QString> listed;
        for (const SlackChannel &channel : channels)
            listed.insert(channel.id);
        QList<SlackChannel> merged;
        // With C1, C2 and C3 cached and C2 and C4 listed, the result is C1 and C3 with isMember
        // false, then C2 and C4 as passed in. Keeping C1 and C3 lets older messages still show
        // their names.
        for (SlackChannel channel : next.channels.value_or(QList<SlackChannel>())) {
            if (listed.contains(channel.id))
                continue;
            channel.isMember = false;
            merged.append(channel);
        }
        merged.append(channels);
        next.channels = std::move(merged);
        return next;
    });
}

void SlackInfoCache::removeTeam(const QString &teamId)
{
    if (!isValidTeamId(teamId))
        return;
    // Holding the write lock keeps a write that is under way from recreating the file afterwards.
    QMutexLocker writeLocker(&m_writeMutex);
    {
        QMutexLocker locker(&m_mutex);
        m_snapshots.remove(teamId);
        m_indexes.remove(teamId);
        // Clearing the mark as well makes a later use of this workspace look for a file again. A
        // writer that was waiting for m_writeMutex finds no snapshot and returns without writing.
        m_loadedTeamIds.remove(teamId);
    }
    QFile::remove(fileFor(teamId));
}
