#pragma once

class AccountKindRegistry;
class Keychain;
class LXIrcClient;
class UserDefaults;

// Registers the IRC account kind ("LXIrcAccount") at `order` in the account list: its accounts are
// loaded from `defaults` and `keychain`, its streams are opened through `client`, every line is a
// fresh notice, and a refused password stops the reconnects. Called once at start-up, before the settings store first
// lists accounts.
namespace IrcAccountKind {

void registerKind(AccountKindRegistry &registry, LXIrcClient &client, UserDefaults &defaults, Keychain &keychain,
                  int order);

} // namespace IrcAccountKind
