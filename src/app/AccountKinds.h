#pragma once

#include <QVariantMap>

#include <functional>

class AccountKindRegistry;
class AccountKindUiRegistry;

// The account kinds of this program, each registered with its order in the account list (menus,
// preferences): its accounts, streams and stream wiring with `kinds`, its windows with `uis`.
namespace AccountKindOrder {
inline constexpr int Mastodon = 0;
inline constexpr int Misskey = 1;
inline constexpr int Irc = 2;
inline constexpr int Slack = 3;
} // namespace AccountKindOrder

// Registers every kind with the process's own clients and stores. Called once at start-up, before
// the settings store first lists accounts.
void registerAccountKinds(AccountKindRegistry &kinds, AccountKindUiRegistry &uis);

// Starts what the services do once the application has launched: the relay link fetches the
// system constants (then `systemConstantsHandler` gets them on the main thread), checks its session
// and connects when a Slack account is listened to.
void launchAccountKindClients(std::function<void(const QVariantMap &)> systemConstantsHandler);

// Lets each client thread run what the closing streams left it, then ends it. Called once the
// streams have stopped, while everything still stands.
void stopAccountKindClients();
