/*
 * Checks how length-prefixed protobuf messages are packed into one binary frame and read back, and
 * how long the reconnect back-off waits, all without a network. Frames are built through append or
 * appendVarint, sometimes with handwritten bytes added, and then read with a limit of 1024 bytes.
 * Reading gives either all messages or an error and none.
 */
#include "CentrifugeFrame.h"
#include "CentrifugeBackoff.h"
#include "client.pb.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
namespace proto = centrifugal::centrifuge::protocol;

namespace {

// Builds one publication with its length in front, so results can be joined into a larger frame.
QByteArray publicationFrame(const std::string &channel, const std::string &data)
{
    proto::Reply reply;
    reply.mutable_push()->set_channel(channel);
    reply.mutable_push()->mutable_pub()->set_data(data);
    QByteArray frame;
    CentrifugeFrame::append(frame, reply);
    return frame;
}

TEST(CentrifugeFrameTest, ReadsSeveralRepliesOfOneFrameInOrder)
{
    // A ping (zero length), two publications and a connect reply, as a server batches them.
    QByteArray frame(1, '\0');
    frame += publicationFrame("a", "first");
    frame += publicationFrame("b", "second");
    proto::Reply connect;
    connect.set_id(7);
    connect.mutable_connect()->set_client("c1");
    CentrifugeFrame::append(frame, connect);

    QString error;
    const std::vector<proto::Reply> replies = CentrifugeFrame::read<proto::Reply>(frame, 1024, &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_EQ(replies.size(), 4U);
    // The ping is not skipped by the reader: it comes back as an empty reply with id 0, which is
    // why four replies are expected.
    EXPECT_FALSE(replies[0].has_push());
    EXPECT_EQ(replies[0].id(), 0U);
    EXPECT_EQ(replies[1].push().pub().data(), "first");
    EXPECT_EQ(replies[2].push().channel(), "b");
    EXPECT_EQ(replies[3].id(), 7U);
    EXPECT_EQ(replies[3].connect().client(), "c1");
}

TEST(CentrifugeFrameTest, RefusesBrokenFramesAsAWhole)
{
    const QByteArray good = publicationFrame("a", "x");
    // 2000 bytes of data put the message over the limit of 1024 used below.
    const QByteArray big = publicationFrame("a", std::string(2000, 'x'));
    struct Case
    {
        const char *name;
        QByteArray frame;
    };
    const Case cases[] = {
        {"ends inside a length", good + QByteArray("\x80", 1)},
        {"ends inside a message", good + QByteArray("\x05\x01", 2)},
        {"length over the limit", big},
        {"varint of eleven bytes", QByteArray(11, '\xff')},
        {"message that does not decode", QByteArray("\x02\xff\xff", 3)},
        // Text fields must be UTF-8, as on the server's side.
        {"channel name that is not UTF-8", QByteArray("\x05\x22\x03\x12\x01\xff", 6)},
    };
    for (const Case &c : cases) {
        QString error;
        const std::vector<proto::Reply> replies = CentrifugeFrame::read<proto::Reply>(c.frame, 1024, &error);
        // Two of the cases begin with a valid message, and even that one must not be returned.
        EXPECT_TRUE(replies.empty()) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
    }
    QString error;
    // A frame without any bytes is no error; it just holds no replies.
    EXPECT_TRUE(CentrifugeFrame::read<proto::Reply>(QByteArray(), 1024, &error).empty());
    EXPECT_TRUE(error.isEmpty());
}

TEST(CentrifugeFrameTest, SkipsUnknownFields)
{
    QByteArray message;
    proto::Reply reply;
    reply.mutable_push()->set_channel("a");
    reply.mutable_push()->mutable_pub()->set_data("kept");
    message = QByteArray::fromStdString(reply.SerializeAsString());
    // Field 99 (varint) and field 100 (bytes), unknown to this schema.
    message += QByteArray("\x98\x06\x01\xa2\x06\x03xyz", 9);
    QByteArray frame;
    // Taken after the unknown fields were appended, so that the length covers them.
    CentrifugeFrame::appendVarint(frame, static_cast<std::uint64_t>(message.size()));
    frame += message;
    QString error;
    const std::vector<proto::Reply> replies = CentrifugeFrame::read<proto::Reply>(frame, 1024, &error);
    ASSERT_EQ(replies.size(), 1U);
    EXPECT_EQ(replies[0].push().pub().data(), "kept");
}

TEST(CentrifugeFrameTest, VarintsRoundTrip)
{
    // A varint byte carries 7 bits, so the values sit at the edges: 127 fits in one byte, 128
    // needs two, 16384 three and the largest value ten.
    for (const std::uint64_t value : {0ULL, 1ULL, 127ULL, 128ULL, 300ULL, 16384ULL, 0xFFFFFFFFULL, ~0ULL}) {
        QByteArray bytes;
        CentrifugeFrame::appendVarint(bytes, value);
        qsizetype offset = 0;
        EXPECT_EQ(CentrifugeFrame::readVarint(bytes, offset), value);
        // readVarint moves the offset past what it read, so it must end exactly at the last byte
        // written.
        EXPECT_EQ(offset, bytes.size());
    }
}

TEST(CentrifugeBackoffTest, FullJitterDelaysAsATable)
{
    // At step 5, 500 · 32 = 16000, so 0.5 gives 500 + 8000 = 8500 ms. At step 6 the 32000 is cut
    // to 20000, giving 10500. With 0.999 the sum is 20480 and is capped at 20000. A negative step
    // counts as 0, and step 400 must not overflow.
    struct Row
    {
        double random;
        int step;
        std::chrono::milliseconds expected;
    };
    // min 500 ms, max 20 s: min + random · min(max, min · 2^step), capped at max.
    const Row rows[] = {
        {0.0, 0, 500ms},   {0.5, 0, 750ms},   {0.5, 1, 1000ms},   {0.5, 2, 1500ms},    {0.5, 3, 2500ms},
        {0.5, 5, 8500ms},  {0.5, 6, 10500ms}, {0.5, 31, 10500ms}, {0.5, 400, 10500ms}, {0.999, 6, 20000ms},
        {0.999, 0, 999ms}, {0.0, 31, 500ms},  {0.25, 4, 2500ms},  {0.25, -3, 625ms},
    };
    for (const Row &row : rows) {
        const CentrifugeBackoff backoff(500ms, 20s, [&] { return row.random; });
        EXPECT_EQ(backoff.delay(row.step), row.expected) << "random " << row.random << " step " << row.step;
    }
    // The system source stays within the bounds.
    const CentrifugeBackoff system(500ms, 20s);
    // The values are random here, so only the bounds can be checked, well past step 6 where the
    // ceiling takes over.
    for (int step = 0; step < 40; ++step) {
        const auto delay = system.delay(step);
        EXPECT_GE(delay, 500ms);
        EXPECT_LE(delay, 20s);
    }
}

} // namespace
