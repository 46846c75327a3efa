#pragma once

#include "SettingOAuthWindowControllerDelegate.h"

#include <QObject>
#include <QString>

class AccountKindUiHost;
class AccountKindUiRegistry;
class LXMastodonClient;

// The Mastodon-family kind's pieces in the preferences window: the "+" menu's "Mastodon…" item
// (the server address sheet, the registration and the sign-in window), the account's detail view
// and its source sheet. Registered once at start-up, with the same order as the account kind.
namespace MastodonAccountKindUi {

void registerKindUi(AccountKindUiRegistry &registry, LXMastodonClient &client, int order);
// Registers the program on the server and opens its sign-in window through `host`; a refused
// address or registration is shown in an alert.
void addAccountWithHostName(AccountKindUiHost &host, LXMastodonClient &client, const QString &hostName);

} // namespace MastodonAccountKindUi

// Carries a sign-in window's result to the host: the saved account, or the error in an alert. It
// hears from the client's queue and moves to the main thread itself; once destroyed (with its
// window), late results go nowhere.
class MastodonSignInFlow : public QObject, public SettingOAuthWindowControllerDelegate
{
    Q_OBJECT
public:
    explicit MastodonSignInFlow(AccountKindUiHost &host, QObject *parent = nullptr);

    void settingOAuthWindowControllerDidLoggedInAccount(SettingOAuthWindowController *controller,
                                                        const std::shared_ptr<LXMastodonAccount> &account) override;
    void settingOAuthWindowControllerReceivedError(SettingOAuthWindowController *controller,
                                                   const Error &error) override;

private:
    AccountKindUiHost &m_host;
};
