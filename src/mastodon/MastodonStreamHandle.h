#pragma once

#include "AccountKindRegistry.h"
#include "StreamHandle.h"

#include <memory>

class Account;
class LXMastodonClient;
class LXMastodonStreamHandle;

// The stream controller's handle on one Mastodon-family stream: forwards the connection's events
// and wraps every arriving status in a MastodonStatus, rendering its rich text on the client's
// callback queue. Owned by the stream controller; owns the connection handle.
class MastodonStreamHandle : public StreamHandle
{
public:
    MastodonStreamHandle(std::shared_ptr<LXMastodonStreamHandle> handle, LXMastodonClient &client);
    ~MastodonStreamHandle() override;

    // The account kind's stream opener: a stream of `account` through `client`; null for an
    // account that is not a Mastodon-family one.
    static std::unique_ptr<StreamHandle> openStreamWithAccount(LXMastodonClient &client,
                                                               const std::shared_ptr<Account> &account);

    // How the stream controller treats these streams: a notice on connect, "Reconnecting" once per
    // outage, and no retries once the server refuses the account's credentials.
    static StreamWiring streamWiring();

    std::shared_ptr<LXMastodonStreamHandle> handle() const { return m_handle; }

    // Closes the connection without reporting that close.
    void disconnect() override;

private:
    std::shared_ptr<LXMastodonStreamHandle> m_handle;
};
