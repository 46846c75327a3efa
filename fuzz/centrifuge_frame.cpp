// A WebSocket message from the real-time server through the frame reader and the protobuf decoder,
// as replies (what the client reads) and as commands (what the relay server reads). Besides crashes
// it checks that an accepted frame is cut exactly at its length prefixes and that what was decoded
// encodes back into a frame that reads the same way.

#include "CentrifugeFrame.h"
#include "FuzzSupport.h"
#include "client.pb.h"

#include <google/protobuf/stubs/logging.h>

#include <algorithm>
#include <cstdint>

namespace {

constexpr qsizetype MaxMessageBytes = 4096;

template<class Message>
void roundTrip(QByteArrayView frame)
{
    QString error;
    const std::vector<Message> messages = CentrifugeFrame::read<Message>(frame, MaxMessageBytes, &error);
    if (!error.isEmpty()) {
        FUZZ_CHECK(messages.empty());
        return;
    }
    const std::vector<CentrifugeFrame::Slice> slices = CentrifugeFrame::split(frame, MaxMessageBytes, nullptr);
    FUZZ_CHECK(slices.size() == messages.size());
    qsizetype end = 0;
    for (const CentrifugeFrame::Slice &slice : slices) {
        // Each message starts after its own length prefix, right where the one before ended.
        FUZZ_CHECK(slice.offset > end);
        end = slice.offset + slice.length;
    }
    FUZZ_CHECK(end == frame.size());
    // Counting empty messages instead of listing them leaves exactly the others.
    qsizetype empty = 0;
    const std::vector<CentrifugeFrame::Slice> filled = CentrifugeFrame::split(frame, MaxMessageBytes, nullptr, &empty);
    FUZZ_CHECK(filled.size() + static_cast<std::size_t>(empty) == slices.size());
    FUZZ_CHECK(std::all_of(filled.begin(), filled.end(), [](const CentrifugeFrame::Slice &s) { return s.length > 0; }));

    QByteArray again;
    for (const Message &message : messages) {
        CentrifugeFrame::append(again, message);
    }
    QString againError;
    const std::vector<Message> reread = CentrifugeFrame::read<Message>(again, MaxMessageBytes * 2, &againError);
    FUZZ_CHECK(againError.isEmpty());
    FUZZ_CHECK(reread.size() == messages.size());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Every string field that is not UTF-8 would print a line; those inputs are expected by the thousand.
    google::protobuf::SetLogHandler(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView frame(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    roundTrip<centrifugal::centrifuge::protocol::Reply>(frame);
    roundTrip<centrifugal::centrifuge::protocol::Command>(frame);
    return 0;
}
