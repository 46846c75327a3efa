#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace google::protobuf {
class MessageLite;
} // namespace google::protobuf

// The protobuf framing of the real-time protocol: every command or reply is preceded by its length
// as an unsigned varint, and one WebSocket message may carry several back to back. Pure functions of
// their bytes, so the reader is easy to fuzz and benchmark.
namespace CentrifugeFrame {

// Reads the varint at `offset`; the offset moves past it. Absent when the bytes end inside it or it
// is longer than ten bytes.
std::optional<std::uint64_t> readVarint(QByteArrayView bytes, qsizetype &offset);
void appendVarint(QByteArray &out, std::uint64_t value);

// Appends `message` with its length prefix.
void append(QByteArray &out, const google::protobuf::MessageLite &message);

// Splits a frame into its messages and decodes each into `Message`. A frame is refused as a whole
// (empty result, `error` set) when a length runs past the end, one message is longer than
// `maxMessageBytes`, or a message does not decode: a broken frame says nothing reliable about the
// rest of the stream. An empty frame holds no message.
template<class Message>
std::vector<Message> read(QByteArrayView frame, qsizetype maxMessageBytes, QString *error);

// The non-template part of read(): the [offset, length) slices of the frame. With `empty`, empty
// messages are only counted there, not listed: a frame of zero bytes holds one per byte.
struct Slice
{
    qsizetype offset;
    qsizetype length;
};
std::vector<Slice> split(QByteArrayView frame, qsizetype maxMessageBytes, QString *error, qsizetype *empty = nullptr);
bool parse(google::protobuf::MessageLite &message, QByteArrayView bytes);

template<class Message>
std::vector<Message> read(QByteArrayView frame, qsizetype maxMessageBytes, QString *error)
{
    std::vector<Message> messages;
    const std::vector<Slice> slices = split(frame, maxMessageBytes, error);
    messages.resize(slices.size());
    for (std::size_t i = 0; i < slices.size(); ++i) {
        if (!parse(messages[i], frame.sliced(slices[i].offset, slices[i].length))) {
            if (error != nullptr) {
                *error = QStringLiteral("message %1 of the frame does not decode").arg(i + 1);
            }
            return {};
        }
    }
    return messages;
}

} // namespace CentrifugeFrame
