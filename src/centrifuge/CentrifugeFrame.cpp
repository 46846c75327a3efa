/*
 * Encodes and decodes length-prefixed protobuf messages. On the way out, append() writes the size
 * as a varint and then the message bytes. On the way in, split() walks a frame prefix by prefix
 * and yields positions into the caller's bytes, which parse() then decodes one at a time. Nothing
 * is kept between calls.
 */
#include "CentrifugeFrame.h"

#include <google/protobuf/message_lite.h>

namespace CentrifugeFrame {

std::optional<std::uint64_t> readVarint(QByteArrayView bytes, qsizetype &offset)
{
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (offset >= bytes.size()) {
            return std::nullopt;
        }
        // Seven bits a byte, lowest group first: 0xAC 0x02 gives 44 | (2 << 7) = 300.
        const auto byte = static_cast<std::uint8_t>(bytes[offset++]);
        value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

void appendVarint(QByteArray &out, std::uint64_t value)
{
    while (value >= 0x80) {
        out.append(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.append(static_cast<char>(value));
}

void append(QByteArray &out, const google::protobuf::MessageLite &message)
{
    // ByteSizeLong() also caches the sizes that the serialization below relies on, so the message
    // must not change in between.
    const std::size_t size = message.ByteSizeLong();
    appendVarint(out, size);
    const qsizetype start = out.size();
    out.resize(start + static_cast<qsizetype>(size));
    message.SerializeWithCachedSizesToArray(reinterpret_cast<std::uint8_t *>(out.data() + start));
}

std::vector<Slice> split(QByteArrayView frame, qsizetype maxMessageBytes, QString *error, qsizetype *empty)
{
    std::vector<Slice> slices;
    qsizetype offset = 0;
    while (offset < frame.size()) {
        const std::optional<std::uint64_t> length = readVarint(frame, offset);
        if (!length) {
            if (error != nullptr) {
                *error = QStringLiteral("the frame ends inside a length");
            }
            return {};
        }
        if (*length > static_cast<std::uint64_t>(maxMessageBytes)) {
            if (error != nullptr) {
                *error = QStringLiteral("a message of %1 bytes is over the limit").arg(*length);
            }
            return {};
        }
        // The offset is already past the prefix here; comparing with the remainder avoids an
        // addition that could overflow.
        if (*length > static_cast<std::uint64_t>(frame.size() - offset)) {
            if (error != nullptr) {
                *error = QStringLiteral("the frame ends inside a message");
            }
            return {};
        }
        if (*length == 0 && empty != nullptr) {
            // Added to the caller's count, which is not reset here. Without a counter, an empty
            // message becomes a slice of length 0.
            ++*empty;
            continue;
        }
        slices.push_back({offset, static_cast<qsizetype>(*length)});
        offset += static_cast<qsizetype>(*length);
    }
    return slices;
}

bool parse(google::protobuf::MessageLite &message, QByteArrayView bytes)
{
    return message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
}

} // namespace CentrifugeFrame
