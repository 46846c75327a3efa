#pragma once

#include "Error.h"

#include <memory>

class LXMastodonAccount;
class SettingOAuthWindowController;

// What the Mastodon-family sign-in window tells its owner. Called on the Mastodon client's
// callback queue, not on the main thread: implementations move to the main thread themselves.
class SettingOAuthWindowControllerDelegate
{
public:
    virtual ~SettingOAuthWindowControllerDelegate() = default;

    // A Mastodon-family account was signed in and saved.
    virtual void settingOAuthWindowControllerDidLoggedInAccount(SettingOAuthWindowController *controller,
                                                                const std::shared_ptr<LXMastodonAccount> &account) = 0;
    // The sign-in failed.
    virtual void settingOAuthWindowControllerReceivedError(SettingOAuthWindowController *controller,
                                                           const Error &error) = 0;
};
