#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class Account;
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
