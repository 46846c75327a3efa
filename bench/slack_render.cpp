// Cost of showing Slack messages: 1,000 varied messages (user, channel and group mentions with and
// without labels, special mentions, dates, links, mail addresses, custom emoji known and unknown,
// skin tones, typed markup as Slack's entities, line breaks) made into statuses as the relay client
// makes them: rendered, with their author, and checked for missing names.
//
// WarmRender: against a warm workspace cache (every name and emoji known); statuses per second and
// the median and p99 per status. RenderHtml and HtmlImport split that cost. Instructions per status:
//   valgrind --tool=callgrind --toggle-collect='*renderStream*' slack_render --benchmark_filter=WarmOnce
// and divide the collected Ir by 1,000.
//
// ColdCache: the same messages without any names from the relay, against an empty cache backed by
// the fake Slack Web API; each status that lacks a name resolves it, all of them at once as a burst
// would. Counts the Web API requests per method next to the distinct IDs the messages need: one
// request per unknown user and channel and one user group listing, never more.
#include "FakeSlackWebApi.h"
#include "Keychain.h"
#include "MemoryKeychain.h"
#include "QuillfenServerEnvironment.h"
#include "QuillfenSlackAccount.h"
#include "SlackInfoCache.h"
#include "SlackMessageText.h"
#include "SlackRecords.h"
#include "SlackStatus.h"
#include "UserDefaults.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

namespace {

constexpr int StreamLength = 1000;
constexpr int UserCount = 300;
constexpr int ChannelCount = 60;
constexpr int GroupCount = 20;
constexpr int EmojiCount = 500;
const QString Team = QStringLiteral("T0QUILL");
const QString Token = QStringLiteral("xoxp-bench-token");

const QStringList Words{
    QStringLiteral("deploy"),   QStringLiteral("finished"), QStringLiteral("the"),     QStringLiteral("dashboards"),
    QStringLiteral("look"),     QStringLiteral("fine"),     QStringLiteral("latency"), QStringLiteral("again"),
    QStringLiteral("rollback"), QStringLiteral("plan"),     QStringLiteral("über"),    QStringLiteral("雨"),
    QStringLiteral("ok"),       QStringLiteral("a"),        QStringLiteral("of"),      QStringLiteral("today"),
};

QString userId(int i)
{
    return QStringLiteral("U%1").arg(i, 4, 10, QLatin1Char('0'));
}
QString channelId(int i)
{
    return QStringLiteral("C%1").arg(i, 3, 10, QLatin1Char('0'));
}
QString groupId(int i)
{
    return QStringLiteral("S%1").arg(i, 2, 10, QLatin1Char('0'));
}

struct Payload
{
    QString text;
    QString ts;
    QString user;
    QString channel;
    SlackMessageText::NameMap userNames;
    SlackMessageText::NameMap channelNames;
    SlackMessageText::NameMap userGroupNames;
};

Payload payload(std::mt19937 &random, int index)
{
    Payload p;
    p.ts = QStringLiteral("1716300000.%1").arg(100000 + index);
    p.user = userId(static_cast<int>(random() % UserCount));
    p.channel = channelId(static_cast<int>(random() % ChannelCount));
    const int words = 4 + static_cast<int>(random() % 30);
    for (int i = 0; i < words; ++i) {
        p.text += Words.at(static_cast<int>(random() % Words.size())) + QLatin1Char(' ');
        const int user = static_cast<int>(random() % UserCount);
        const int channel = static_cast<int>(random() % ChannelCount);
        const int group = static_cast<int>(random() % GroupCount);
        switch (random() % 24) {
        case 0:
        case 1:
            p.text += QStringLiteral("<@%1> ").arg(userId(user));
            if (random() % 2 == 0) { // the relay named about half of them
                p.userNames.insert(userId(user), QStringLiteral("Person %1").arg(user));
            }
            break;
        case 2:
            p.text += QStringLiteral("<@%1|person%2> ").arg(userId(user)).arg(user);
            break;
        case 3:
            p.text += QStringLiteral("<#%1> ").arg(channelId(channel));
            if (random() % 2 == 0) {
                p.channelNames.insert(channelId(channel), QStringLiteral("channel-%1").arg(channel));
            }
            break;
        case 4:
            p.text += QStringLiteral("<#%1|channel-%2> ").arg(channelId(channel)).arg(channel);
            break;
        case 5:
            p.text += QStringLiteral("<!subteam^%1> ").arg(groupId(group));
            break;
        case 6:
            p.text += random() % 2 == 0 ? QStringLiteral("<!here> ") : QStringLiteral("<!channel|@channel> ");
            break;
        case 7:
            p.text += QStringLiteral("<!date^1716300000^{date_short} at {time}|May 21 at 2:00 PM> ");
            break;
        case 8:
            p.text += QStringLiteral("<https://grafana.example.com/d/%1?from=now-1h&amp;to=now> ").arg(random() % 1000);
            break;
        case 9:
            p.text += QStringLiteral("<https://docs.example.com/runbook/%1|the runbook> ").arg(random() % 100);
            break;
        case 10:
            p.text += QStringLiteral("<mailto:oncall@example.com> ");
            break;
        case 11:
        case 12:
            p.text += QStringLiteral(":emoji_%1: ").arg(random() % EmojiCount);
            break;
        case 13:
            p.text += QStringLiteral(":thumbsup::skin-tone-3: ");
            break;
        case 14:
            p.text += QStringLiteral(":not_an_emoji_%1: ").arg(random() % 50);
            break;
        case 15:
            p.text += QStringLiteral("&lt;b&gt;not bold&lt;/b&gt; &amp; ");
            break;
        case 16:
            p.text += QStringLiteral("\n");
            break;
        case 17:
            p.text += QStringLiteral("at 12:30 ");
            break;
        default:
            break;
        }
    }
    return p;
}

const std::vector<Payload> &stream()
{
    static const std::vector<Payload> payloads = [] {
        std::mt19937 random(20240521);
        std::vector<Payload> result;
        for (int i = 0; i < StreamLength; ++i) {
            result.push_back(payload(random, i));
        }
        return result;
    }();
    return payloads;
}

struct Environment
{
    Environment()
    {
        defaults.setValue(QString::fromLatin1(QuillfenServerEnvironment::serverURLKey),
                          QStringLiteral("https://relay.bench.invalid"));
        // The warm cache: what a running program knows after a while, as it left it on disk.
        SlackInfoCache::Snapshot snapshot;
        snapshot.teamId = Team;
        snapshot.updatedAt = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < UserCount; ++i) {
            snapshot.users.append({userId(i), QStringLiteral("user%1").arg(i), QStringLiteral("Real Person %1").arg(i),
                                   i % 3 == 0 ? std::optional<QString>() : QStringLiteral("Person %1").arg(i),
                                   QUrl(QStringLiteral("https://avatars.example/%1.png").arg(i))});
        }
        for (int i = 0; i < EmojiCount; ++i) {
            snapshot.emoji.append(
                {QStringLiteral("emoji_%1").arg(i),
                 QUrl(QStringLiteral("https://emoji.slack-edge.example/%1/emoji_%2.png").arg(Team).arg(i))});
        }
        snapshot.emoji.append({QStringLiteral("thumbsup"), QUrl(QStringLiteral("https://emoji.example/thumbsup.png"))});
        QList<SlackChannel> channels;
        for (int i = 0; i < ChannelCount; ++i) {
            channels.append({channelId(i), QStringLiteral("channel-%1").arg(i), i % 7 == 0, true});
        }
        snapshot.channels = channels;
        QList<SlackUserGroup> groups;
        for (int i = 0; i < GroupCount; ++i) {
            groups.append({groupId(i), QStringLiteral("Group %1").arg(i), QStringLiteral("group-%1").arg(i)});
        }
        snapshot.userGroups = groups;
        QDir().mkpath(warmCache.directory());
        QSaveFile file(warmCache.fileFor(Team));
        file.open(QIODevice::WriteOnly);
        file.write(QJsonDocument(snapshot.toJson()).toJson(QJsonDocument::Compact));
        file.commit();
    }

    std::shared_ptr<QuillfenSlackAccount> account(SlackInfoCache &cache)
    {
        auto account =
            std::make_shared<QuillfenSlackAccount>(Team, QStringLiteral("Quill"), QStringLiteral("quill.slack.com"),
                                                   QStringLiteral("U0ME"), QStringLiteral("me"),
                                                   QuillfenSlackAccount::Stores{.keychain = &keychain,
                                                                                .defaults = &defaults,
                                                                                .serverAPI = nullptr,
                                                                                .appSession = nullptr,
                                                                                .infoCache = &cache});
        account->setAccessToken(Token);
        return account;
    }

    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    MemoryKeychain keychain;
    SlackInfoCache warmCache{dir.filePath(QStringLiteral("warm/SlackCache"))};
};

Environment *currentEnvironment = nullptr;

std::shared_ptr<SlackStatus> make(const Payload &p, const std::shared_ptr<QuillfenSlackAccount> &account, bool names)
{
    if (!names) {
        return std::make_shared<SlackStatus>(p.text, p.ts, p.user, p.channel, account);
    }
    return std::make_shared<SlackStatus>(p.text, p.ts, p.user, p.channel, account, p.userNames, p.channelNames,
                                         p.userGroupNames);
}

void WarmRender(benchmark::State &state)
{
    const auto account = currentEnvironment->account(currentEnvironment->warmCache);
    std::vector<double> perStatus;
    perStatus.reserve(StreamLength * 8);
    int incomplete = 0;
    for (auto _ : state) {
        for (const Payload &p : stream()) {
            const auto start = std::chrono::steady_clock::now();
            auto status = make(p, account, true);
            incomplete += status->hasAllNames() ? 0 : 1;
            benchmark::DoNotOptimize(status);
            perStatus.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        }
    }
    state.SetItemsProcessed(state.iterations() * StreamLength);
    std::sort(perStatus.begin(), perStatus.end());
    state.counters["median_us"] = perStatus[perStatus.size() / 2];
    state.counters["p99_us"] = perStatus[perStatus.size() * 99 / 100];
    // A warm cache names everything: no status waits for the Web API.
    state.counters["incomplete"] = incomplete;
}
BENCHMARK(WarmRender)->UseRealTime()->Unit(benchmark::kMillisecond);

// Kept out of line so callgrind can count exactly one pass over the stream.
__attribute__((noinline)) void renderStream(const std::shared_ptr<QuillfenSlackAccount> &account)
{
    for (const Payload &p : stream()) {
        auto status = make(p, account, true);
        benchmark::DoNotOptimize(status->hasAllNames());
    }
}

void WarmOnce(benchmark::State &state)
{
    const auto account = currentEnvironment->account(currentEnvironment->warmCache);
    // Loads the cache file and sets up the text machinery outside the counted pass.
    benchmark::DoNotOptimize(make(stream().front(), account, true)->hasAllNames());
    for (auto _ : state) {
        renderStream(account);
    }
    state.SetItemsProcessed(state.iterations() * StreamLength);
}
BENCHMARK(WarmOnce)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void RenderHtml(benchmark::State &state)
{
    SlackInfoCache &cache = currentEnvironment->warmCache;
    for (auto _ : state) {
        for (const Payload &p : stream()) {
            benchmark::DoNotOptimize(
                SlackMessageText::renderHTML(p.text, Team, p.userNames, p.channelNames, p.userGroupNames, &cache));
        }
    }
    state.SetItemsProcessed(state.iterations() * StreamLength);
}
BENCHMARK(RenderHtml)->UseRealTime()->Unit(benchmark::kMillisecond);

void HtmlImport(benchmark::State &state)
{
    SlackInfoCache &cache = currentEnvironment->warmCache;
    std::vector<QString> html;
    for (const Payload &p : stream()) {
        html.push_back(
            SlackMessageText::renderHTML(p.text, Team, p.userNames, p.channelNames, p.userGroupNames, &cache));
    }
    for (auto _ : state) {
        for (const QString &h : html) {
            benchmark::DoNotOptimize(RichText::fromHtml(h));
        }
    }
    state.SetItemsProcessed(state.iterations() * StreamLength);
}
BENCHMARK(HtmlImport)->UseRealTime()->Unit(benchmark::kMillisecond);

void ColdCache(benchmark::State &state)
{
    FakeSlackWebApi api;
    api.setToken(Token);
    for (int i = 0; i < UserCount; ++i) {
        api.addUser(QJsonObject{
            {QStringLiteral("id"), userId(i)},
            {QStringLiteral("name"), QStringLiteral("user%1").arg(i)},
            {QStringLiteral("real_name"), QStringLiteral("Real Person %1").arg(i)},
            {QStringLiteral("profile"),
             QJsonObject{{QStringLiteral("display_name"), QStringLiteral("Person %1").arg(i)},
                         {QStringLiteral("image_72"), QStringLiteral("https://avatars.example/%1.png").arg(i)}}}});
    }
    for (int i = 0; i < ChannelCount; ++i) {
        api.addChannel(QJsonObject{{QStringLiteral("id"), channelId(i)},
                                   {QStringLiteral("name"), QStringLiteral("channel-%1").arg(i)}});
    }
    QJsonArray groups;
    for (int i = 0; i < GroupCount; ++i) {
        groups.append(QJsonObject{{QStringLiteral("id"), groupId(i)},
                                  {QStringLiteral("name"), QStringLiteral("Group %1").arg(i)},
                                  {QStringLiteral("handle"), QStringLiteral("group-%1").arg(i)}});
    }
    api.setUserGroups(groups);

    // What the messages need named when the relay names nothing.
    QSet<QString> users;
    QSet<QString> channels;
    QSet<QString> userGroups;
    for (const Payload &p : stream()) {
        users.insert(p.user);
        for (const QString &id : SlackMessageText::referencedIds(p.text, QStringLiteral("@"))) {
            users.insert(id);
        }
        for (const QString &id : SlackMessageText::referencedIds(p.text, QStringLiteral("#"))) {
            channels.insert(id);
        }
        for (const QString &id : SlackMessageText::referencedIds(p.text, QStringLiteral("!subteam^"))) {
            userGroups.insert(id);
        }
    }

    double seconds = 0;
    int resolved = 0;
    int stillIncomplete = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        SlackInfoCache cold(dir.filePath(QStringLiteral("SlackCache")), api.baseURL());
        // Emoji are listed once per stream start, not per message; only names are counted here.
        const auto account = currentEnvironment->account(cold);
        api.resetCounts();
        QElapsedTimer timer;
        timer.start();
        std::vector<std::shared_ptr<SlackStatus>> statuses;
        int pending = 0;
        for (const Payload &p : stream()) {
            auto status = make(p, account, false);
            if (!status->hasAllNames()) {
                ++pending;
                ++resolved;
                status->resolveMissingNames([&pending] { --pending; });
            }
            statuses.push_back(std::move(status));
        }
        while (pending > 0) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        }
        seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        stillIncomplete = static_cast<int>(
            std::count_if(statuses.begin(), statuses.end(), [](const auto &s) { return !s->hasAllNames(); }));
    }
    const int userRequests = api.requestCount(QStringLiteral("users.info"));
    const int channelRequests = api.requestCount(QStringLiteral("conversations.info"));
    const int groupRequests = api.requestCount(QStringLiteral("usergroups.list"));
    state.counters["statuses_per_s"] = StreamLength / seconds;
    state.counters["resolved"] = resolved;
    state.counters["incomplete_after"] = stillIncomplete;
    state.counters["users_needed"] = static_cast<double>(users.size());
    state.counters["users_info"] = userRequests;
    state.counters["channels_needed"] = static_cast<double>(channels.size());
    state.counters["conversations_info"] = channelRequests;
    state.counters["groups_needed"] = static_cast<double>(userGroups.size());
    state.counters["usergroups_list"] = groupRequests;
    const bool never_more = userRequests <= users.size() && channelRequests <= channels.size() &&
                            groupRequests <= (userGroups.isEmpty() ? 0 : 1);
    std::fprintf(stderr,
                 "ColdCache: %d users.info for %lld users, %d conversations.info for %lld channels, "
                 "%d usergroups.list for %lld groups: %s\n",
                 userRequests, static_cast<long long>(users.size()), channelRequests,
                 static_cast<long long>(channels.size()), groupRequests, static_cast<long long>(userGroups.size()),
                 never_more ? "at most one request per unknown name" : "MORE REQUESTS THAN UNKNOWN NAMES");
    if (!never_more) {
        state.SkipWithError("more Web API requests than unknown names");
    }
}
BENCHMARK(ColdCache)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    Environment environment;
    currentEnvironment = &environment;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
