#pragma once

class AccountKindRegistry;
class LXMastodonClient;

// Registers the Mastodon-family account kind: its accounts come first in the account list, its
// streams are opened through `client` and wired with notices and reconnects. Called once at
// start-up, before the settings store first lists accounts.
namespace MastodonAccountKind {

void registerKind(AccountKindRegistry &registry, LXMastodonClient &client);

} // namespace MastodonAccountKind
