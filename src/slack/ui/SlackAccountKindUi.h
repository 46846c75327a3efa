#pragma once

#include "QuillfenSlackAccount.h"

class AccountKindUiHost;
class AccountKindUiRegistry;
class QuillfenEnterpriseAuthWindowController;

// The Slack kind's pieces in the preferences window: the "+" menu's "Slack…" item, which signs a
// workspace in on the relay's log-in page. Registered once at start-up, with the same order as the
// account kind.
namespace SlackAccountKindUi {

void registerKindUi(AccountKindUiRegistry &registry, int order,
                    const QuillfenSlackAccount::Stores &stores = QuillfenSlackAccount::Stores::system());

// Opens the sign-in window for a new workspace. The signed-in account goes to the host (listed and
// connected); a failure is shown in an alert of its own; closing the window ends it silently. The
// host is told nothing once its widget is gone.
QuillfenEnterpriseAuthWindowController *
addAccount(AccountKindUiHost &host,
           const QuillfenSlackAccount::Stores &stores = QuillfenSlackAccount::Stores::system());

} // namespace SlackAccountKindUi
