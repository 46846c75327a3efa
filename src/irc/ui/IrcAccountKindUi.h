#pragma once

class AccountKindUiRegistry;
class Keychain;
class UserDefaults;

// The IRC kind's pieces in the preferences window: the "+" menu's "IRC…" item (the login sheet,
// whose new account waits until the user connects it), the account's detail view and the same
// sheet as its options. Registered once at start-up, with the same order as the account kind.
namespace IrcAccountKindUi {

void registerKindUi(AccountKindUiRegistry &registry, Keychain &keychain, UserDefaults &defaults, int order);

} // namespace IrcAccountKindUi
