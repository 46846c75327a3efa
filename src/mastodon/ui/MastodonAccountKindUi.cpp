/*
 * Plugs the Mastodon-family account kind into the preferences window through a set of registered
 * callbacks. Adding an account leads from the address sheet through a host name check and the
 * registration on the server to a sign-in window, whose outcome `MastodonSignInFlow` passes to the
 * host. Changing the source edits and saves a fresh copy of the account, then tells the host to
 * restart its stream. Completions from the client are moved to the main thread before they touch a
 * widget. The host and the client are held by reference throughout, so both must outlive these
 * callbacks.
 */
#include "MastodonAccountKindUi.h"

#include "AccountKindUi.h"
#include "Dispatch.h"
#include "InstanceInputWindowController.h"
#include "LXMastodonAccount.h"
#include "LXMastodonApp.h"
#include "LXMastodonClient.h"
#include "LXMastodonSourceSelectionWindowController.h"
#include "MastodonLogging.h"
#include "SettingAccountDetailMastodonView.h"
#include "SettingOAuthWindowController.h"

#include <QPointer>

namespace {

void showAddressSheet(AccountKindUiHost &host, LXMastodonClient &client)
{
    auto *sheet = new InstanceInputWindowController(host.hostWidget());
    sheet->setPrompt(QObject::tr("Please enter your Mastodon / Pleroma instance host name."));
    QObject::connect(sheet, &QDialog::finished, sheet, [&host, &client, sheet](int result) {
        // `deleteLater` only takes effect once control is back in the event loop, so the sheet can
        // still be read below.
        sheet->deleteLater();
        if (result == 1) {
            MastodonAccountKindUi::addAccountWithHostName(host, client, sheet->hostName());
        }
    });
    sheet->open();
}

void showSourceSheet(AccountKindUiHost &host, LXMastodonClient &client, const std::shared_ptr<Account> &selected)
{
    // The cast gives null for no selection and for an account of another kind; no sheet opens
    // then.
    const auto account = std::dynamic_pointer_cast<LXMastodonAccount>(selected);
    if (!account) {
        return;
    }
    auto *sheet = new LXMastodonSourceSelectionWindowController(account, client, host.hostWidget());
    QObject::connect(sheet, &QDialog::finished, sheet, [&host, sheet, account](int result) {
        sheet->deleteLater();
        // Cancel ends the sheet with 0 and leaves the stored account as it was.
        if (result != 1) {
            return;
        }
        // A fresh copy is edited: the listed one may be read by its stream on the client's queue.
        auto edited = LXMastodonAccount::accountWithApp(account->app(), account->accountId(), account->stores());
        if (!edited) {
            host.accountsDidChange(); // removed meanwhile
            return;
        }
        edited->setSource(sheet->selectedSource());
        edited->setSourceHashtag(sheet->hashtag());
        // A source without a chosen list stores an empty id and name, which overwrites those of an
        // earlier list source.
        edited->setSourceListId(sheet->listId().value_or(QString()));
        edited->setSourceListName(sheet->listName().value_or(QString()));
        // Saving comes before the host is told, so accounts rebuilt from storage already carry the
        // new source.
        edited->save();
        host.accountDidChangeRestartingStream(edited);
    });
    sheet->open();
}

} // namespace

// The stored callbacks capture `client` by reference, so it has to live as long as the registry
// can call them.
void MastodonAccountKindUi::registerKindUi(AccountKindUiRegistry &registry, LXMastodonClient &client, int order)
{
    AccountKindUi ui;
    ui.kindName = QString::fromLatin1(LXMastodonAccount::kindName);
    ui.order = order;
    ui.addMenuTitle = QObject::tr("Mastodon…");
    ui.addMenuObjectName = QStringLiteral("addMastodonAccount");
    ui.addAccount = [&client](AccountKindUiHost &host) { showAddressSheet(host, client); };
    ui.createDetailView = [] {
        // The view starts without a parent; whoever calls `createDetailView` has to place it in a
        // widget tree or delete it. `showAccount` keeps the bare pointer and must not be called
        // after the view is gone.
        auto *view = new SettingAccountDetailMastodonView;
        return AccountDetailView{.widget = view, .showAccount = [view](const std::shared_ptr<Account> &account) {
                                     if (auto mastodon = std::dynamic_pointer_cast<LXMastodonAccount>(account)) {
                                         view->setAccount(mastodon);
                                     }
                                 }};
    };
    ui.showOptions = [&client](AccountKindUiHost &host, const std::shared_ptr<Account> &account) {
        showSourceSheet(host, client, account);
    };
    registry.registerKindUi(std::move(ui));
}

void MastodonAccountKindUi::addAccountWithHostName(AccountKindUiHost &host, LXMastodonClient &client,
                                                   const QString &hostName)
{
    // The check and the registration both work on the normalized name, so what was checked is what
    // gets contacted.
    const QString normalized = InstanceInputWindowController::normalizedHostName(hostName);
    if (!InstanceInputWindowController::checkSignInAllowed(host, normalized)) {
        return;
    }
    // The host is the pane, a widget: a result that arrives after it is gone is dropped.
    const QPointer<QWidget> guard(host.hostWidget());
    AccountKindUiHost *hostPointer = &host;
    LXMastodonClient *clientPointer = &client;
    client.registerAppFor(normalized, [guard, hostPointer, clientPointer](const std::shared_ptr<LXMastodonApp> &app,
                                                                          const std::optional<Error> &error) {
        // The guard is tested inside the posted call because widgets are destroyed on the main
        // thread; a test made before posting could be outdated by the time the call runs.
        // `hostPointer` is used only after that test.
        MainThread::post([guard, hostPointer, clientPointer, app, error] {
            if (!guard) {
                return;
            }
            qCInfo(lcMastodon).noquote() << "App:" << (app ? app->hostName() : QStringLiteral("(none)"))
                                         << "Error:" << (error ? error->debugDescription() : QStringLiteral("(none)"));
            if (!app) {
                // A failure that came without an error still gets an alert, built from a stand-by
                // error with code 0. The title depends on whether the server sent a message of its
                // own: with one it refused, without one the registration just did not succeed.
                const Error failure = error.value_or(Error(QString::fromLatin1(LXMastodonClient::errorDomain), 0));
                hostPointer->presentAlert(failure.serverMessage().isEmpty()
                                              ? QObject::tr("Quillfen could not register with the server.")
                                              : QObject::tr("The server refused to register Quillfen."),
                                          failure.localizedDetails());
                return;
            }
            qCInfo(lcMastodon).noquote() << "URL:" << app->authorisationURL().toString();
            auto *window = new SettingOAuthWindowController(app, *clientPointer, hostPointer->hostWidget());
            // The flow is a child of the window and goes away with it. The window's destructor
            // clears its delegate before Qt deletes the children, so the bare delegate pointer
            // does not outlast the flow. It is set before the window is shown, so that no result
            // can come too early.
            window->setDelegate(new MastodonSignInFlow(*hostPointer, window));
            hostPointer->showSignInWindow(window);
        });
    });
}

MastodonSignInFlow::MastodonSignInFlow(AccountKindUiHost &host, QObject *parent) : QObject(parent), m_host(host)
{}

void MastodonSignInFlow::settingOAuthWindowControllerDidLoggedInAccount(
    SettingOAuthWindowController *, const std::shared_ptr<LXMastodonAccount> &account)
{
    // The copy shares ownership, which keeps the account alive until the posted call runs.
    const std::shared_ptr<Account> signedIn = account;
    MainThread::postTo(this, [this, signedIn] {
        if (signedIn) {
            m_host.accountDidSignIn(signedIn);
        }
    });
}

void MastodonSignInFlow::settingOAuthWindowControllerReceivedError(SettingOAuthWindowController *, const Error &error)
{
    // `error` is captured by value because the reference belongs to the caller and may be gone
    // when the main thread gets here.
    MainThread::postTo(this, [this, error] {
        m_host.presentAlert(error.serverMessage().isEmpty() ? tr("The sign-in could not be completed.")
                                                            : tr("The server refused the sign-in."),
                            error.localizedDetails());
    });
}
