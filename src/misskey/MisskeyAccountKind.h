#pragma once

class AccountKindRegistry;
class LXMisskeyClient;

// Registers the Misskey account kind ("LXMisskeyAccount"): its accounts come after the
// Mastodon-family ones in the account list, its streams are opened through `client` and wired with
// notices and reconnects. Called once at start-up, before the settings store first lists accounts.
namespace MisskeyAccountKind {

void registerKind(AccountKindRegistry &registry, LXMisskeyClient &client);

} // namespace MisskeyAccountKind
