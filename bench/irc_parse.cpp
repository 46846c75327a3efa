// Lines per second through what an IRC connection does with every read: cutting the byte stream
// into CR LF lines across read boundaries, decoding each line, and parsing it into a record.
// The stream is a mix of the server lines a busy channel brings (numerics, PRIVMSG with full
// prefixes, NOTICE, PING, JOIN/PART/QUIT, MODE), made up here, read in 2048-byte reads.
//
//   irc_parse
//   valgrind --tool=callgrind --toggle-collect='*processStream*' irc_parse --once
//   (instructions per line = the collected Ir / the line count printed)
#include "IRCLineReader.h"
#include "IRCProtocol.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QList>

#include <cstdio>
#include <cstring>
#include <random>

namespace {

constexpr int LineCount = 20000;

QByteArray makeStream(int lines)
{
    std::mt19937 random(4711); // fixed seed: every run reads the same stream
    const char *nicks[] = {"alice", "bob", "carol_", "dave-away", "erin", "frank", "grace", "heidi"};
    const char *words[] = {"the",         "rain",  "is",     "falling", "again", "over", "http://example.org/x",
                           "caf\xC3\xA9", "build", "passes", "now",     "?",     "lol",  "merge",
                           "review"};
    QByteArray stream;
    for (int i = 0; i < lines; ++i) {
        const char *nick = nicks[random() % std::size(nicks)];
        const QByteArray prefix =
            QByteArray(":") + nick + "!~" + nick + "@host-" + QByteArray::number(random() % 900) + ".example.net";
        QByteArray text;
        const int wordCount = 3 + static_cast<int>(random() % 18);
        for (int w = 0; w < wordCount; ++w) {
            text += (w ? " " : "") + QByteArray(words[random() % std::size(words)]);
        }
        const unsigned kind = random() % 100;
        if (kind < 60) {
            stream += prefix + " PRIVMSG #rain :" + text;
        } else if (kind < 70) {
            stream += ":irc.example.net NOTICE #rain :" + text;
        } else if (kind < 75) {
            stream += "PING :irc.example.net";
        } else if (kind < 82) {
            stream += prefix + " JOIN #rain";
        } else if (kind < 87) {
            stream += prefix + " PART #rain :" + text;
        } else if (kind < 91) {
            stream += prefix + " QUIT :Quit: " + text;
        } else if (kind < 95) {
            stream += prefix + " MODE #rain +o " + nick;
        } else {
            stream += ":irc.example.net 3" + QByteArray::number(10 + random() % 80) + " rainy #rain :" + text;
        }
        stream += "\r\n";
    }
    return stream;
}

// What the connection thread does for one stream; returns the records made, so nothing is optimised away.
__attribute__((noinline)) qsizetype processStream(const QByteArray &stream)
{
    IRCLineReader reader;
    const IRCProtocol &protocol = IRCProtocol::sharedInstance();
    qsizetype records = 0;
    for (qsizetype at = 0; at < stream.size(); at += 2048) {
        const QList<QByteArray> lines =
            reader.append(QByteArrayView(stream).sliced(at, std::min<qsizetype>(2048, stream.size() - at)));
        for (const QByteArray &line : lines) {
            const IRCMessage message = protocol.parseLine(IRCLineReader::decodeLine(line));
            records += message.trailing ? 2 : 1;
        }
    }
    return records;
}

void BM_ReadAndParse(benchmark::State &state)
{
    const QByteArray stream = makeStream(LineCount);
    for (auto _ : state) {
        benchmark::DoNotOptimize(processStream(stream));
    }
    state.SetItemsProcessed(state.iterations() * LineCount);
    state.SetBytesProcessed(state.iterations() * stream.size());
}
BENCHMARK(BM_ReadAndParse)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--once") == 0) {
        const QByteArray stream = makeStream(LineCount);
        const qsizetype records = processStream(stream);
        std::printf("lines %d, bytes %lld, records %lld\n", LineCount, static_cast<long long>(stream.size()),
                    static_cast<long long>(records));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
