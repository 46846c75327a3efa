#pragma once

#include "QuillfenSlackAccount.h"

class AccountKindRegistry;

// Registers the Slack account kind ("QuillfenSlackAccount") at `order` in the account list. Its
// accounts are listed like the others but open no stream of their own: the relay client delivers
// their messages. Called once at start-up, before the settings store first lists accounts.
namespace SlackAccountKind {

void registerKind(AccountKindRegistry &registry, int order,
                  const QuillfenSlackAccount::Stores &stores = QuillfenSlackAccount::Stores::system());

} // namespace SlackAccountKind
