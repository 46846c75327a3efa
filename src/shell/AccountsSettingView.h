#pragma once

#include "SettingOAuthWindowControllerDelegate.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class Account;
class Keychain;
class LXMastodonClient;
class NotificationCenter;
class QListView;
class QMenu;
class QModelIndex;
class QPushButton;
class QStackedWidget;
class QStandardItemModel;
class SettingAccountDetailIrcView;
class SettingAccountDetailMastodonView;
class SettingManager;
class UserDefaults;

// The preferences window's "Accounts" pane: the account list with each account's state, the
// selected account's details, connect/disconnect, adding and removing accounts, and each kind's
// options sheet. It is the sign-in window's delegate while a sign-in runs. Owned by the
// preferences window; main thread only.
class AccountsSettingView : public QWidget, public SettingOAuthWindowControllerDelegate
{
    Q_OBJECT
public:
    // What the add, sign-in and options flows work with; the process uses the system ones.
    struct Services
    {
        LXMastodonClient *mastodonClient = nullptr;
        Keychain *keychain = nullptr;
        UserDefaults *defaults = nullptr;
        // Whether an account must sign in again, besides those whose server refused them while
        // streaming (the stream controller knows those); none without a relay.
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

    // Actions of the pane's buttons and menu.
    void connectOrDisconnectClicked();
    void addAccountButtonClicked();
    void addMastodonAccountClicked();
    void addIrcAccountClicked();
    void deleteAccountClicked();
    void removeAccount(const std::shared_ptr<Account> &account);
    void mastodonOptionClicked();
    void ircOptionClicked();

    // Registers the program on the server (Mastodon-family, type 0) and opens its sign-in window.
    void addAccountWithHostNameAccountType(const QString &hostName, unsigned accountType);
    // "https://" in front unless the text starts with "http://" or "https://", one trailing "/" dropped.
    static QString normalizedHostName(const QString &hostName);
    // A finished sign-in: list the new account and let it stream.
    void handleDidLoginAccount(const std::shared_ptr<Account> &account);

    // SettingOAuthWindowControllerDelegate; called on the Mastodon client's queue.
    void settingOAuthWindowControllerDidLoggedInAccount(SettingOAuthWindowController *controller,
                                                        const std::shared_ptr<LXMastodonAccount> &account) override;
    void settingOAuthWindowControllerDidLoggedInMisskeyAccount(SettingOAuthWindowController *controller,
                                                               const std::shared_ptr<Account> &account) override;
    void settingOAuthWindowControllerReceivedError(SettingOAuthWindowController *controller,
                                                   const Error &error) override;

    QListView *accountTableView() const { return m_accountTableView; }
    QStandardItemModel *accountModel() const { return m_accountModel; }
    QStackedWidget *accountDetailBox() const { return m_accountDetailBox; }
    QWidget *noAccountDetailView() const { return m_noAccountDetailView; }
    QWidget *mastodonDetailPage() const { return m_mastodonDetailPage; }
    QWidget *ircDetailPage() const { return m_ircDetailPage; }
    SettingAccountDetailMastodonView *mastodonDetailView() const { return m_mastodonDetailView; }
    SettingAccountDetailIrcView *ircDetailView() const { return m_ircDetailView; }
    QPushButton *reconnectButton() const { return m_reconnectButton; }
    QPushButton *addAccountButton() const { return m_addAccountButton; }
    QPushButton *removeAccountButton() const { return m_removeAccountButton; }
    QPushButton *mastodonOptionButton() const { return m_mastodonOptionButton; }
    QPushButton *ircOptionButton() const { return m_ircOptionButton; }
    QMenu *addAccountMenu() const { return m_addAccountMenu; }
    // The open sign-in window, if any.
    SettingOAuthWindowController *oauthController() const;

private:
    void setUpViews();
    void rowSelected(const QModelIndex &index);
    void selectAccountRow(int row);
    bool accountNeedsAuthentication(const Account &account) const;
    void openOAuthWindow(SettingOAuthWindowController *window);
    // A modal alert: `headline` says what failed, `details` (may be empty) why.
    void presentAlert(const QString &headline, const QString &details);

    SettingManager &m_settings;
    NotificationCenter &m_center;
    Services m_services;
    std::shared_ptr<Account> m_detailSelectedAccount;
    QPointer<SettingOAuthWindowController> m_oauthController;
    bool m_reloading = false; // the list is being rebuilt: selection changes are not the user's

    QListView *m_accountTableView = nullptr;
    QStandardItemModel *m_accountModel = nullptr;
    QStackedWidget *m_accountDetailBox = nullptr;
    QWidget *m_noAccountDetailView = nullptr;
    QWidget *m_mastodonDetailPage = nullptr;
    QWidget *m_ircDetailPage = nullptr;
    SettingAccountDetailMastodonView *m_mastodonDetailView = nullptr;
    SettingAccountDetailIrcView *m_ircDetailView = nullptr;
    QPushButton *m_reconnectButton = nullptr;
    QPushButton *m_addAccountButton = nullptr;
    QPushButton *m_removeAccountButton = nullptr;
    QPushButton *m_mastodonOptionButton = nullptr;
    QPushButton *m_ircOptionButton = nullptr;
    QMenu *m_addAccountMenu = nullptr;
};
