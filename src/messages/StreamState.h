#pragma once

#include "Account.h"
#include "Clock.h"
#include "StreamHandle.h"

#include <memory>

// What the stream controller keeps for one streamed account.
struct StreamState
{
    explicit StreamState(std::shared_ptr<Account> account) : account(std::move(account)) {}

    bool scheduledReconnect = false;
    std::shared_ptr<Account> account;
    std::unique_ptr<StreamHandle> handle; // may be null
    // Changes with every new handle, so events of a replaced handle can be told apart.
    quint64 handleGeneration = 0;
    // Attempts that failed since the stream last connected; they set the next reconnect's delay.
    int failedAttempts = 0;
    // This outage's disconnect or error notice has been shown.
    bool outageNoticeShown = false;
    // The service refused the account's credentials: no reconnects until the stream is started anew.
    bool needsAuthentication = false;
    // Runs the pending reconnect; made on first use and reused, since it may be restarted from its
    // own callback.
    std::unique_ptr<ClockTimer> reconnectTimer;
};
