#pragma once

#include "StreamHandle.h"

#include <memory>

class LXIrcStreamHandle;

// The stream controller's adapter for one IRC stream: every channel text becomes a DummyStatus, a
// plain notice whose rich text carries the line's formatting, and the connection's registration,
// end and failure become the connected, disconnected and error events. Owns the IRC handle and
// through it the connection.
class IrcStreamHandle : public StreamHandle
{
public:
    explicit IrcStreamHandle(std::unique_ptr<LXIrcStreamHandle> handle);
    ~IrcStreamHandle() override;

    LXIrcStreamHandle &handle() const { return *m_handle; }
    void disconnect() override;

    // The notice an IRC text rains as: its words as the text, its formatting as the rich text's
    // runs; null when nothing is left once the formatting codes are out.
    static std::shared_ptr<Status> statusWithText(const QString &text);

private:
    std::unique_ptr<LXIrcStreamHandle> m_handle;
};
