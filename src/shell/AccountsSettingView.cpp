#include "AccountsSettingView.h"

#include "Dispatch.h"
#include "Error.h"
#include "InstanceInputWindowController.h"
#include "Keychain.h"
#include "LXIrcAccount.h"
#include "LXIrcLoginWindowController.h"
#include "LXMastodonAccount.h"
#include "LXMastodonApp.h"
#include "LXMastodonClient.h"
#include "LXMastodonSourceSelectionWindowController.h"
#include "NotificationCenter.h"
#include "SettingAccountCellView.h"
#include "SettingAccountDetailIrcView.h"
#include "SettingAccountDetailMastodonView.h"
#include "SettingManager.h"
#include "SettingOAuthWindowController.h"
#include "ShellLogging.h"
#include "StreamController.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace {

constexpr int kIdentifierRole = SettingAccountCellView::CellObjectRole + 1;

// A detail page: the service's read-only detail view with the kind's "Options…" button below it.
QWidget *detailPage(QWidget *detailView, QPushButton *optionButton, QWidget *parent)
{
    auto *page = new QWidget(parent);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(detailView);
    layout->addStretch();
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(optionButton);
    layout->addLayout(buttons);
    return page;
}

} // namespace

AccountsSettingView::Services AccountsSettingView::Services::system()
{
    return {.mastodonClient = &LXMastodonClient::shared(),
            .keychain = &Keychain::system(),
            .defaults = &UserDefaults::standard(),
            .accountNeedsAuthentication = {}};
}

AccountsSettingView::AccountsSettingView(SettingManager &settings, NotificationCenter &center, QWidget *parent)
    : AccountsSettingView(settings, center, Services::system(), parent)
{}

AccountsSettingView::AccountsSettingView(SettingManager &settings, NotificationCenter &center, Services services,
                                         QWidget *parent)
    : QWidget(parent), m_settings(settings), m_center(center), m_services(std::move(services))
{
    setUpViews();
    m_center.addObserver(this, SettingNotification::StreamingAccountsChanged,
                         [this](const Notification &) { updateAccountView(); });
    // A server that refuses an account's credentials changes its row while the window is open.
    connect(&m_settings.streamController(), &StreamController::accountNeedsAuthenticationChanged, this,
            &AccountsSettingView::updateAccountView);
    updateAccountView();
}

AccountsSettingView::~AccountsSettingView()
{
    m_center.removeObserver(this);
    // The sign-in window may still report from the client's queue; it must not reach a half-destroyed pane.
    if (m_oauthController) {
        m_oauthController->setDelegate(nullptr);
        delete m_oauthController;
    }
}

SettingOAuthWindowController *AccountsSettingView::oauthController() const
{
    return m_oauthController;
}

void AccountsSettingView::setUpViews()
{
    m_accountModel = new QStandardItemModel(this);
    m_accountTableView = new QListView(this);
    m_accountTableView->setObjectName(QStringLiteral("accountTableView"));
    m_accountTableView->setModel(m_accountModel);
    m_accountTableView->setItemDelegate(new SettingAccountCellView(m_accountTableView));
    m_accountTableView->setUniformItemSizes(true);
    m_accountTableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_accountTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_accountTableView->setMinimumWidth(240);
    connect(m_accountTableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection &selected) {
                rowSelected(selected.indexes().isEmpty() ? QModelIndex() : selected.indexes().first());
            });

    m_addAccountButton = new QPushButton(QStringLiteral("+"), this);
    m_addAccountButton->setToolTip(tr("Add an account"));
    m_removeAccountButton = new QPushButton(QStringLiteral("\u2212"), this);
    m_removeAccountButton->setToolTip(tr("Remove the selected account"));
    for (QPushButton *button : {m_addAccountButton, m_removeAccountButton}) {
        button->setFixedSize(32, 26);
    }
    connect(m_addAccountButton, &QPushButton::clicked, this, &AccountsSettingView::addAccountButtonClicked);
    connect(m_removeAccountButton, &QPushButton::clicked, this, &AccountsSettingView::deleteAccountClicked);

    // Misskey and Slack (relay) items join this menu once those services exist.
    m_addAccountMenu = new QMenu(this);
    QAction *mastodon = m_addAccountMenu->addAction(tr("Mastodon…"));
    mastodon->setObjectName(QStringLiteral("addMastodonAccount"));
    connect(mastodon, &QAction::triggered, this, &AccountsSettingView::addMastodonAccountClicked);
    QAction *irc = m_addAccountMenu->addAction(tr("IRC…"));
    irc->setObjectName(QStringLiteral("addIrcAccount"));
    connect(irc, &QAction::triggered, this, &AccountsSettingView::addIrcAccountClicked);

    auto *listButtons = new QHBoxLayout;
    listButtons->setSpacing(2);
    listButtons->addWidget(m_addAccountButton);
    listButtons->addWidget(m_removeAccountButton);
    listButtons->addStretch();
    auto *listColumn = new QVBoxLayout;
    listColumn->addWidget(m_accountTableView);
    listColumn->addLayout(listButtons);

    m_accountDetailBox = new QStackedWidget(this);
    m_noAccountDetailView = new QLabel(tr("No account selected"), m_accountDetailBox);
    static_cast<QLabel *>(m_noAccountDetailView)->setAlignment(Qt::AlignCenter);
    m_noAccountDetailView->setEnabled(false);
    m_accountDetailBox->addWidget(m_noAccountDetailView);

    m_mastodonDetailView = new SettingAccountDetailMastodonView;
    m_mastodonOptionButton = new QPushButton(tr("Options…"));
    connect(m_mastodonOptionButton, &QPushButton::clicked, this, &AccountsSettingView::mastodonOptionClicked);
    m_mastodonDetailPage = detailPage(m_mastodonDetailView, m_mastodonOptionButton, m_accountDetailBox);
    m_accountDetailBox->addWidget(m_mastodonDetailPage);

    m_ircDetailView = new SettingAccountDetailIrcView;
    m_ircOptionButton = new QPushButton(tr("Options…"));
    connect(m_ircOptionButton, &QPushButton::clicked, this, &AccountsSettingView::ircOptionClicked);
    m_ircDetailPage = detailPage(m_ircDetailView, m_ircOptionButton, m_accountDetailBox);
    m_accountDetailBox->addWidget(m_ircDetailPage);
    // The Misskey and Slack detail pages are added to the stack here once those services exist.

    auto *detailFrame = new QFrame(this);
    detailFrame->setFrameShape(QFrame::StyledPanel);
    auto *detailFrameLayout = new QVBoxLayout(detailFrame);
    detailFrameLayout->addWidget(m_accountDetailBox);

    m_reconnectButton = new QPushButton(tr("Connect"), this);
    m_reconnectButton->setMinimumWidth(110);
    connect(m_reconnectButton, &QPushButton::clicked, this, &AccountsSettingView::connectOrDisconnectClicked);
    auto *reconnectRow = new QHBoxLayout;
    reconnectRow->addStretch();
    reconnectRow->addWidget(m_reconnectButton);
    auto *detailColumn = new QVBoxLayout;
    detailColumn->addWidget(detailFrame, 1);
    detailColumn->addLayout(reconnectRow);

    auto *layout = new QHBoxLayout(this);
    layout->addLayout(listColumn, 2);
    layout->addLayout(detailColumn, 3);
    setMinimumSize(640, 360);
}

void AccountsSettingView::updateAccountView()
{
    const QString remembered = m_detailSelectedAccount ? m_detailSelectedAccount->identifier() : QString();
    m_settings.reloadAccounts();
    // A copy: switching streams below may reload the store's list under us.
    const QList<std::shared_ptr<Account>> accounts = m_settings.accounts();
    int selectedRow = -1;
    {
        const QScopedValueRollback reloading(m_reloading, true);
        m_accountModel->removeRows(0, m_accountModel->rowCount());
        for (int row = 0; row < accounts.size(); ++row) {
            const std::shared_ptr<Account> &account = accounts.at(row);
            SettingAccountCellObject object;
            object.isConnected = m_settings.isAccountStreaming(*account);
            object.needsAuthentication = accountNeedsAuthentication(*account);
            object.serviceImage = account->serviceImage();
            object.accountName = account->shortDisplayName();
            auto *item = new QStandardItem(object.serviceImage, object.accountName);
            item->setEditable(false);
            item->setData(QVariant::fromValue(object), SettingAccountCellView::CellObjectRole);
            item->setData(SettingAccountCellView::statusText(object), Qt::AccessibleDescriptionRole);
            item->setData(account->identifier(), kIdentifierRole);
            m_accountModel->appendRow(item);
            if (!remembered.isEmpty() && account->identifier() == remembered) {
                selectedRow = row;
            }
        }
    }
    selectAccountRow(selectedRow);
}

bool AccountsSettingView::accountNeedsAuthentication(const Account &account) const
{
    return m_settings.streamController().accountNeedsAuthentication(account) ||
           (m_services.accountNeedsAuthentication && m_services.accountNeedsAuthentication(account));
}

void AccountsSettingView::selectAccountRow(int row)
{
    {
        const QScopedValueRollback reloading(m_reloading, true);
        if (row >= 0) {
            m_accountTableView->selectionModel()->setCurrentIndex(m_accountModel->index(row, 0),
                                                                  QItemSelectionModel::ClearAndSelect);
        } else {
            m_accountTableView->selectionModel()->clear();
        }
    }
    // Set here rather than by the selection signal, which does not come when the row was already selected.
    const QString identifier = row >= 0 ? m_accountModel->index(row, 0).data(kIdentifierRole).toString() : QString();
    m_detailSelectedAccount = identifier.isEmpty() ? nullptr : m_settings.accountWithIdentifier(identifier);
    m_removeAccountButton->setEnabled(m_detailSelectedAccount != nullptr);
    updateAccountDetailView();
}

void AccountsSettingView::rowSelected(const QModelIndex &index)
{
    if (m_reloading) {
        return;
    }
    const QString identifier = index.isValid() ? index.data(kIdentifierRole).toString() : QString();
    m_detailSelectedAccount = identifier.isEmpty() ? nullptr : m_settings.accountWithIdentifier(identifier);
    m_removeAccountButton->setEnabled(m_detailSelectedAccount != nullptr);
    updateAccountDetailView();
}

void AccountsSettingView::selectFirstStreamingAccount()
{
    const QList<std::shared_ptr<Account>> accounts = m_settings.accounts();
    for (int row = 0; row < accounts.size() && row < m_accountModel->rowCount(); ++row) {
        if (m_settings.isAccountStreaming(*accounts.at(row))) {
            selectAccountRow(row);
            return;
        }
    }
}

void AccountsSettingView::updateAccountDetailView()
{
    const std::shared_ptr<Account> account = m_detailSelectedAccount;
    // Without a selection there is nothing to show or connect, whether or not accounts exist.
    if (m_settings.accounts().isEmpty() || !account) {
        m_accountDetailBox->setCurrentWidget(m_noAccountDetailView);
        m_reconnectButton->setEnabled(false);
        m_reconnectButton->setText(tr("Connect"));
        return;
    }
    const bool needsAuthentication = accountNeedsAuthentication(*account);
    // A channel update can only be in progress for relay accounts, which do not exist yet.
    const bool channelUpdateInProgress = false;
    m_reconnectButton->setEnabled(!needsAuthentication && !channelUpdateInProgress);

    const QString kind = account->kind();
    if (const auto mastodon = std::dynamic_pointer_cast<LXMastodonAccount>(account);
        mastodon && kind == QLatin1String(LXMastodonAccount::kindName)) {
        m_mastodonDetailView->setAccount(mastodon);
        m_accountDetailBox->setCurrentWidget(m_mastodonDetailPage);
    } else if (const auto irc = std::dynamic_pointer_cast<LXIrcAccount>(account);
               irc && kind == LXIrcAccount::DefaultsKey) {
        m_ircDetailView->setAccount(*irc);
        m_accountDetailBox->setCurrentWidget(m_ircDetailPage);
    } else {
        // Misskey and Slack accounts get their detail pages here once those services exist.
        m_accountDetailBox->setCurrentWidget(m_noAccountDetailView);
    }
    m_reconnectButton->setText(m_settings.isAccountStreaming(*account) ? tr("Disconnect") : tr("Connect"));
}

void AccountsSettingView::connectOrDisconnectClicked()
{
    const std::shared_ptr<Account> account = m_detailSelectedAccount;
    if (!account) {
        return;
    }
    m_settings.setStreamingStateForAccount(!m_settings.isAccountStreaming(*account), account);
    updateAccountView();
}

void AccountsSettingView::addAccountButtonClicked()
{
    m_addAccountMenu->popup(m_addAccountButton->mapToGlobal(QPoint(0, m_addAccountButton->height())));
}

void AccountsSettingView::addMastodonAccountClicked()
{
    auto *sheet = new InstanceInputWindowController(this);
    sheet->setAccountType(0);
    connect(sheet, &QDialog::finished, this, [this, sheet](int result) {
        sheet->deleteLater();
        if (result == 1) {
            addAccountWithHostNameAccountType(sheet->hostName(), sheet->accountType());
        }
    });
    sheet->open();
}

void AccountsSettingView::addIrcAccountClicked()
{
    auto *sheet = new LXIrcLoginWindowController(*m_services.keychain, *m_services.defaults, this);
    sheet->setAccount(nullptr);
    connect(sheet, &QDialog::finished, this, [this, sheet](int result) {
        sheet->deleteLater();
        if (result == 1 && sheet->account()) {
            // A new IRC account waits until the user connects it.
            sheet->account()->save();
            updateAccountView();
        }
    });
    sheet->open();
}

QString AccountsSettingView::normalizedHostName(const QString &hostName)
{
    QString text = hostName;
    if (!text.startsWith(QLatin1String("http://")) && !text.startsWith(QLatin1String("https://"))) {
        text.prepend(QLatin1String("https://"));
    }
    if (text.endsWith(QLatin1Char('/'))) {
        text.chop(1);
    }
    return text;
}

void AccountsSettingView::addAccountWithHostNameAccountType(const QString &hostName, unsigned accountType)
{
    const QString host = normalizedHostName(hostName);
    if (!InstanceInputWindowController::isSignInAllowed(host)) {
        // Tokens and passwords never cross the network unencrypted.
        presentAlert(tr("Quillfen signs in only over an encrypted connection."),
                     tr("%1 is a plain http address. Use the server's https:// address.").arg(host));
        return;
    }
    if (accountType != 0) {
        // Misskey sign-in (type 1) starts here once the Misskey client exists.
        qCWarning(lcShell) << "No sign-in for account type" << accountType;
        return;
    }
    LXMastodonClient *client = m_services.mastodonClient;
    const QPointer<AccountsSettingView> guard(this);
    client->registerAppFor(
        host, [guard, client](const std::shared_ptr<LXMastodonApp> &app, const std::optional<Error> &error) {
            MainThread::post([guard, client, app, error] {
                if (!guard) {
                    return;
                }
                qCInfo(lcShell).noquote() << "App:" << (app ? app->hostName() : QStringLiteral("(none)"))
                                          << "Error:" << (error ? error->debugDescription() : QStringLiteral("(none)"));
                if (!app) {
                    const Error failure = error.value_or(Error(QString::fromLatin1(LXMastodonClient::errorDomain), 0));
                    guard->presentAlert(failure.serverMessage().isEmpty()
                                            ? tr("Quillfen could not register with the server.")
                                            : tr("The server refused to register Quillfen."),
                                        failure.localizedDetails());
                    return;
                }
                qCInfo(lcShell).noquote() << "URL:" << app->authorisationURL().toString();
                guard->openOAuthWindow(new SettingOAuthWindowController(app, *client, guard));
            });
        });
}

void AccountsSettingView::openOAuthWindow(SettingOAuthWindowController *window)
{
    // One sign-in at a time: a new one replaces a window still open.
    if (m_oauthController) {
        m_oauthController->setDelegate(nullptr);
        m_oauthController->close();
    }
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setDelegate(this);
    m_oauthController = window;
    window->show();
}

void AccountsSettingView::handleDidLoginAccount(const std::shared_ptr<Account> &account)
{
    if (!account) {
        return;
    }
    updateAccountView(); // reloads the store's accounts first
    if (m_oauthController) {
        m_oauthController->setDelegate(nullptr);
        m_oauthController->close();
        m_oauthController = nullptr;
    }
    const std::shared_ptr<Account> listed = m_settings.accountWithIdentifier(account->identifier());
    m_settings.setStreamingStateForAccount(true, listed ? listed : account);
}

void AccountsSettingView::settingOAuthWindowControllerDidLoggedInAccount(
    SettingOAuthWindowController *, const std::shared_ptr<LXMastodonAccount> &account)
{
    const std::shared_ptr<Account> signedIn = account;
    MainThread::postTo(this, [this, signedIn] { handleDidLoginAccount(signedIn); });
}

void AccountsSettingView::settingOAuthWindowControllerDidLoggedInMisskeyAccount(SettingOAuthWindowController *,
                                                                                const std::shared_ptr<Account> &account)
{
    MainThread::postTo(this, [this, account] { handleDidLoginAccount(account); });
}

void AccountsSettingView::settingOAuthWindowControllerReceivedError(SettingOAuthWindowController *, const Error &error)
{
    MainThread::postTo(this, [this, error] {
        presentAlert(error.serverMessage().isEmpty() ? tr("The sign-in could not be completed.")
                                                     : tr("The server refused the sign-in."),
                     error.localizedDetails());
    });
}

void AccountsSettingView::presentAlert(const QString &headline, const QString &details)
{
    auto *alert =
        new QMessageBox(QMessageBox::Warning, QApplication::applicationDisplayName(), headline, QMessageBox::Ok, this);
    alert->setTextFormat(Qt::PlainText);
    alert->setInformativeText(details);
    // Details carry the server's words: shown as text, so no markup or link of theirs takes effect.
    // The message box gives its own text format to its main text only.
    if (auto *label = alert->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"))) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
    }
    alert->setWindowModality(Qt::ApplicationModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->show();
}

void AccountsSettingView::deleteAccountClicked()
{
    const std::shared_ptr<Account> account = m_detailSelectedAccount;
    if (!account) {
        return;
    }
    auto *alert = new QMessageBox(this);
    alert->setIcon(QMessageBox::Warning);
    alert->setWindowTitle(QApplication::applicationDisplayName());
    alert->setText(tr("Remove %1?").arg(account->shortDisplayName()));
    alert->setInformativeText(tr("Quillfen will stop showing comments from this account."));
    QPushButton *yes = alert->addButton(tr("Yes"), QMessageBox::YesRole);
    QPushButton *no = alert->addButton(tr("No"), QMessageBox::NoRole);
    alert->setDefaultButton(yes);
    alert->setEscapeButton(no);
    alert->setWindowModality(Qt::WindowModal);
    connect(alert, &QMessageBox::finished, this, [this, alert, yes, account](int) {
        alert->deleteLater();
        if (alert->clickedButton() == yes) {
            removeAccount(account);
        }
    });
    alert->open();
}

void AccountsSettingView::removeAccount(const std::shared_ptr<Account> &account)
{
    if (!account) {
        return;
    }
    const std::shared_ptr<Account> removed = account; // the caller's may be a list entry that reloads
    m_settings.setStreamingStateForAccount(false, removed);
    removed->deleteAccount();
    updateAccountView();
}

void AccountsSettingView::mastodonOptionClicked()
{
    const auto account = std::dynamic_pointer_cast<LXMastodonAccount>(m_detailSelectedAccount);
    if (!account) {
        return;
    }
    auto *sheet = new LXMastodonSourceSelectionWindowController(account, *m_services.mastodonClient, this);
    connect(sheet, &QDialog::finished, this, [this, sheet, account](int result) {
        sheet->deleteLater();
        if (result != 1) {
            return;
        }
        // A fresh copy is edited: the listed one may be read by its stream on the client's queue.
        auto edited = LXMastodonAccount::accountWithApp(account->app(), account->accountId(), account->stores());
        if (!edited) {
            updateAccountView(); // removed meanwhile
            return;
        }
        edited->setSource(sheet->selectedSource());
        edited->setSourceHashtag(sheet->hashtag());
        edited->setSourceListId(sheet->listId().value_or(QString()));
        edited->setSourceListName(sheet->listName().value_or(QString()));
        edited->save();
        const bool wasStreaming = m_settings.isAccountStreaming(*edited);
        updateAccountView();
        if (wasStreaming) {
            // Restarts the stream on the new source; a stopped account stays stopped.
            const std::shared_ptr<Account> listed = m_settings.accountWithIdentifier(edited->identifier());
            m_settings.setStreamingStateForAccount(true, listed ? listed : edited);
        }
    });
    sheet->open();
}

void AccountsSettingView::ircOptionClicked()
{
    const auto account = std::dynamic_pointer_cast<LXIrcAccount>(m_detailSelectedAccount);
    if (!account) {
        return;
    }
    // The sheet edits a copy: the listed account may be in use by its stream.
    const std::shared_ptr<LXIrcAccount> copy =
        LXIrcAccount::accountWithDict(account->dictionaryRepresentation(), *m_services.keychain, *m_services.defaults);
    copy->setPass(account->pass());
    const KeychainAttributes oldPassword{
        .server = account->keychainServer(), .account = account->nick(), .type = KeychainItemType::Password};
    auto *sheet = new LXIrcLoginWindowController(*m_services.keychain, *m_services.defaults, this);
    sheet->setAccount(copy);
    connect(sheet, &QDialog::finished, this, [this, sheet, oldPassword](int result) {
        sheet->deleteLater();
        const std::shared_ptr<LXIrcAccount> edited = sheet->account();
        if (result != 1 || !edited) {
            return;
        }
        // The password is kept under server and nick: a change of either would leave the old item behind.
        if (oldPassword.server != edited->keychainServer() || oldPassword.account != edited->nick()) {
            m_services.keychain->remove(oldPassword);
        }
        edited->save();
        updateAccountView();
    });
    sheet->open();
}
