#pragma once

class AccountKindRegistry;
class LXMastodonClient;

// Registers the Mastodon-family account kind at `order` in the account list: its accounts are
// loaded from `client`'s stores, its streams are opened through `client` and wired with notices and
// reconnects. Called once at start-up, before the settings store first lists accounts.
namespace MastodonAccountKind {

void registerKind(AccountKindRegistry &registry, LXMastodonClient &client, int order);

} // namespace MastodonAccountKind
