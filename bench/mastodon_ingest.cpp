// Cost of taking in a Mastodon-family stream: 1,000 varied "update" frames (plain text, links,
// mentions, hashtags, 0-5 custom emoji, reposts) parsed into statuses whose rich text is rendered,
// on a worker thread as the client's callback queue does it. Ingest gives statuses per second and
// the median and p99 per status; JsonParsing, EmojiSubstitution and HtmlImport split that cost.
//
//   mastodon_ingest --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//   valgrind --tool=callgrind mastodon_ingest --benchmark_filter=Ingest --benchmark_min_time=1x
#include "Dispatch.h"
#include "Keychain.h"
#include "LXMastodonClient.h"
#include "LXMastodonStatus.h"
#include "LXMastodonStreamHandle.h"
#include "ManualClock.h"
#include "MastodonEmojiRenderer.h"
#include "MastodonStatus.h"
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

const QStringList Words{
    QStringLiteral("rain"),    QStringLiteral("allotment"), QStringLiteral("finally"), QStringLiteral("storm"),
    QStringLiteral("coffee"),  QStringLiteral("train"),     QStringLiteral("late"),    QStringLiteral("again"),
    QStringLiteral("release"), QStringLiteral("build"),     QStringLiteral("green"),   QStringLiteral("today"),
    QStringLiteral("the"),     QStringLiteral("a"),         QStringLiteral("of"),      QStringLiteral("über"),
};

QJsonObject emoji(int index)
{
    const QString code = QStringLiteral("emoji_%1").arg(index);
    const bool animated = index % 3 == 0;
    const QString base = QStringLiteral("https://files.example.social/custom_emojis/%1").arg(code);
    return {{QStringLiteral("shortcode"), code},
            {QStringLiteral("url"), QString(base + (animated ? QStringLiteral(".gif") : QStringLiteral(".png")))},
            {QStringLiteral("static_url"), QString(base + QStringLiteral("_static.png"))},
            {QStringLiteral("visible_in_picker"), true}};
}

QJsonObject accountJSON(std::mt19937 &random, int index, const QJsonArray &emojis)
{
    QString name = QStringLiteral("Person %1").arg(index);
    if (!emojis.isEmpty()) {
        name += QStringLiteral(" :%1:").arg(emojis.at(0).toObject().value(QStringLiteral("shortcode")).toString());
    }
    const QString user = QStringLiteral("user%1").arg(random() % 500);
    return {{QStringLiteral("id"), QString::number(index)},
            {QStringLiteral("username"), user},
            {QStringLiteral("acct"), QString(user + QStringLiteral("@example.social"))},
            {QStringLiteral("display_name"), name},
            {QStringLiteral("note"), QStringLiteral("<p>Someone on the internet.</p>")},
            {QStringLiteral("avatar"), QStringLiteral("https://files.example.social/avatars/%1.png").arg(user)},
            {QStringLiteral("url"), QStringLiteral("https://example.social/@%1").arg(user)},
            {QStringLiteral("emojis"), emojis}};
}

// One status of the kinds a home timeline carries, its shape chosen by `random`.
QJsonObject statusJSON(std::mt19937 &random, int index)
{
    const int emojiCount = static_cast<int>(random() % 6);
    QJsonArray emojis;
    for (int i = 0; i < emojiCount; ++i) {
        emojis.append(emoji(static_cast<int>(random() % 40)));
    }
    QString content = QStringLiteral("<p>");
    const int words = 5 + static_cast<int>(random() % 40);
    for (int i = 0; i < words; ++i) {
        content += Words.at(static_cast<int>(random() % Words.size())) + QLatin1Char(' ');
        switch (random() % 12) {
        case 0:
            content += QStringLiteral("<a href=\"https://example.org/article/%1\" rel=\"nofollow noopener\" "
                                      "target=\"_blank\"><span class=\"invisible\">https://</span><span "
                                      "class=\"ellipsis\">example.org/article/</span></a> ")
                           .arg(random() % 1000);
            break;
        case 1:
            content += QStringLiteral("<span class=\"h-card\"><a href=\"https://example.social/@moss\" "
                                      "class=\"u-url mention\">@<span>moss</span></a></span> ");
            break;
        case 2:
            content += QStringLiteral("<a href=\"https://example.social/tags/rain\" class=\"mention hashtag\" "
                                      "rel=\"tag\">#<span>rain</span></a> ");
            break;
        case 3:
            content += QStringLiteral("</p><p>");
            break;
        default:
            break;
        }
    }
    for (const QJsonValue &e : std::as_const(emojis)) {
        content += QStringLiteral(":%1: ").arg(e.toObject().value(QStringLiteral("shortcode")).toString());
    }
    content += QStringLiteral("</p>");

    QJsonObject status{
        {QStringLiteral("id"), QString::number(100000 + index)},
        {QStringLiteral("created_at"), QStringLiteral("2024-05-01T10:15:30.123Z")},
        {QStringLiteral("content"), content},
        {QStringLiteral("spoiler_text"), random() % 10 == 0 ? QStringLiteral("food :emoji_3:") : QString()},
        {QStringLiteral("url"), QStringLiteral("https://example.social/@x/%1").arg(index)},
        {QStringLiteral("account"), accountJSON(random, index, emojis)},
        {QStringLiteral("favourited"), false},
        {QStringLiteral("reblogged"), false},
        {QStringLiteral("bookmarked"), false},
        {QStringLiteral("emojis"), emojis}};
    if (random() % 5 == 0) { // a repost wraps the status
        return {{QStringLiteral("id"), QString::number(900000 + index)},
                {QStringLiteral("created_at"), QStringLiteral("2024-05-01T10:16:00.000Z")},
                {QStringLiteral("content"), QString()},
                {QStringLiteral("account"), accountJSON(random, index + 1, {})},
                {QStringLiteral("reblog"), status}};
    }
    return status;
}

// The recorded-style stream: the text frames as the server sends them.
const QStringList &frames()
{
    static const QStringList recorded = [] {
        std::mt19937 random(20240501);
        QStringList result;
        for (int i = 0; i < StreamLength; ++i) {
            const QString payload =
                QString::fromUtf8(QJsonDocument(statusJSON(random, i)).toJson(QJsonDocument::Compact));
            const QJsonObject frame{{QStringLiteral("stream"), QJsonArray{QStringLiteral("user")}},
                                    {QStringLiteral("event"), QStringLiteral("update")},
                                    {QStringLiteral("payload"), payload}};
            result << QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact));
        }
        return result;
    }();
    return recorded;
}

// What the stream does with one text frame before rendering.
std::shared_ptr<LXMastodonStatus> parse(const QString &frame)
{
    const QJsonDocument document = QJsonDocument::fromJson(frame.toUtf8());
    const std::optional<QJsonObject> json =
        LXMastodonStreamHandle::findStatusDictionaryFromStreamEvent(document.object());
    return json ? std::make_shared<LXMastodonStatus>(*json, nullptr) : nullptr;
}

// The three texts rendered per status, with their emoji lists.
struct Texts
{
    QString content;
    QString spoiler;
    QString displayName;
    QList<LXMastodonEmoji> statusEmojis;
    QList<LXMastodonEmoji> userEmojis;
};

std::vector<Texts> texts()
{
    std::vector<Texts> result;
    for (const QString &frame : frames()) {
        const auto status = parse(frame);
        result.push_back({status->text(), status->spoiler().toHtmlEscaped(),
                          status->user()->displayName().toHtmlEscaped(), status->emojis(), status->user()->emojis()});
    }
    return result;
}

// A client to hand the statuses to, as the stream does; nothing is sent.
struct Environment
{
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    ManualClock clock;
    LXMastodonClient client{Keychain::system(), defaults, clock, QStringLiteral("https://quillfen.test/")};
};

// Made in main, inside the application's lifetime, so its queue stops before the application goes.
Environment *currentEnvironment = nullptr;

Environment &environment()
{
    return *currentEnvironment;
}

// Runs the benchmark loop on the client's callback queue, where statuses are really built.
template<typename Body>
void onQueue(benchmark::State &state, Body body)
{
    environment().client.callbackQueue().postAndWait([&] { body(state); });
}

void Ingest(benchmark::State &state)
{
    const QStringList &stream = frames();
    LXMastodonClient &client = environment().client;
    std::vector<double> perStatus;
    perStatus.reserve(static_cast<std::size_t>(stream.size()) * 8);
    onQueue(state, [&](benchmark::State &s) {
        for (auto _ : s) {
            for (const QString &frame : stream) {
                const auto start = std::chrono::steady_clock::now();
                auto status = std::make_shared<MastodonStatus>(parse(frame), client);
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
                benchmark::DoNotOptimize(MastodonEmojiRenderer::htmlWithEmojisReplaced(t.content, t.statusEmojis));
                benchmark::DoNotOptimize(MastodonEmojiRenderer::htmlWithEmojisReplaced(t.spoiler, t.statusEmojis));
                benchmark::DoNotOptimize(MastodonEmojiRenderer::htmlWithEmojisReplaced(t.displayName, t.userEmojis));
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
        html.push_back(MastodonEmojiRenderer::htmlWithEmojisReplaced(t.content, t.statusEmojis));
        html.push_back(MastodonEmojiRenderer::htmlWithEmojisReplaced(t.spoiler, t.statusEmojis));
        html.push_back(MastodonEmojiRenderer::htmlWithEmojisReplaced(t.displayName, t.userEmojis));
    }
    onQueue(state, [&](benchmark::State &s) {
        for (auto _ : s) {
            for (const QString &h : html) {
                benchmark::DoNotOptimize(RichText::fromHtml(h));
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
