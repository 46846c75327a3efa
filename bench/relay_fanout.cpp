// Relay instances, many real-time clients on one channel: how many publications per second reach
// them, how long one takes from the publish call on the first instance to a client (p50, p99), and
// what a connection costs the relay in memory. Each instance runs as its own process
// (quillfen-relay --trial) on one database: an SQLite file for one instance, or a private
// PostgreSQL cluster that several share (the clients are spread over them, and a publication made
// on the first reaches the others through the database). The clients are raw WebSockets on one
// thread of this process, speaking the protocol's protobuf framing.
//
//   build/bench/relay_fanout [--clients 1000] [--messages 200] [--instances 1]
//                            [--database sqlite|postgresql|memory] [--relay build/server/quillfen-relay]
#include "CentrifugeFrame.h"
#include "PostgresCluster.h"
#include "client.pb.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace proto = centrifugal::centrifuge::protocol;

namespace {

// The steady clock never jumps with wall-clock adjustments. Publish and arrival stamps both come
// from this process, so their difference is a true duration even though the relays run as other
// processes.
qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Runs this thread's event loop until the condition holds or the time is up. Socket, process and
// reply handlers run inside it, so they share state with main without locks, and nothing arrives
// while main is outside it. The condition is tested before the clock, so one that already holds
// succeeds whatever the timeout.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Resident size of another process, from the kernel's text: "VmRSS:   51200 kB" loses its
// six-character label, is trimmed, and gives 51200. Returns -1 when the process is gone or the
// line is absent.
qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toLongLong();
        }
    }
    return -1;
}

// One connection's state. Socket handlers keep a raw pointer to it, so it must not move once they
// are connected.
struct Client
{
    std::unique_ptr<QWebSocket> socket;
    // Set by the protocol's connect reply, which comes later than the WebSocket handshake.
    bool connected = false;
    int received = 0;
};

} // namespace

// The order of phases matters: start the relays, read their idle memory, connect the clients, read
// memory again, publish, wait for the deliveries, then report. Each memory reading is meaningful
// only between its neighbours.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption clientsOption(QStringLiteral("clients"), QStringLiteral("real-time clients"),
                                           QStringLiteral("n"), QStringLiteral("1000"));
    const QCommandLineOption messagesOption(QStringLiteral("messages"), QStringLiteral("publications"),
                                            QStringLiteral("n"), QStringLiteral("200"));
    const QCommandLineOption relayOption(QStringLiteral("relay"), QStringLiteral("the relay program"),
                                         QStringLiteral("path"), QStringLiteral(QUILLFEN_RELAY_PROGRAM));
    const QCommandLineOption instancesOption(QStringLiteral("instances"), QStringLiteral("relay instances"),
                                             QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption databaseOption(QStringLiteral("database"),
                                            QStringLiteral("sqlite, postgresql, or memory (one instance)"),
                                            QStringLiteral("engine"), QStringLiteral("sqlite"));
    parser.addOptions({clientsOption, messagesOption, relayOption, instancesOption, databaseOption});
    parser.process(app);
    const int clientCount = parser.value(clientsOption).toInt();
    const int messageCount = parser.value(messagesOption).toInt();
    // At least one, because the first instance's output supplies the tokens and the publish
    // address, and the count is a divisor when clients are spread. Text that is not a number
    // parses as 0 and also becomes 1.
    const int instanceCount = std::max(1, parser.value(instancesOption).toInt());
    const QString engine = parser.value(databaseOption);

    QTemporaryDir dir;
    // Declared before the relays, as is the directory, so on an early return the relay processes
    // are destroyed while their database and key file still exist.
    PostgresCluster cluster;
    // Stays empty for the memory engine, and then no --store argument is passed.
    QString database;
    if (engine == QLatin1String("postgresql")) {
        QString error;
        if (!cluster.start(&error)) {
            std::fprintf(stderr, "the PostgreSQL cluster did not start: %s\n", qPrintable(error));
            return 1;
        }
        database = cluster.url().toString();
    } else if (engine == QLatin1String("sqlite")) {
        database = dir.filePath(QStringLiteral("relay.db"));
    }
    if (instanceCount > 1 && engine != QLatin1String("postgresql")) {
        std::fprintf(stderr, "several instances share a PostgreSQL database: --database postgresql\n");
        return 1;
    }

    std::vector<std::unique_ptr<QProcess>> relays;
    // Sized once, so the reference each start-up loop pass takes into it stays valid.
    std::vector<QMap<QString, QString>> printed(static_cast<std::size_t>(instanceCount));
    for (int i = 0; i < instanceCount; ++i) {
        // Every instance is given the same key file; the clients later present the first
        // instance's session token to all of them.
        QStringList arguments{QStringLiteral("--trial"),         QStringLiteral("--test-control"),
                              QStringLiteral("--ping-interval"), QStringLiteral("25"),
                              QStringLiteral("--key-file"),      dir.filePath(QStringLiteral("secret.key"))};
        // Only the first instance opens the demo session, which is why the tokens and linkage are
        // read from its output alone.
        if (i == 0) {
            arguments << QStringLiteral("--demo-session");
        }
        if (!database.isEmpty()) {
            arguments << QStringLiteral("--store") << database;
        }
        auto relay = std::make_unique<QProcess>();
        // Errors go straight to this program's stderr, leaving stdout to carry only the lines
        // parsed below.
        relay->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        relay->start(parser.value(relayOption), arguments);
        QProcess *process = relay.get();
        QMap<QString, QString> &lines = printed[static_cast<std::size_t>(i)];
        // The condition also does the reading: each poll drains the finished lines into a map, so
        // "demo-linkage 7" is stored as 7 under demo-linkage, and a bare "ready" gets an empty
        // value. A process that exits ends the wait early, hence the second check for "ready".
        if (!waitUntil(
                [&] {
                    while (process->canReadLine()) {
                        const QList<QByteArray> parts = process->readLine().trimmed().split(' ');
                        lines.insert(QString::fromUtf8(parts.value(0)), QString::fromUtf8(parts.value(1)));
                    }
                    return lines.contains(QStringLiteral("ready")) || process->state() == QProcess::NotRunning;
                },
                20000) ||
            !lines.contains(QStringLiteral("ready"))) {
            std::fprintf(stderr, "relay instance %d did not start\n", i + 1);
            return 1;
        }
        relays.push_back(std::move(relay));
    }
    const QString base = printed[0].value(QStringLiteral("relay-url"));
    const QByteArray controlToken = printed[0].value(QStringLiteral("control-token")).toUtf8();
    const QByteArray sessionToken = printed[0].value(QStringLiteral("demo-token")).toUtf8();
    const qint64 linkage = printed[0].value(QStringLiteral("demo-linkage")).toLongLong();
    const auto memoryKiB = [&relays] {
        qint64 total = 0;
        for (const auto &relay : relays) {
            total += residentKiB(relay->processId());
        }
        return total;
    };
    // The baseline has to be read after every instance is ready and before the first socket opens.
    const qint64 idleKiB = memoryKiB();

    // Encoded once; every client sends the same bytes.
    QByteArray connect;
    {
        proto::Command command;
        command.set_id(1);
        command.mutable_connect()->set_name("bench");
        CentrifugeFrame::append(connect, command);
    }
    std::vector<qint64> latencies;
    // Reserved up front so that no reallocation falls in the middle of the deliveries being timed:
    // 1000 clients and 200 messages make 200,000 entries.
    latencies.reserve(static_cast<std::size_t>(clientCount) * messageCount);
    // Never resized after this, which keeps the pointers captured by the handlers valid.
    std::vector<Client> clients(static_cast<std::size_t>(clientCount));
    // Round robin: with 3 instances, clients 0, 1, 2 and 3 go to instances 0, 1, 2 and 0.
    int nextInstance = 0;
    for (Client &client : clients) {
        client.socket = std::make_unique<QWebSocket>(QString(), QWebSocketProtocol::VersionLatest);
        QWebSocket *socket = client.socket.get();
        Client *state = &client;
        QObject::connect(socket, &QWebSocket::connected, [socket, connect] { socket->sendBinaryMessage(connect); });
        QObject::connect(
            socket, &QWebSocket::binaryMessageReceived, [state, socket, &latencies](const QByteArray &frame) {
                // Stamped before decoding, so parsing this frame is not counted. Time spent
                // waiting behind other clients' frames on this thread is.
                const qint64 arrived = nowNs();
                QString error;
                // One WebSocket message can hold several replies; they share one arrival time.
                for (const proto::Reply &reply : CentrifugeFrame::read<proto::Reply>(frame, 1 << 20, &error)) {
                    if (reply.has_connect()) {
                        state->connected = true;
                    } else if (reply.has_push() && reply.push().has_pub()) {
                        ++state->received;
                        const QJsonObject payload =
                            QJsonDocument::fromJson(QByteArray::fromStdString(reply.push().pub().data())).object();
                        latencies.push_back(arrived - payload.value(QLatin1String("sent")).toString().toLongLong());
                    } else if (reply.id() == 0 && !reply.has_push()) {
                        socket->sendBinaryMessage(QByteArray(1, '\0')); // answers the server's ping
                    }
                }
            });
        // Spread over the instances, as a balancer would.
        QNetworkRequest request(QUrl(
            printed[static_cast<std::size_t>(nextInstance++ % instanceCount)].value(QStringLiteral("websocket-url"))));
        request.setRawHeader("Authorization", "Bearer " + sessionToken);
        request.setRawHeader("Sec-WebSocket-Protocol", "centrifuge-protobuf");
        // Only begins the connection; the handlers above are already attached, and the handshake
        // proceeds once waitUntil runs the event loop.
        socket->open(request);
    }
    QElapsedTimer connecting;
    connecting.start();
    if (!waitUntil(
            [&] { return std::all_of(clients.begin(), clients.end(), [](const Client &c) { return c.connected; }); },
            120000)) {
        std::fprintf(stderr, "not every client connected\n");
        return 1;
    }
    const double connectSeconds = static_cast<double>(connecting.elapsed()) / 1000.0;
    // The condition is never true, so this is a half-second pause during which pings are still
    // answered.
    waitUntil([] { return false; }, 500); // let the relay settle before reading its memory
    const qint64 busyKiB = memoryKiB();

    QNetworkAccessManager network;
    QElapsedTimer publishing;
    publishing.start();
    int answered = 0;
    // Publications go out one at a time: the next waits for the previous answer, or for ten
    // seconds at most.
    for (int i = 0; i < messageCount; ++i) {
        QNetworkRequest request(QUrl(base + QStringLiteral("/control/publish")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.setRawHeader("X-Control-Token", controlToken);
        // The stamp is taken before the request is posted, so latency includes the HTTP leg to the
        // first instance. It travels as a string because a JSON number read as a double is exact
        // only up to 2^53.
        const QJsonObject payload{{QStringLiteral("type"), QStringLiteral("message")},
                                  {QStringLiteral("provider"), QStringLiteral("slack")},
                                  {QStringLiteral("text"), QStringLiteral("message %1").arg(i)},
                                  {QStringLiteral("sent"), QString::number(nowNs())}};
        QNetworkReply *reply =
            network.post(request, QJsonDocument(QJsonObject{{QStringLiteral("token"), QString::fromUtf8(sessionToken)},
                                                            {QStringLiteral("linkage_id"), linkage},
                                                            {QStringLiteral("channel_id"), QStringLiteral("C0GENERAL")},
                                                            {QStringLiteral("payload"), payload}})
                                      .toJson(QJsonDocument::Compact));
        // Also fires for failed requests, so this counts answers, not successes; a failed
        // publication shows up as missing deliveries.
        QObject::connect(reply, &QNetworkReply::finished, [reply, &answered] {
            ++answered;
            reply->deleteLater();
        });
        waitUntil([&] { return answered == i + 1; }, 10000);
    }
    // Widened before multiplying, so large runs do not overflow an int.
    const qint64 expected = static_cast<qint64>(clientCount) * messageCount;
    // A timeout is not an error here: the shortfall is printed and decides the exit code.
    waitUntil([&] { return static_cast<qint64>(latencies.size()) >= expected; }, 60000);
    // Covers publishing and the wait for the last delivery, and both printed rates divide by it.
    const double seconds = static_cast<double>(publishing.elapsed()) / 1000.0;

    std::sort(latencies.begin(), latencies.end());
    // Needs the sorted list. The index is rounded down: for 200,000 samples p99 takes index
    // 197,999. The empty check also keeps size() - 1 from wrapping around.
    const auto percentile = [&latencies](double p) {
        return latencies.empty()
                   ? 0.0
                   : static_cast<double>(
                         latencies[static_cast<std::size_t>(p * static_cast<double>(latencies.size() - 1))]) /
                         1e6;
    };
    std::printf("relay                   %d instance(s) on %s\n", instanceCount, qPrintable(engine));
    std::printf("clients                 %d (all connected in %.2f s)\n", clientCount, connectSeconds);
    std::printf("publications            %d\n", messageCount);
    std::printf("publications per second %.0f (each answered before the next)\n",
                static_cast<double>(messageCount) / seconds);
    std::printf("deliveries              %zu of %lld\n", latencies.size(), static_cast<long long>(expected));
    std::printf("deliveries per second   %.0f\n", static_cast<double>(latencies.size()) / seconds);
    std::printf("latency p50             %.2f ms\n", percentile(0.50));
    std::printf("latency p99             %.2f ms\n", percentile(0.99));
    // Growth shared over the clients: from 60,000 to 110,000 KiB with 1000 clients is 50 KiB each.
    // Only relay processes are counted, not the database's.
    std::printf("relay memory            %lld KiB idle, %lld KiB with the clients: %.1f KiB per connection\n",
                static_cast<long long>(idleKiB), static_cast<long long>(busyKiB),
                static_cast<double>(busyKiB - idleKiB) / clientCount);
    // Asks each relay to stop and gives it up to five seconds, one after the other.
    for (const auto &relay : relays) {
        relay->terminate();
        relay->waitForFinished(5000);
    }
    // Exact equality, so surplus deliveries fail the run just as lost ones do.
    return static_cast<qint64>(latencies.size()) == expected ? 0 : 1;
}
