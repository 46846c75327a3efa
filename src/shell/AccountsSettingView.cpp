/*
 * Shows the account list beside a detail page for the selected account, and serves as the host
 * through which account kinds run their add, sign-in and options flows. Most changes end in
 * updateAccountView, which reloads the store, rebuilds the rows, restores the selection by
 * identifier and refreshes the detail side. The selected account is the shared state behind the
 * Connect, Remove and Options buttons. While rows are rebuilt or selected in code, a reloading
 * flag mutes the selection signal, so the detail side is refreshed once, at the end.
 */
#include "AccountsSettingView.h"

#include "NotificationCenter.h"
#include "OutsideText.h"
#include "SettingAccountCellView.h"
#include "SettingManager.h"
#include "StreamController.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace {

// One past the cell object's role, so both values can be stored on the same item without
// overwriting each other.
constexpr int kIdentifierRole = SettingAccountCellView::CellObjectRole + 1;

// A detail page: the kind's read-only detail view with its "Options…" button, if any, below it.
QWidget *makeDetailPage(QWidget *detailView, QPushButton *optionButton, QWidget *parent)
{
    auto *page = new QWidget(parent);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout is installed on the page, so adding the view makes the page its parent and the
    // view is destroyed with it.
    layout->addWidget(detailView);
    // The stretch takes the spare height, which keeps the details at the top and the button at the
    // bottom.
    layout->addStretch();
    if (optionButton != nullptr) {
        auto *buttons = new QHBoxLayout;
        buttons->addStretch();
        buttons->addWidget(optionButton);
        layout->addLayout(buttons);
    }
    return page;
}

} // namespace

AccountsSettingView::Services AccountsSettingView::Services::system()
{
    // With the extra check left empty, only the stream controller and the kinds' own checks decide
    // who must sign in again.
    return {.kindUis = &AccountKindUiRegistry::shared(), .accountNeedsAuthentication = {}};
}

AccountsSettingView::AccountsSettingView(SettingManager &settings, NotificationCenter &center, QWidget *parent)
    : AccountsSettingView(settings, center, Services::system(), parent)
{}

AccountsSettingView::AccountsSettingView(SettingManager &settings, NotificationCenter &center, Services services,
                                         QWidget *parent)
    : QWidget(parent), m_settings(settings), m_center(center), m_services(std::move(services))
{
    // From here on the registry pointer is never null, so the other methods use it without a
    // check.
    if (m_services.kindUis == nullptr) {
        m_services.kindUis = &AccountKindUiRegistry::shared();
    }
    // The views come before the observers, because updateAccountView writes to the model and the
    // buttons that are made here.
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
    // The observer's lambda holds a raw pointer to this pane, so it must be gone from the center
    // before the pane is.
    m_center.removeObserver(this);
    // The sign-in window and what it carries go first: nothing of theirs may reach a half-destroyed pane.
    delete m_signInWindow;
}

QWidget *AccountsSettingView::detailPage(const QString &kindName) const
{
    return m_kindPages.value(kindName).page;
}

// For a kind without a page the map returns a default entry, whose widget is null.
QWidget *AccountsSettingView::detailView(const QString &kindName) const
{
    return m_kindPages.value(kindName).detail.widget;
}

QPushButton *AccountsSettingView::optionButton(const QString &kindName) const
{
    return m_kindPages.value(kindName).optionButton;
}

void AccountsSettingView::setUpViews()
{
    m_accountModel = new QStandardItemModel(this);
    m_accountTableView = new QListView(this);
    m_accountTableView->setObjectName(QStringLiteral("accountTableView"));
    // The model is set before the selection signal is connected, because setModel gives the view a
    // new selection model and a connection to an earlier one would be lost.
    m_accountTableView->setModel(m_accountModel);
    m_accountTableView->setItemDelegate(new SettingAccountCellView(m_accountTableView));
    m_accountTableView->setUniformItemSizes(true);
    m_accountTableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_accountTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_accountTableView->setMinimumWidth(240);
    connect(m_accountTableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection &selected) {
                // The signal carries only newly selected rows. When a selection is merely cleared
                // the list is empty, and the invalid index passed on then means no account.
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

    // One item per kind that can be added, in the account list's order.
    m_addAccountMenu = new QMenu(this);
    // The items are made once, so a kind registered after this pane is built gets no item in it.
    for (const AccountKindUi &kind : m_services.kindUis->kindUis()) {
        if (!kind.addAccount) {
            continue;
        }
        QAction *item = m_addAccountMenu->addAction(kind.addMenuTitle);
        item->setObjectName(kind.addMenuObjectName);
        // The function is copied into the lambda because the registry keeps its kinds in a vector:
        // a later registration can move or erase the entry that the loop variable refers to.
        connect(item, &QAction::triggered, this, [this, add = kind.addAccount] { add(*this); });
        m_addMenuItems.insert(kind.kindName, item);
    }
    // Visibility is decided at each opening, so an item can come and go without the menu being
    // rebuilt.
    connect(m_addAccountMenu, &QMenu::aboutToShow, this, &AccountsSettingView::updateAddAccountMenu);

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
    // Disabling the label greys its text.
    m_noAccountDetailView->setEnabled(false);
    m_accountDetailBox->addWidget(m_noAccountDetailView);

    for (const AccountKindUi &kind : m_services.kindUis->kindUis()) {
        if (!kind.createDetailView) {
            continue;
        }
        KindPage page;
        page.detail = kind.createDetailView();
        if (kind.showOptions) {
            page.optionButton = new QPushButton(tr("Options…"));
            // All Options buttons share one handler, which goes by the selected account and not by
            // the button pressed.
            connect(page.optionButton, &QPushButton::clicked, this, &AccountsSettingView::optionClicked);
        }
        // The button was made without a parent; the page's layout gives it one. When the kind has
        // no options the pointer is null and the button row is left out.
        page.page = makeDetailPage(page.detail.widget, page.optionButton, m_accountDetailBox);
        m_accountDetailBox->addWidget(page.page);
        m_kindPages.insert(kind.kindName, page);
    }

    auto *detailFrame = new QFrame(this);
    detailFrame->setFrameShape(QFrame::StyledPanel);
    auto *detailFrameLayout = new QVBoxLayout(detailFrame);
    detailFrameLayout->addWidget(m_accountDetailBox);

    m_reconnectButton = new QPushButton(tr("Connect"), this);
    m_reconnectButton->setMinimumWidth(110);
    connect(m_reconnectButton, &QPushButton::clicked, this, &AccountsSettingView::connectOrDisconnectClicked);
    // Kept as a member because the busy bar is inserted into this row later, on first use.
    m_reconnectRow = new QHBoxLayout;
    m_reconnectRow->addStretch();
    m_reconnectRow->addWidget(m_reconnectButton);
    auto *detailColumn = new QVBoxLayout;
    detailColumn->addWidget(detailFrame, 1);
    detailColumn->addLayout(m_reconnectRow);

    auto *layout = new QHBoxLayout(this);
    layout->addLayout(listColumn, 2);
    layout->addLayout(detailColumn, 3);
    setMinimumSize(640, 360);

    // Done last, so a kind that reports back at once finds every widget in place. The pane is both
    // host and context, which ties the watching to its lifetime.
    for (const AccountKindUi &kind : m_services.kindUis->kindUis()) {
        if (kind.watchChanges) {
            kind.watchChanges(*this, this);
        }
    }
}

void AccountsSettingView::updateAddAccountMenu()
{
    for (const AccountKindUi &kind : m_services.kindUis->kindUis()) {
        // A kind without an add flow has no item, so the lookup gives null and the kind is
        // skipped.
        if (QAction *item = m_addMenuItems.value(kind.kindName)) {
            item->setVisible(!kind.showsAddMenuItem || kind.showsAddMenuItem());
        }
    }
}

// Rebuilds the whole list from the store. Rows hold a snapshot of each account's state, so a
// changed connection or sign-in state reaches the list only through another call.
void AccountsSettingView::updateAccountView()
{
    // The selection is remembered by identifier, since neither a row number nor an account object
    // is sure to survive the reload.
    const QString remembered = m_detailSelectedAccount ? m_detailSelectedAccount->identifier() : QString();
    m_settings.reloadAccounts();
    // A copy: switching streams below may reload the store's list under us.
    const QList<std::shared_ptr<Account>> accounts = m_settings.accounts();
    // Stays -1 when the remembered account is gone, which clears the selection. With A, B, C
    // listed and B selected, removing A finds B again at row 0.
    int selectedRow = -1;
    {
        // Removing the selected row emits a selection change, which would make rowSelected drop
        // the remembered account halfway through. The guard restores the flag at the end of the
        // block.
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
            // Gives assistive technology the row's state in words, which it could not read from
            // the cell object.
            item->setData(SettingAccountCellView::statusText(object), Qt::AccessibleDescriptionRole);
            // This identifier is what ties a row back to its account when it is selected or
            // searched for.
            item->setData(account->identifier(), kIdentifierRole);
            m_accountModel->appendRow(item);
            if (!remembered.isEmpty() && account->identifier() == remembered) {
                selectedRow = row;
            }
        }
    }
    selectAccountRow(selectedRow);
}

// One yes is enough: from the stream controller, from the check passed in with the services, or
// from the account's kind. For an unregistered kind only the first two count.
bool AccountsSettingView::accountNeedsAuthentication(const Account &account) const
{
    if (m_settings.streamController().accountNeedsAuthentication(account) ||
        (m_services.accountNeedsAuthentication && m_services.accountNeedsAuthentication(account))) {
        return true;
    }
    const AccountKindUi *kind = m_services.kindUis->kindUi(account.kind());
    return kind != nullptr && kind->needsAuthentication && kind->needsAuthentication(account);
}

// A kind that is unregistered or gives no isUpdating function counts as not updating, which leaves
// the reconnect button usable.
bool AccountsSettingView::accountIsUpdating(const Account &account) const
{
    const AccountKindUi *kind = m_services.kindUis->kindUi(account.kind());
    return kind != nullptr && kind->isUpdating && kind->isUpdating(account);
}

void AccountsSettingView::setChannelUpdateInProgress(bool inProgress)
{
    if (m_channelUpdateIndicator == nullptr) {
        // Nothing to hide yet, so no bar is made for accounts that never update.
        if (!inProgress) {
            return;
        }
        // Made the first time it must run: a small busy bar just left of the reconnect button.
        m_channelUpdateIndicator = new QProgressBar(this);
        m_channelUpdateIndicator->setObjectName(QStringLiteral("channelUpdateIndicator"));
        // An empty range makes the bar show motion instead of a percentage, as the length of the
        // update is unknown.
        m_channelUpdateIndicator->setRange(0, 0);
        m_channelUpdateIndicator->setTextVisible(false);
        m_channelUpdateIndicator->setFixedSize(48, 8);
        m_channelUpdateIndicator->setAccessibleName(tr("Updating"));
        // The row holds a stretch at index 0 and the button at 1, so the bar goes in at 1 and the
        // button moves to 2.
        m_reconnectRow->insertWidget(m_reconnectRow->indexOf(m_reconnectButton), m_channelUpdateIndicator, 0,
                                     Qt::AlignVCenter);
    }
    m_channelUpdateIndicator->setVisible(inProgress);
}

// Selects a row from code and always refreshes the detail side, even if the same row stays
// selected. A negative row means no selection.
void AccountsSettingView::selectAccountRow(int row)
{
    {
        // Mutes rowSelected, which would otherwise refresh the details a second time.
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
    // Looked up in the store's current list, so after a reload the pane holds the listed object
    // and not an earlier one.
    m_detailSelectedAccount = identifier.isEmpty() ? nullptr : m_settings.accountWithIdentifier(identifier);
    m_removeAccountButton->setEnabled(m_detailSelectedAccount != nullptr);
    updateAccountDetailView();
}

// Handles selections made by the user; those made in code are muted by the flag and finished by
// selectAccountRow.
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

// Leaves the selection as it is when no account is streaming.
void AccountsSettingView::selectFirstStreamingAccount()
{
    const QList<std::shared_ptr<Account>> accounts = m_settings.accounts();
    // Uses one index for both lists, which works because updateAccountView adds the rows in the
    // store's order. The second bound keeps the index within the rows if the store has grown
    // since.
    for (int row = 0; row < accounts.size() && row < m_accountModel->rowCount(); ++row) {
        if (m_settings.isAccountStreaming(*accounts.at(row))) {
            selectAccountRow(row);
            return;
        }
    }
}

void AccountsSettingView::updateAccountDetailView()
{
    // A local copy keeps the account alive even if a callback below changes the selection.
    const std::shared_ptr<Account> account = m_detailSelectedAccount;
    // Without a selection there is nothing to show or connect, whether or not accounts exist.
    if (m_settings.accounts().isEmpty() || !account) {
        m_accountDetailBox->setCurrentWidget(m_noAccountDetailView);
        m_reconnectButton->setEnabled(false);
        m_reconnectButton->setText(tr("Connect"));
        setChannelUpdateInProgress(false);
        return;
    }
    const bool needsAuthentication = accountNeedsAuthentication(*account);
    const bool channelUpdateInProgress = accountIsUpdating(*account);
    // Connecting is blocked while the account must sign in again or its settings are still on
    // their way to the server.
    m_reconnectButton->setEnabled(!needsAuthentication && !channelUpdateInProgress);
    setChannelUpdateInProgress(channelUpdateInProgress);

    const auto page = m_kindPages.constFind(account->kind());
    if (page != m_kindPages.constEnd()) {
        if (page->detail.showAccount) {
            // The page is filled before it is brought to the front, so the previous account's
            // details are not shown in between.
            page->detail.showAccount(account);
        }
        m_accountDetailBox->setCurrentWidget(page->page);
    } else {
        // A kind without a detail view.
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
    // The direction comes from the streaming state at the time of the click, not from the button's
    // text, which may be older.
    m_settings.setStreamingStateForAccount(!m_settings.isAccountStreaming(*account), account);
    // Rebuilding here does not depend on an announcement reaching the observer.
    updateAccountView();
}

void AccountsSettingView::addAccountButtonClicked()
{
    // The point is the button's lower left corner, 26 pixels below its top, so the menu opens
    // right under it. popup returns at once, and the chosen item's action runs later.
    m_addAccountMenu->popup(m_addAccountButton->mapToGlobal(QPoint(0, m_addAccountButton->height())));
}

void AccountsSettingView::accountsDidChange()
{
    updateAccountView();
}

void AccountsSettingView::accountDidChangeRestartingStream(const std::shared_ptr<Account> &account)
{
    // Without an account there is no stream to restart, but the list is still brought up to date.
    if (!account) {
        updateAccountView();
        return;
    }
    // Read before the reload, so the answer describes the stream as it was when the edit was
    // reported.
    const bool wasStreaming = m_settings.isAccountStreaming(*account);
    updateAccountView();
    if (wasStreaming) {
        // Restarts the stream on the new settings; a stopped account stays stopped.
        const std::shared_ptr<Account> listed = m_settings.accountWithIdentifier(account->identifier());
        m_settings.setStreamingStateForAccount(true, listed ? listed : account);
    }
}

void AccountsSettingView::accountDidChangeStartingStream(const std::shared_ptr<Account> &account)
{
    // The reload comes first so that the lookup below finds the account with its saved changes.
    // Unlike the restarting variant, no earlier streaming state is asked for.
    updateAccountView();
    if (!account) {
        return;
    }
    const std::shared_ptr<Account> listed = m_settings.accountWithIdentifier(account->identifier());
    m_settings.setStreamingStateForAccount(true, listed ? listed : account);
}

void AccountsSettingView::showSignInWindow(QWidget *window)
{
    if (window == nullptr) {
        return;
    }
    // One sign-in at a time: a new one replaces a window still open.
    closeSignInWindow();
    // Closing the window also deletes it, whether the user closes it or closeSignInWindow does.
    window->setAttribute(Qt::WA_DeleteOnClose);
    m_signInWindow = window;
    window->show();
}

void AccountsSettingView::closeSignInWindow()
{
    if (m_signInWindow) {
        QWidget *window = m_signInWindow;
        // Cleared before closing, because close can run handlers at once; one that calls back into
        // this method then finds nothing left to close.
        m_signInWindow = nullptr;
        window->close();
    }
}

void AccountsSettingView::accountDidSignIn(const std::shared_ptr<Account> &account)
{
    // Without an account nothing has been signed in, so the sign-in window stays open.
    if (!account) {
        return;
    }
    updateAccountView(); // reloads the store's accounts first
    closeSignInWindow();
    // The lookup needs the reload above: a newly added account is not in the store's list before
    // it.
    const std::shared_ptr<Account> listed = m_settings.accountWithIdentifier(account->identifier());
    m_settings.setStreamingStateForAccount(true, listed ? listed : account);
}

void AccountsSettingView::presentAlert(const QString &headline, const QString &details)
{
    auto *alert =
        new QMessageBox(QMessageBox::Warning, QApplication::applicationDisplayName(), headline, QMessageBox::Ok, this);
    // Details carry the server's words: shown as text, so no markup or link of theirs takes effect.
    OutsideText::setPlainTexts(alert, headline, details);
    alert->setWindowModality(Qt::ApplicationModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    // show returns at once, so the caller carries on while the alert is still open; the alert
    // deletes itself when closed.
    alert->show();
}

void AccountsSettingView::accountStateDidChange()
{
    // Refreshes only the detail side. The store is not reloaded and the rows keep their state
    // until the next updateAccountView.
    updateAccountDetailView();
}

QWidget *AccountsSettingView::showAccountDetails(const std::shared_ptr<Account> &account)
{
    if (!account) {
        return nullptr;
    }
    // Searches the rows as they stand, without a reload, so an account just saved is found only
    // after updateAccountView has run.
    for (int row = 0; row < m_accountModel->rowCount(); ++row) {
        if (m_accountModel->index(row, 0).data(kIdentifierRole).toString() == account->identifier()) {
            selectAccountRow(row);
            // Null here means that the kind has no detail view; the row is selected all the same.
            return detailView(account->kind());
        }
    }
    return nullptr;
}

void AccountsSettingView::deleteAccountClicked()
{
    // The handler below captures this pointer, so the account named in the question is the one
    // removed, even if the selection changes while the alert is open.
    const std::shared_ptr<Account> account = m_detailSelectedAccount;
    if (!account) {
        return;
    }
    auto *alert = new QMessageBox(this);
    alert->setIcon(QMessageBox::Warning);
    alert->setWindowTitle(QApplication::applicationDisplayName());
    // The account's name is a server's or a workspace's.
    OutsideText::setPlainTexts(alert, tr("Remove %1?").arg(account->shortDisplayName()),
                               tr("Quillfen will stop showing comments from this account."));
    QPushButton *yes = alert->addButton(tr("Yes"), QMessageBox::YesRole);
    QPushButton *no = alert->addButton(tr("No"), QMessageBox::NoRole);
    // Enter confirms the removal, while Escape or closing the alert counts as No.
    alert->setDefaultButton(yes);
    alert->setEscapeButton(no);
    alert->setWindowModality(Qt::WindowModal);
    // With the pane as context, the handler does not run once the pane is gone. The result number
    // is ignored, because with custom buttons the clicked button tells the answer.
    connect(alert, &QMessageBox::finished, this, [this, alert, yes, account](int) {
        // Deletion is deferred because this runs inside the alert's own signal, and the clicked
        // button is still read from it on the next line.
        alert->deleteLater();
        if (alert->clickedButton() == yes) {
            removeAccount(account);
        }
    });
    // open does not block; the answer arrives through finished.
    alert->open();
}

void AccountsSettingView::removeAccount(const std::shared_ptr<Account> &account)
{
    if (!account) {
        return;
    }
    const std::shared_ptr<Account> removed = account; // the caller's may be a list entry that reloads
    // The stream is stopped while the account still exists, before its data is deleted.
    m_settings.setStreamingStateForAccount(false, removed);
    removed->deleteAccount();
    // The deleted account is no longer found by its identifier, so if it was selected the pane
    // falls back to showing no account.
    updateAccountView();
}

void AccountsSettingView::optionClicked()
{
    const std::shared_ptr<Account> account = m_detailSelectedAccount;
    if (!account) {
        return;
    }
    const AccountKindUi *kind = m_services.kindUis->kindUi(account->kind());
    // Checked again at the click, since the registry's entry may have been replaced after the
    // button was made.
    if (kind != nullptr && kind->showOptions) {
        kind->showOptions(*this, account);
    }
}
