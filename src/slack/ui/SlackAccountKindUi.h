#pragma once

#include "QuillfenSlackAccount.h"

class AccountKindUiHost;
class AccountKindUiRegistry;
class QuillfenChannelSubscriptions;
class QuillfenEnterpriseAuthWindowController;
class QuillfenEnterpriseClient;

// The Slack kind's pieces in the preferences window: the "+" menu's "Slack…" item (shown while the
// relay offers Slack), which signs a workspace in on the relay's log-in page and then opens its
// channel picker; the workspace's detail view; the accounts' sign-in and channel-update states.
// Registered once at start-up, with the same order as the account kind.
namespace SlackAccountKindUi {

// What the pieces work with; null members mean the process's own.
struct Services
{
    QuillfenEnterpriseClient *relay = nullptr;
    QuillfenChannelSubscriptions *subscriptions = nullptr;
    QuillfenSlackAccount::Stores stores;
};

void registerKindUi(AccountKindUiRegistry &registry, int order, const Services &services = {});

// What "+ → Slack…" does: once a relay answers at the known address, signIn(); when none does (or
// none is set), first the sheet that asks for the relay's address, then signIn() once one answers.
void addAccount(AccountKindUiHost &host, const Services &services = {});

// Opens the sign-in window for a new workspace, or brings the one already open to the front. The
// signed-in account goes to the host (listed and connected) and its channel picker opens on the
// host's detail view; a failure is shown in an alert of its own; closing the window ends it
// silently. The host is told nothing once its widget is gone.
QuillfenEnterpriseAuthWindowController *signIn(AccountKindUiHost &host, const Services &services = {});

} // namespace SlackAccountKindUi
