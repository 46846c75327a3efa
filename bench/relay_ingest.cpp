// Cost of taking in Slack messages from the relay: 10,000 publication frames (about 700 bytes of
// JSON each, with names and a custom emoji) handed to the relay client's real-time connection as
// its socket would, through frame and payload decoding, the workspace check, rendering against a
// warm workspace cache and delivery to the stream controller, whose delegate moves each status to
// the GUI thread as the overlay does. Reports messages per second, the p99 time from a frame's
// arrival to showStatus (and to the GUI thread, which waits behind the whole burst), and the GUI
// thread's share of the CPU time spent.
//
//   relay_ingest --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
//   valgrind --tool=callgrind relay_ingest --benchmark_min_time=1x
#include "AccountKindRegistry.h"
#include "CentrifugeBenchSupport.h"
#include "CentrifugeClient.h"
#include "Clock.h"
#include "MemoryKeychain.h"
#include "NotificationCenter.h"
#include "QuillfenAppSession.h"
#include "QuillfenChannelSubscriptions.h"
#include "QuillfenEnterpriseClient.h"
#include "QuillfenServerAPI.h"
#include "SettingManager.h"
#include "SlackAccountKind.h"
#include "SlackInfoCache.h"
#include "StreamController.h"
#include "StreamControllerDelegate.h"
#include "UserDefaults.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <vector>

namespace {

constexpr int MessageCount = 10'000;
const std::string Channel = "slack:1:C0GENERAL";

qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<qint64>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::vector<QByteArray> publicationFrames()
{
    return CentrifugeBench::publicationFrames(MessageCount, Channel, "partyparrot");
}

using BenchTransport = CentrifugeBench::Transport;

// The overlay's part: notes when showStatus reached it, then moves the status to the GUI thread.
class Sink : public QObject, public StreamControllerDelegate
{
public:
    void streamControllerDidReceivedStatus(StreamController &, const std::shared_ptr<Status> &status) override
    {
        const qint64 shownAt = clock.nsecsElapsed();
        const int index = status->statusID().section(QLatin1Char('.'), -1).toInt() - 100000;
        if (index >= 0 && index < MessageCount) {
            shown[index] = shownAt;
        }
        QMetaObject::invokeMethod(
            this,
            [this, index] {
                if (index >= 0 && index < MessageCount) {
                    onGui[index] = clock.nsecsElapsed();
                }
                if (++received == MessageCount && loop != nullptr) {
                    loop->quit();
                }
            },
            Qt::QueuedConnection);
    }

    QElapsedTimer clock;
    std::vector<qint64> arrived = std::vector<qint64>(MessageCount);
    std::vector<qint64> shown = std::vector<qint64>(MessageCount);
    std::vector<qint64> onGui = std::vector<qint64>(MessageCount);
    int received = 0;
    QEventLoop *loop = nullptr;
};

__attribute__((noinline)) void deliverFrames(Sink &sink, const std::vector<QByteArray> &frames)
{
    for (std::size_t i = 0; i < frames.size(); ++i) {
        sink.arrived[i] = sink.clock.nsecsElapsed();
        BenchTransport::self->onBinaryMessage(frames[i]);
    }
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

void Ingest(benchmark::State &state)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    MemoryKeychain keychain;
    QuillfenServerEnvironment environment(QuillfenServerEnvironment::production, &defaults);
    QuillfenAppSession session(environment, QuillfenKeychain(&keychain));
    session.setToken(QStringLiteral("bench-session"));
    QuillfenServerAPI serverAPI(environment, session);
    SlackInfoCache cache(dir.filePath(QStringLiteral("cache")), QUrl(QStringLiteral("http://127.0.0.1:9/api/")));
    const QuillfenSlackAccount::Stores stores{&keychain, &defaults, &serverAPI, &session, &cache};

    // The workspace, listened to, its cache warm: the author and the custom emoji are known.
    QuillfenSlackAccount account(QStringLiteral("T0QUILL"), QStringLiteral("Quill"), QStringLiteral("quill.slack.com"),
                                 QStringLiteral("U0ME"), QStringLiteral("me"), stores);
    account.setLinkageId(1);
    account.setChannels(QMap<QString, QString>{{QStringLiteral("C0GENERAL"), QStringLiteral("general")}});
    account.save();
    defaults.setValue(QStringLiteral("streamingAccountIds"), QStringList{account.identifier()});
    SlackInfoCache::Snapshot snapshot;
    snapshot.teamId = QStringLiteral("T0QUILL");
    snapshot.updatedAt = QDateTime::currentDateTimeUtc();
    snapshot.users = {{QStringLiteral("U024BE7LH"), QStringLiteral("mirela"), QStringLiteral("Mirela Andov"),
                       QStringLiteral("Mirela"), QUrl(QStringLiteral("https://avatars.example/mirela.png"))}};
    snapshot.emoji = {{QStringLiteral("partyparrot"), QUrl(QStringLiteral("https://emoji.example/partyparrot.gif"))}};
    {
        QDir().mkpath(cache.directory());
        QFile file(cache.fileFor(QStringLiteral("T0QUILL")));
        file.open(QIODevice::WriteOnly);
        file.write(QJsonDocument(snapshot.toJson()).toJson(QJsonDocument::Compact));
    }

    AccountKindRegistry registry;
    SlackAccountKind::registerKind(registry, 3, stores);
    StreamController streams(registry, Clock::system());
    SettingManager settings(defaults, registry, streams, NotificationCenter::defaultCenter());
    QuillfenChannelSubscriptions subscriptions(stores, &settings);
    QuillfenEnterpriseClient client(stores, subscriptions, streams);
    client.setTransportFactory([](QObject *parent) { return std::make_unique<BenchTransport>(parent, Channel); });
    Sink sink;
    streams.setDelegate(&sink);
    client.updateConnection();
    while (!client.isConnected()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    const std::vector<QByteArray> frames = publicationFrames();
    std::vector<double> toShow;
    std::vector<double> toGui;
    qint64 guiCpu = 0;
    qint64 connectionCpu = 0;
    for (auto _ : state) {
        sink.received = 0;
        sink.clock.start();
        QEventLoop loop;
        sink.loop = &loop;
        const qint64 guiBefore = threadCpuNs();
        qint64 spent = 0;
        QMetaObject::invokeMethod(
            BenchTransport::current,
            [&] {
                const qint64 before = threadCpuNs();
                deliverFrames(sink, frames);
                spent = threadCpuNs() - before;
            },
            Qt::QueuedConnection);
        loop.exec();
        guiCpu += threadCpuNs() - guiBefore;
        // The connection's thread has finished its burst once every status reached the GUI thread.
        while (spent == 0) {
            QThread::yieldCurrentThread();
        }
        connectionCpu += spent;
        for (int i = 0; i < MessageCount; ++i) {
            toShow.push_back(static_cast<double>(sink.shown[i] - sink.arrived[i]) / 1e3);
            toGui.push_back(static_cast<double>(sink.onGui[i] - sink.arrived[i]) / 1e6);
        }
    }
    client.shutdown();
    serverAPI.stop();
    state.SetItemsProcessed(state.iterations() * MessageCount);
    state.counters["messages_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * MessageCount), benchmark::Counter::kIsRate);
    state.counters["p50_to_showStatus_us"] = percentile(toShow, 0.50);
    state.counters["p99_to_showStatus_us"] = percentile(toShow, 0.99);
    state.counters["p99_to_gui_ms"] = percentile(toGui, 0.99);
    state.counters["gui_share_pct"] = 100.0 * static_cast<double>(guiCpu) / static_cast<double>(guiCpu + connectionCpu);
}
BENCHMARK(Ingest)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
