#pragma once

#include "Account.h"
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
};
