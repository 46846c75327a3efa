#pragma once

#include "AccountKindUi.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class Account;
class QHBoxLayout;
class NotificationCenter;
class QListView;
class QMenu;
class QModelIndex;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QStandardItemModel;
class SettingManager;

// The preferences window's "Accounts" pane: the account list with each account's state, the
// selected account's details, connect/disconnect, adding and removing accounts, and each kind's
// options sheet. The kinds' pieces (the "+" menu's items and their add flows, detail views, options
// sheets) come from the account kinds' user-interface registry; the pane is their host and knows no
// service. Owned by the preferences window; main thread only.
class AccountsSettingView : public QWidget, public AccountKindUiHost
{
    Q_OBJECT
public:
    // What the pane works with; the process uses the system ones.
    struct Services
    {
        // The kinds' pieces; the process's shared registry when null.
        const AccountKindUiRegistry *kindUis = nullptr;
        // Whether an account must sign in again, besides those whose server refused them while
        // streaming (the stream controller knows those); by default none.
        std::function<bool(const Account &)> accountNeedsAuthentication;
        static Services system();
    };

    AccountsSettingView(SettingManager &settings, NotificationCenter &center, QWidget *parent = nullptr);
    AccountsSettingView(SettingManager &settings, NotificationCenter &center, Services services,
                        QWidget *parent = nullptr);
    ~AccountsSettingView() override;

    // Reloads the accounts from the settings store and shows them, keeping the selection.
    void updateAccountView();
    // Shows the selected account's details and the matching reconnect button.
    void updateAccountDetailView();
    // Selects the first streaming account in the list (the window does this when it first loads).
    void selectFirstStreamingAccount();
    // The account whose details are shown; null without a selection.
    std::shared_ptr<Account> detailSelectedAccount() const { return m_detailSelectedAccount; }

    // Actions of the pane's buttons.
    void connectOrDisconnectClicked();
    void addAccountButtonClicked();
    void deleteAccountClicked();
    void removeAccount(const std::shared_ptr<Account> &account);
    // The selected account's "Options…" button.
    void optionClicked();

    // AccountKindUiHost
    QWidget *hostWidget() override { return this; }
    void accountsDidChange() override;
    void accountDidChangeRestartingStream(const std::shared_ptr<Account> &account) override;
    void accountDidChangeStartingStream(const std::shared_ptr<Account> &account) override;
    void accountDidSignIn(const std::shared_ptr<Account> &account) override;
    void showSignInWindow(QWidget *window) override;
    void presentAlert(const QString &headline, const QString &details) override;
    void accountStateDidChange() override;
    QWidget *showAccountDetails(const std::shared_ptr<Account> &account) override;

    QListView *accountTableView() const { return m_accountTableView; }
    QStandardItemModel *accountModel() const { return m_accountModel; }
    QStackedWidget *accountDetailBox() const { return m_accountDetailBox; }
    QWidget *noAccountDetailView() const { return m_noAccountDetailView; }
    // A kind's page (its detail view with the "Options…" button below), its detail view and that
    // button; null for a kind without them.
    QWidget *detailPage(const QString &kindName) const;
    QWidget *detailView(const QString &kindName) const;
    QPushButton *optionButton(const QString &kindName) const;
    QPushButton *reconnectButton() const { return m_reconnectButton; }
    QPushButton *addAccountButton() const { return m_addAccountButton; }
    QPushButton *removeAccountButton() const { return m_removeAccountButton; }
    QMenu *addAccountMenu() const { return m_addAccountMenu; }
    // Brings the "+" menu's items up to date with what each kind offers now (done as it opens).
    void updateAddAccountMenu();
    // The spinner by the reconnect button while the selected account's settings go to its server;
    // null until first needed.
    QProgressBar *channelUpdateIndicator() const { return m_channelUpdateIndicator; }
    // The open sign-in window, if any.
    QWidget *signInWindow() const { return m_signInWindow; }

private:
    void setUpViews();
    void rowSelected(const QModelIndex &index);
    void selectAccountRow(int row);
    bool accountNeedsAuthentication(const Account &account) const;
    bool accountIsUpdating(const Account &account) const;
    void setChannelUpdateInProgress(bool inProgress);
    void closeSignInWindow();

    SettingManager &m_settings;
    NotificationCenter &m_center;
    Services m_services;
    std::shared_ptr<Account> m_detailSelectedAccount;
    QPointer<QWidget> m_signInWindow;
    bool m_reloading = false; // the list is being rebuilt: selection changes are not the user's

    QListView *m_accountTableView = nullptr;
    QStandardItemModel *m_accountModel = nullptr;
    QStackedWidget *m_accountDetailBox = nullptr;
    QWidget *m_noAccountDetailView = nullptr;
    // One page per kind with a detail view, by kind name.
    struct KindPage
    {
        QWidget *page = nullptr;
        AccountDetailView detail;
        QPushButton *optionButton = nullptr;
    };
    QHash<QString, KindPage> m_kindPages;
    QPushButton *m_reconnectButton = nullptr;
    QPushButton *m_addAccountButton = nullptr;
    QPushButton *m_removeAccountButton = nullptr;
    QMenu *m_addAccountMenu = nullptr;
    QHash<QString, QAction *> m_addMenuItems; // by kind name
    QHBoxLayout *m_reconnectRow = nullptr;
    QProgressBar *m_channelUpdateIndicator = nullptr;
};
