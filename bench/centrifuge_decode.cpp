// The real-time client's receive path and its reconnect behaviour.
//
// DecodePublications: 100,000 publication frames (Slack-message-sized JSON payloads) handed to the
// client as its socket would, through frame reading and protobuf decoding to the delegate's
// publication event, on the client's own thread. Instructions per frame:
//   valgrind --tool=callgrind --toggle-collect='*deliverFrames*' bench/centrifuge_decode
//       --benchmark_filter=DecodePublications   (one line)
// and divide the total Ir by 100,000 (one iteration runs under callgrind).
// FrameReader: the pure reader alone, for comparison.
// ReconnectStorm: one connection to the relay server (in process) closed 100 times with a
// reconnect code; reports the jittered delays the client chose and how long each return took.

#include "CentrifugeBenchSupport.h"
#include "CentrifugeClient.h"
#include "RelayServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <numeric>

using namespace std::chrono_literals;

namespace {

constexpr int FrameCount = 100'000;
const std::string Channel = "slack:1:T0QUILL:C0GENERAL";

std::vector<QByteArray> publicationFrames()
{
    return CentrifugeBench::publicationFrames(FrameCount, Channel, "tada");
}

using BenchTransport = CentrifugeBench::Transport;

class CountingDelegate : public CentrifugeClientDelegate
{
public:
    void onConnected(const QString &, const QByteArray &) override { connected = true; }
    void onPublication(const QString &channel, const CentrifugePublication &publication) override
    {
        ++publications;
        bytes += publication.data.size() + channel.size();
    }
    std::atomic<bool> connected = false;
    std::atomic<long long> publications = 0;
    long long bytes = 0;
};

// Not inlined, so callgrind can count just this.
__attribute__((noinline)) void deliverFrames(BenchTransport *transport, const std::vector<QByteArray> &frames)
{
    for (const QByteArray &frame : frames) {
        transport->onBinaryMessage(frame);
    }
}

void DecodePublications(benchmark::State &state)
{
    const std::vector<QByteArray> frames = publicationFrames();
    qsizetype totalBytes = 0;
    for (const QByteArray &frame : frames) {
        totalBytes += frame.size();
    }
    CountingDelegate delegate;
    CentrifugeClientConfiguration configuration;
    configuration.transportFactory = [](QObject *parent) { return std::make_unique<BenchTransport>(parent, Channel); };
    CentrifugeClient client(QUrl(QStringLiteral("ws://bench.invalid/connection/websocket")), configuration, &delegate);
    client.connect();
    while (!delegate.connected) {
        QThread::msleep(1);
    }
    for (auto _ : state) {
        QMetaObject::invokeMethod(
            BenchTransport::current, [&] { deliverFrames(BenchTransport::self, frames); },
            Qt::BlockingQueuedConnection);
    }
    if (delegate.publications != static_cast<long long>(frames.size()) * state.iterations()) {
        state.SkipWithError("publications were lost");
    }
    state.SetItemsProcessed(state.iterations() * FrameCount);
    state.SetBytesProcessed(state.iterations() * totalBytes);
    state.counters["frame_bytes"] = static_cast<double>(totalBytes) / FrameCount;
}
BENCHMARK(DecodePublications)->UseRealTime()->Unit(benchmark::kMillisecond);

void FrameReader(benchmark::State &state)
{
    const std::vector<QByteArray> frames = publicationFrames();
    std::size_t replies = 0;
    for (auto _ : state) {
        for (const QByteArray &frame : frames) {
            replies += CentrifugeFrame::read<CentrifugeBench::proto::Reply>(frame, 1 << 20, nullptr).size();
        }
    }
    benchmark::DoNotOptimize(replies);
    state.SetItemsProcessed(state.iterations() * FrameCount);
}
BENCHMARK(FrameReader)->Unit(benchmark::kMillisecond);

class StormDelegate : public CentrifugeClientDelegate
{
public:
    void onConnected(const QString &, const QByteArray &) override { ++connects; }
    void onReconnectScheduled(int, std::chrono::milliseconds delay) override
    {
        QMutexLocker lock(&mutex);
        delays.push_back(delay);
    }
    std::atomic<int> connects = 0;
    QMutex mutex;
    std::vector<std::chrono::milliseconds> delays;
};

void waitUntil(const std::function<bool()> &condition)
{
    while (!condition()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// The default settings of the relay link: 0.5 s to 20 s back-off.
void ReconnectStorm(benchmark::State &state)
{
    constexpr int Closes = 100;
    for (auto _ : state) {
        RelayServer server;
        server.listen();
        RelayStore::Session &session = *server.store().createSession();
        const QString token = session.token;
        StormDelegate delegate;
        CentrifugeClientConfiguration configuration;
        configuration.headers = {{"Authorization", "Bearer " + token.toUtf8()}};
        configuration.name = QStringLiteral("storm");
        CentrifugeClient client(QUrl(server.webSocketUrl()), configuration, &delegate);
        client.connect();
        waitUntil([&] { return delegate.connects == 1; });
        std::vector<double> returns;
        QElapsedTimer timer;
        for (int i = 0; i < Closes; ++i) {
            timer.start();
            server.realtime().closeConnections(session.key, 3000, QStringLiteral("storm"));
            waitUntil([&] { return delegate.connects == i + 2; });
            returns.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        }
        QMutexLocker lock(&delegate.mutex);
        std::vector<double> delays;
        for (const auto delay : delegate.delays) {
            delays.push_back(static_cast<double>(delay.count()));
        }
        std::sort(delays.begin(), delays.end());
        state.counters["delays"] = static_cast<double>(delays.size());
        state.counters["delay_min_ms"] = delays.front();
        state.counters["delay_median_ms"] = delays[delays.size() / 2];
        state.counters["delay_max_ms"] = delays.back();
        state.counters["delay_mean_ms"] = std::accumulate(delays.begin(), delays.end(), 0.0) / delays.size();
        state.counters["return_mean_ms"] = std::accumulate(returns.begin(), returns.end(), 0.0) / returns.size();
        state.counters["return_max_ms"] = *std::max_element(returns.begin(), returns.end());
    }
}
BENCHMARK(ReconnectStorm)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
