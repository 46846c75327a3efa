// Cost of taking in a Misskey stream: 1,000 varied channel messages (plain text, mentions, links,
// hashtags, line breaks, content warnings, local and remote authors, 0-5 emoji codes from the
// server's table, from remote hosts or unknown, notes with an "emojis" list, pure renotes and
// quotes) parsed into notes whose rich text is rendered, on the client's callback queue as the
// stream does it. Ingest gives statuses per second and the median and p99 per status; JsonParsing,
// EmojiSubstitution and HtmlImport split that cost.
//
//   misskey_ingest --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//   valgrind --tool=callgrind misskey_ingest --benchmark_filter=Ingest --benchmark_min_time=1x
#include "Dispatch.h"
#include "Keychain.h"
#include "LXMisskeyAccount.h"
#include "LXMisskeyClient.h"
#include "LXMisskeyStatus.h"
#include "LXMisskeyStreamHandle.h"
#include "ManualClock.h"
#include "MisskeyEmojiRenderer.h"
#include "MisskeyStatus.h"
#include "UserDefaults.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>

namespace {

constexpr int StreamLength = 1000;
constexpr int TableSize = 200;

const QStringList Words{
    QStringLiteral("rain"),    QStringLiteral("allotment"), QStringLiteral("finally"), QStringLiteral("storm"),
    QStringLiteral("coffee"),  QStringLiteral("train"),     QStringLiteral("late"),    QStringLiteral("again"),
    QStringLiteral("release"), QStringLiteral("build"),     QStringLiteral("green"),   QStringLiteral("today"),
    QStringLiteral("the"),     QStringLiteral("a"),         QStringLiteral("of"),      QStringLiteral("über"),
    QStringLiteral("雨"),      QStringLiteral("です"),
};

QString emojiCode(std::mt19937 &random)
{
    switch (random() % 4) {
    case 0:
        return QStringLiteral(":blob_%1@far.example:").arg(random() % 50); // a remote host's
    case 1:
        return QStringLiteral(":unknown_%1:").arg(random() % 50); // not in the table: the server's path
    default:
        return QStringLiteral(":emoji_%1:").arg(random() % TableSize); // in the table
    }
}

QJsonObject userJSON(std::mt19937 &random, int index)
{
    QString name = QStringLiteral("Person %1").arg(index);
    if (random() % 3 == 0) {
        name += QLatin1Char(' ') + emojiCode(random);
    }
    const QString user = QStringLiteral("user%1").arg(random() % 500);
    const bool remote = random() % 3 == 0;
    return {{QStringLiteral("id"), QStringLiteral("9u%1").arg(index)},
            {QStringLiteral("username"), user},
            {QStringLiteral("name"), random() % 10 == 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(name)},
            {QStringLiteral("host"), remote ? QJsonValue(QStringLiteral("far.example")) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("avatarUrl"), QStringLiteral("https://files.example/avatars/%1.webp").arg(user)},
            {QStringLiteral("isBot"), false},
            {QStringLiteral("isCat"), random() % 4 == 0},
            {QStringLiteral("emojis"), QJsonObject()},
            {QStringLiteral("onlineStatus"), QStringLiteral("unknown")}};
}

QJsonObject noteJSON(std::mt19937 &random, int index)
{
    QString text;
    const int words = 3 + static_cast<int>(random() % 40);
    const int emojiCount = static_cast<int>(random() % 6);
    for (int i = 0; i < words; ++i) {
        text += Words.at(static_cast<int>(random() % Words.size())) + QLatin1Char(' ');
        switch (random() % 14) {
        case 0:
            text += QStringLiteral("https://example.org/article/%1 ").arg(random() % 1000);
            break;
        case 1:
            text += QStringLiteral("@moss@far.example ");
            break;
        case 2:
            text += QStringLiteral("#rain ");
            break;
        case 3:
            text += QStringLiteral("\n");
            break;
        case 4:
            text += QStringLiteral("<small>not markup</small> & ");
            break;
        default:
            break;
        }
    }
    for (int i = 0; i < emojiCount; ++i) {
        text += emojiCode(random) + QLatin1Char(' ');
    }
    QJsonObject note{{QStringLiteral("id"), QStringLiteral("9n%1").arg(index)},
                     {QStringLiteral("createdAt"), QStringLiteral("2024-05-01T10:15:30.123Z")},
                     {QStringLiteral("user"), userJSON(random, index)},
                     {QStringLiteral("text"), text},
                     {QStringLiteral("cw"),
                      random() % 10 == 0 ? QJsonValue(QStringLiteral("food :emoji_3:")) : QJsonValue(QJsonValue::Null)},
                     {QStringLiteral("visibility"), QStringLiteral("public")},
                     {QStringLiteral("reactions"), QJsonObject{{QStringLiteral(":emoji_1@.:"), 3}}},
                     {QStringLiteral("renoteCount"), 0},
                     {QStringLiteral("repliesCount"), 0},
                     {QStringLiteral("files"), QJsonArray()}};
    if (random() % 8 == 0) { // a note that lists its emoji
        note.insert(QStringLiteral("emojis"),
                    QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("emoji_1")},
                                           {QStringLiteral("url"), QStringLiteral("https://files.example/e1.png")}}});
    }
    switch (random() % 6) {
    case 0: { // a pure renote
        QJsonObject renote{{QStringLiteral("id"), QStringLiteral("9r%1").arg(index)},
                           {QStringLiteral("user"), userJSON(random, index + 1)},
                           {QStringLiteral("text"), QJsonValue::Null},
                           {QStringLiteral("cw"), QJsonValue::Null},
                           {QStringLiteral("renote"), note}};
        return renote;
    }
    case 1: { // a quote
        QJsonObject quote = note;
        quote.insert(QStringLiteral("id"), QStringLiteral("9q%1").arg(index));
        quote.insert(QStringLiteral("text"), QStringLiteral("this! :emoji_2:"));
        quote.insert(QStringLiteral("renote"), note);
        return quote;
    }
    default:
        return note;
    }
}

// The recorded-style stream: the text frames as the server sends them, on several channels.
const QStringList &frames()
{
    static const QStringList recorded = [] {
        std::mt19937 random(20240501);
        const QStringList types{QStringLiteral("note"), QStringLiteral("note"), QStringLiteral("note"),
                                QStringLiteral("mention"), QStringLiteral("reply")};
        QStringList result;
        for (int i = 0; i < StreamLength; ++i) {
            const QJsonObject frame{
                {QStringLiteral("type"), QStringLiteral("channel")},
                {QStringLiteral("body"), QJsonObject{{QStringLiteral("id"), QStringLiteral("sub-%1").arg(i % 3)},
                                                     {QStringLiteral("type"), types.at(i % types.size())},
                                                     {QStringLiteral("body"), noteJSON(random, i)}}}};
            result << QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact));
        }
        return result;
    }();
    return recorded;
}

// The client, the account and its emoji table, as a stream start leaves them; nothing is sent.
struct Environment
{
    Environment()
    {
        LXMisskeyAccount::EmojiDict table;
        for (int i = 0; i < TableSize; ++i) {
            const QString name = QStringLiteral("emoji_%1").arg(i);
            table.insert(name,
                         LXMisskeyEmoji(name, QUrl(QStringLiteral("https://files.example/emoji/%1.webp").arg(name))));
        }
        account->setEmojiDict(table);
    }

    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    ManualClock clock;
    LXMisskeyClient client{Keychain::system(), defaults, clock, QStringLiteral("https://quillfen.test/icon.png")};
    std::shared_ptr<LXMisskeyAccount> account = std::make_shared<LXMisskeyAccount>(
        QStringLiteral("https://mk.example"), QStringLiteral("me"), QStringLiteral("token"),
        QVariantMap{{QStringLiteral("displayName"), QStringLiteral("@me@mk.example")}}, client.stores());
};

// Made in main, inside the application's lifetime, so its queue stops before the application goes.
Environment *currentEnvironment = nullptr;

Environment &environment()
{
    return *currentEnvironment;
}

// What the stream does with one text frame before rendering.
std::shared_ptr<LXMisskeyStatus> parse(const QString &frame)
{
    const LXMisskeyStreamHandle::Parsed parsed = LXMisskeyStreamHandle::parseMessage(frame);
    return parsed.note ? std::make_shared<LXMisskeyStatus>(*parsed.note, environment().account) : nullptr;
}

// The three texts rendered per status, with what decides their emoji.
struct Texts
{
    QString text;
    QString contentWarning;
    QString displayName;
    std::optional<QString> host;
    std::optional<QList<LXMisskeyEmoji>> emojis;
};

std::vector<Texts> texts()
{
    std::vector<Texts> result;
    for (const QString &frame : frames()) {
        const auto note = MisskeyStatus::shownNote(parse(frame));
        const auto user = note->user();
        result.push_back({note->text(), note->contentWarning(), user ? user->displayName() : QString(),
                          user ? user->host() : std::nullopt, note->emojis()});
    }
    return result;
}

MisskeyEmojiRenderer::EmojiURLLookup lookupFor(const std::optional<QString> &host)
{
    const LXMisskeyAccount *account = environment().account.get();
    return [account, host](const QString &code) { return account->urlForEmoji(code, host); };
}

// Runs the benchmark loop on the client's callback queue, where notes are really built.
template<typename Body>
void onQueue(benchmark::State &state, Body body)
{
    environment().client.callbackQueue().postAndWait([&] { body(state); });
}

void Ingest(benchmark::State &state)
{
    const QStringList &stream = frames();
    std::vector<double> perStatus;
    perStatus.reserve(static_cast<std::size_t>(stream.size()) * 8);
    onQueue(state, [&](benchmark::State &s) {
        for (auto _ : s) {
            for (const QString &frame : stream) {
                const auto start = std::chrono::steady_clock::now();
                auto status = std::make_shared<MisskeyStatus>(parse(frame));
                benchmark::DoNotOptimize(status);
                perStatus.push_back(
                    std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
            }
        }
        s.SetItemsProcessed(s.iterations() * stream.size());
    });
    std::sort(perStatus.begin(), perStatus.end());
    state.counters["median_us"] = perStatus[perStatus.size() / 2];
    state.counters["p99_us"] = perStatus[perStatus.size() * 99 / 100];
}
BENCHMARK(Ingest)->UseRealTime()->Unit(benchmark::kMillisecond);

void JsonParsing(benchmark::State &state)
{
    const QStringList &stream = frames();
    onQueue(state, [&](benchmark::State &s) {
        for (auto _ : s) {
            for (const QString &frame : stream) {
                benchmark::DoNotOptimize(parse(frame));
            }
        }
        s.SetItemsProcessed(s.iterations() * stream.size());
    });
}
BENCHMARK(JsonParsing)->UseRealTime()->Unit(benchmark::kMillisecond);

void EmojiSubstitution(benchmark::State &state)
{
    const std::vector<Texts> all = texts();
    onQueue(state, [&](benchmark::State &s) {
        for (auto _ : s) {
            for (const Texts &t : all) {
                const auto lookup = lookupFor(t.host);
                benchmark::DoNotOptimize(MisskeyEmojiRenderer::htmlWithEmojisReplaced(t.text, t.emojis, lookup));
                benchmark::DoNotOptimize(
                    MisskeyEmojiRenderer::htmlWithEmojisReplaced(t.contentWarning, t.emojis, lookup));
                benchmark::DoNotOptimize(
                    MisskeyEmojiRenderer::htmlWithEmojisReplaced(t.displayName, std::nullopt, lookup));
            }
        }
        s.SetItemsProcessed(s.iterations() * static_cast<int64_t>(all.size()));
    });
}
BENCHMARK(EmojiSubstitution)->UseRealTime()->Unit(benchmark::kMillisecond);

void HtmlImport(benchmark::State &state)
{
    std::vector<QString> html;
    for (const Texts &t : texts()) {
        const auto lookup = lookupFor(t.host);
        html.push_back(MisskeyEmojiRenderer::htmlWithEmojisReplaced(t.text, t.emojis, lookup));
        html.push_back(MisskeyEmojiRenderer::htmlWithEmojisReplaced(t.contentWarning, t.emojis, lookup));
        html.push_back(MisskeyEmojiRenderer::htmlWithEmojisReplaced(t.displayName, std::nullopt, lookup));
    }
    onQueue(state, [&](benchmark::State &s) {
        for (auto _ : s) {
            for (const QString &h : html) {
                // Empty texts are not rendered at all, as the account's renderer skips them.
                if (!h.isEmpty()) {
                    benchmark::DoNotOptimize(RichText::fromHtml(h));
                }
            }
        }
        s.SetItemsProcessed(s.iterations() * static_cast<int64_t>(html.size() / 3));
    });
}
BENCHMARK(HtmlImport)->UseRealTime()->Unit(benchmark::kMillisecond);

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
