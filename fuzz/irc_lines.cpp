// The bytes an IRC server sends, through the line reader (in reads of varying size) and the parser,
// and every message text through what makes it rain (CTCP, formatting codes). Besides crashes it
// checks the reader against a plain split of the whole input: no line is invented, lost or cut
// differently because of where the reads happened to end; and that no formatting code or other
// control character reaches a drop's text.

#include "FuzzSupport.h"
#include "IRCLineReader.h"
#include "IRCProtocol.h"
#include "IrcStreamHandle.h"
#include "LXIrcStreamHandle.h"

#include <cstdint>

namespace {

// Small, so over-long lines (dropped up to their line end) are common in fuzzed input.
constexpr qsizetype MaxLineLength = 48;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::ensureApplication(); // the rich text's fonts need it
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    // The first byte chooses how the rest is cut into reads.
    const unsigned cutSeed = data[0];
    const QByteArrayView stream(reinterpret_cast<const char *>(data) + 1, static_cast<qsizetype>(size - 1));

    IRCLineReader reader(MaxLineLength);
    QList<QByteArray> lines;
    qsizetype offset = 0;
    unsigned step = 0;
    while (offset < stream.size()) {
        ++step;
        const qsizetype length = std::min<qsizetype>(stream.size() - offset, 1 + (cutSeed * step + step) % 61);
        lines += reader.append(stream.sliced(offset, length));
        offset += length;
        FUZZ_CHECK(reader.bufferedBytes() <= MaxLineLength + 1);
    }

    // Every complete line of the plain split, in order; the ones that reached the length limit may
    // be missing (whether one was dropped depends on the reads), no other may.
    const QList<QByteArrayView> expected = [&] {
        QList<QByteArrayView> result;
        qsizetype start = 0;
        for (qsizetype end = stream.indexOf("\r\n", 0); end >= 0; end = stream.indexOf("\r\n", start)) {
            result << stream.sliced(start, end - start);
            start = end + 2;
        }
        return result;
    }();
    qsizetype next = 0;
    for (const QByteArray &line : std::as_const(lines)) {
        while (next < expected.size() && expected[next] != line) {
            FUZZ_CHECK(expected[next].size() >= MaxLineLength);
            ++next;
        }
        FUZZ_CHECK(next < expected.size());
        ++next;
    }
    for (; next < expected.size(); ++next) {
        FUZZ_CHECK(expected[next].size() >= MaxLineLength);
    }

    const IRCProtocol &protocol = IRCProtocol::sharedInstance();
    QString text;
    QList<IRCMessage> messages;
    for (const QByteArray &raw : std::as_const(lines)) {
        const QString line = IRCLineReader::decodeLine(raw);
        text += line + QStringLiteral("\r\n");
        if (line.isEmpty()) {
            continue;
        }
        const IRCMessage message = protocol.parseLine(line);
        FUZZ_CHECK(message.rawString == line);
        FUZZ_CHECK(message.prefix.has_value());
        FUZZ_CHECK(!message.trailing ||
                   (!message.parameters.isEmpty() && *message.trailing == message.parameters.last()));
        messages << message;
        if (!message.trailing) {
            continue;
        }
        const std::optional<QString> rains =
            LXIrcStreamHandle::textOfMessage(message.source.value_or(QString()), *message.trailing);
        if (const std::shared_ptr<Status> status = rains ? IrcStreamHandle::statusWithText(*rains) : nullptr) {
            FUZZ_CHECK(!status->text().isEmpty());
            FUZZ_CHECK(status->attributedText().string() == status->text());
            for (const QChar c : status->text()) {
                FUZZ_CHECK(c.unicode() >= 0x20 && c.unicode() != 0x7F);
            }
        }
    }
    // Parsing the joined text gives the same records as parsing line by line.
    FUZZ_CHECK(protocol.parse(text) == messages);
    return 0;
}
