#pragma once

#include "Account.h"

#include <memory>

// What the stream controller and the settings store need of the relay link, which streams the
// accounts that reach us through the relay server. The relay client implements it and registers
// itself with the stream controller.
class RelayStreamingClient
{
public:
    virtual ~RelayStreamingClient() = default;

    virtual bool isAccountUsingQuillfenServer(const Account &account) const = 0;
    virtual void startStreamingWithAccount(const std::shared_ptr<Account> &account) = 0;
    virtual void stopStreamingWithAccount(const std::shared_ptr<Account> &account) = 0;
    // The user switched the account's streaming on or off.
    virtual void accountStreamingStateChangedWithAccount(const std::shared_ptr<Account> &account) = 0;
};
