#pragma once

// What the real-time benchmarks share: relayed Slack messages as publication frames, and a socket
// stand-in that lets a benchmark push those frames into a connection on its own thread.

#include "CentrifugeClient.h"
#include "CentrifugeFrame.h"
#include "client.pb.h"

#include <QByteArray>
#include <QObject>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace CentrifugeBench {

namespace proto = centrifugal::centrifuge::protocol;

// A relayed Slack message of 600 to 700 bytes of JSON with its names; `emoji` is the emoji code in
// its text. The message's index rides in its time stamp, so each status can be matched to its frame.
inline std::string slackPayload(int i, const std::string &emoji)
{
    return R"({"type":"message","provider":"slack","text":"Deploy )" + std::to_string(i) + " finished :" + emoji +
           R"(: <@U024BE7LH> the dashboards at <https://grafana.example.com/d/abc|grafana> look )"
           R"(fine, rollback plan is in <#C0GENERAL|general>; ping <!subteam^S0614TZR7|oncall> if latency climbs",)"
           R"("slack":{"ts":"1716300000.)" +
           std::to_string(100000 + i) +
           R"(","channel_id":"C0GENERAL","team_id":"T0QUILL","user":"U024BE7LH",)"
           R"("user_names":{"U024BE7LH":"Mirela Andov","U0G9QF9C6":"Tobias Quint"},)"
           R"("channel_names":{"C0GENERAL":"general","C0RANDOM":"random"},)"
           R"("user_group_names":{"S0614TZR7":"oncall"}}})";
}

// `count` publications on `channel`, offsets from 1.
inline std::vector<QByteArray> publicationFrames(int count, const std::string &channel, const std::string &emoji)
{
    std::vector<QByteArray> frames;
    frames.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        proto::Reply reply;
        reply.mutable_push()->set_channel(channel);
        reply.mutable_push()->mutable_pub()->set_data(slackPayload(i, emoji));
        reply.mutable_push()->mutable_pub()->set_offset(static_cast<std::uint64_t>(i + 1));
        QByteArray frame;
        CentrifugeFrame::append(frame, reply);
        frames.push_back(frame);
    }
    return frames;
}

// Stands in for the socket: opens at once, answers connect with `channel` as a server-side
// subscription, and lets the benchmark push frames in on the connection's thread (through
// `current`, the connection thread's context, and `self`).
class Transport final : public CentrifugeTransport
{
public:
    Transport(QObject *parent, std::string channel) : m_context(new QObject(parent)), m_channel(std::move(channel))
    {
        current = m_context;
        self = this;
    }
    ~Transport() override { delete m_context; }

    void open(const Request &) override
    {
        QMetaObject::invokeMethod(
            m_context, [this] { onOpened(); }, Qt::QueuedConnection);
    }
    void sendBinary(const QByteArray &message) override
    {
        QString error;
        const auto commands = CentrifugeFrame::read<proto::Command>(message, 1 << 20, &error);
        if (commands.empty() || !commands.front().has_connect()) {
            return; // pongs
        }
        proto::Reply reply;
        reply.set_id(commands.front().id());
        reply.mutable_connect()->set_client("bench");
        (*reply.mutable_connect()->mutable_subs())[m_channel].set_recoverable(true);
        QByteArray frame;
        CentrifugeFrame::append(frame, reply);
        QMetaObject::invokeMethod(
            m_context, [this, frame] { onBinaryMessage(frame); }, Qt::QueuedConnection);
    }
    qint64 bytesToWrite() const override { return 0; }
    void close() override {}

    static inline QObject *current = nullptr;
    static inline Transport *self = nullptr;

private:
    QObject *m_context;
    std::string m_channel;
};

} // namespace CentrifugeBench
