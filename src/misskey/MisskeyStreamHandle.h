#pragma once

#include "AccountKindRegistry.h"
#include "StreamHandle.h"

#include <memory>

class Account;
class LXMisskeyClient;
class LXMisskeyStreamHandle;

// The stream controller's handle on one Misskey stream: forwards the connection's events and wraps
// every arriving note in a MisskeyStatus, rendering its rich text on the client's callback queue.
// Owned by the stream controller; owns the connection handle.
class MisskeyStreamHandle : public StreamHandle
{
public:
    explicit MisskeyStreamHandle(std::shared_ptr<LXMisskeyStreamHandle> handle);
    ~MisskeyStreamHandle() override;

    // The account kind's stream opener: a stream of `account` through `client`; null for an
    // account that is not a Misskey one.
    static std::unique_ptr<StreamHandle> openStreamWithAccount(LXMisskeyClient &client,
                                                               const std::shared_ptr<Account> &account);

    // How the stream controller treats these streams: "Connecting to" on connect, "Disconnected
    // from" once per outage when the server closes, a quiet restart after an error, and no retries
    // once the server refuses the token.
    static StreamWiring streamWiring();

    std::shared_ptr<LXMisskeyStreamHandle> handle() const { return m_handle; }

    // Closes the connection without reporting that close.
    void disconnect() override;

private:
    std::shared_ptr<LXMisskeyStreamHandle> m_handle;
};
