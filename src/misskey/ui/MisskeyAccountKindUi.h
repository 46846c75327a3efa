#pragma once

#include <QString>

class AccountKindUiHost;
class AccountKindUiRegistry;
class LXMisskeyClient;

// The Misskey kind's pieces in the preferences window: the "+" menu's "Misskey…" item (the server
// address sheet, then the server's MiAuth page in the sign-in window), the account's detail view
// and its channel sheet. Registered once at start-up, with the same order as the account kind.
namespace MisskeyAccountKindUi {

void registerKindUi(AccountKindUiRegistry &registry, LXMisskeyClient &client, int order);

// Opens the MiAuth page of the server at `hostName` (as typed) in the sign-in window through
// `host`. The server's redirect with the session gets the token; the account is saved and handed to
// the host, or the failure shown in an alert. A plain http address beyond this computer is refused.
void addAccountWithHostName(AccountKindUiHost &host, LXMisskeyClient &client, const QString &hostName);

} // namespace MisskeyAccountKindUi
