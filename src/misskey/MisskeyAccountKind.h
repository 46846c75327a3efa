#pragma once

class AccountKindRegistry;
class LXMisskeyClient;

// Registers the Misskey account kind ("LXMisskeyAccount") at `order` in the account list: its
// accounts are loaded from `client`'s stores, its streams are opened through `client` and wired
// with notices and reconnects. Called once at start-up, before the settings store first lists accounts.
namespace MisskeyAccountKind {

void registerKind(AccountKindRegistry &registry, LXMisskeyClient &client, int order);

} // namespace MisskeyAccountKind
