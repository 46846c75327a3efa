#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class Account;
class QObject;
class QWidget;

// What the preferences window's Accounts pane lends an account kind's windows. Main thread.
class AccountKindUiHost
{
public:
    virtual ~AccountKindUiHost() = default;

    // The parent of the kind's sheets and sign-in windows (the pane).
    virtual QWidget *hostWidget() = 0;
    // Accounts were added, changed or removed in the store without a stream to (re)start: the list
    // is reloaded. A new account added this way waits until the user connects it.
    virtual void accountsDidChange() = 0;
    // `account` was edited and saved; the list is reloaded and, if it was streaming, its stream
    // restarts on the new settings (a stopped account stays stopped).
    virtual void accountDidChangeRestartingStream(const std::shared_ptr<Account> &account) = 0;
    // `account` was edited and saved in a way that only a stream can show: the list is reloaded and
    // its stream (re)starts on the new settings, a stopped account's too.
    virtual void accountDidChangeStartingStream(const std::shared_ptr<Account> &account) = 0;
    // A sign-in finished with `account` saved: it is listed and starts streaming, and the sign-in
    // window is closed.
    virtual void accountDidSignIn(const std::shared_ptr<Account> &account) = 0;
    // Shows a sign-in window (made with hostWidget() as parent) and takes it over: one sign-in at a
    // time, so an earlier window still open is closed; it is closed when a sign-in finishes and
    // deleted once closed.
    virtual void showSignInWindow(QWidget *window) = 0;
    // A modal alert: `headline` says in words what failed, `details` (may be empty) why, often in
    // the server's words; both are shown as plain text.
    virtual void presentAlert(const QString &headline, const QString &details) = 0;
    // Something shown about the selected account changed without a change to the list (its update
    // state, its details): the detail view and the reconnect button are refreshed.
    virtual void accountStateDidChange() = 0;
    // Selects `account`'s row and shows its details. Returns the kind's detail view, or null when
    // the account is not listed (or its kind has no detail view).
    virtual QWidget *showAccountDetails(const std::shared_ptr<Account> &account) = 0;
};

// A kind's read-only detail view in the Accounts pane, made once; `showAccount` shows a selected
// account of the kind in it.
struct AccountDetailView
{
    QWidget *widget = nullptr;
    std::function<void(const std::shared_ptr<Account> &account)> showAccount;
};

// The user-interface pieces of one account kind, registered by the service's ui library at
// start-up. The pane iterates them in `order` (the kind's place in the account list); it knows no
// service. The badge beside an account's name is the account's own `serviceImage()`.
struct AccountKindUi
{
    QString kindName; // the AccountKind's name: accounts whose kind() is this use these pieces
    int order = 0;
    // The "+" menu's item: its text ("Service…"), an object name to find it by, and the add flow it
    // starts (sheets, sign-in) with the pane as host. Empty `addAccount`: no menu item.
    QString addMenuTitle;
    QString addMenuObjectName;
    std::function<void(AccountKindUiHost &host)> addAccount;
    // Makes the detail view. Empty: the kind's accounts show no details.
    std::function<AccountDetailView()> createDetailView;
    // Opens the options sheet for `account` (one of this kind), modal on host.hostWidget(); it
    // saves what the user changed and tells the host. Empty: no "Options…" button.
    std::function<void(AccountKindUiHost &host, const std::shared_ptr<Account> &account)> showOptions;
    // Whether the "+" menu shows the kind's item now; asked each time the menu opens. Empty: always.
    std::function<bool()> showsAddMenuItem;
    // Whether `account` must sign in again before it can stream. Empty: never.
    std::function<bool(const Account &account)> needsAuthentication;
    // Whether a change of `account`'s settings is on its way to its server: the pane shows a
    // spinner by the reconnect button and keeps that button disabled meanwhile. Empty: never.
    std::function<bool(const Account &account)> isUpdating;
    // Ties the kind's own change announcements to a host for as long as `context` lives (accounts
    // added or removed outside the pane → host.accountsDidChange(), an update under way or done →
    // host.accountStateDidChange()). Called once per host, on the main thread. Empty: nothing to watch.
    std::function<void(AccountKindUiHost &host, QObject *context)> watchChanges;
};

class AccountKindUiRegistry
{
public:
    static AccountKindUiRegistry &shared();

    // Replaces the pieces registered under the same kind name.
    void registerKindUi(AccountKindUi ui);
    const AccountKindUi *kindUi(const QString &kindName) const;
    // Every kind's pieces, in list order.
    const std::vector<AccountKindUi> &kindUis() const { return m_kindUis; }

private:
    std::vector<AccountKindUi> m_kindUis;
};
