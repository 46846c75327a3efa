#include "MisskeyAccountKindUi.h"

#include "AccountKindUi.h"
#include "Dispatch.h"
#include "InstanceInputWindowController.h"
#include "LXMisskeyAccount.h"
#include "LXMisskeyClient.h"
#include "LXMisskeyStreamSourceSelectionWindowController.h"
#include "MisskeyLogging.h"
#include "SettingAccountDetailMisskeyView.h"
#include "SignInWebWindow.h"

#include <QPointer>
#include <QUrlQuery>

namespace {

void showAddressSheet(AccountKindUiHost &host, LXMisskeyClient &client)
{
    auto *sheet = new InstanceInputWindowController(host.hostWidget());
    sheet->setPrompt(QObject::tr("Please enter your Misskey instance host name."));
    QObject::connect(sheet, &QDialog::finished, sheet, [&host, &client, sheet](int result) {
        sheet->deleteLater();
        if (result == 1) {
            MisskeyAccountKindUi::addAccountWithHostName(host, client, sheet->hostName());
        }
    });
    sheet->open();
}

// The check of a session: the server answered (with an error or without a grant), or it was not
// reached at all.
void presentSignInError(AccountKindUiHost &host, const Error &error)
{
    const bool answered =
        error.domain() == QLatin1String(LXMisskeyClient::errorDomain) && error.code() == 0 &&
        (error.userInfo().contains(QStringLiteral("response")) || error.userInfo().contains(QStringLiteral("ok")));
    host.presentAlert(answered ? QObject::tr("The server refused the sign-in.")
                               : QObject::tr("The sign-in could not be completed."),
                      error.localizedDetails());
}

void handleRedirect(AccountKindUiHost &host, LXMisskeyClient &client, SignInWebWindow *window, const QUrl &server,
                    const QString &opened, const QUrl &redirect)
{
    const QString session = QUrlQuery(redirect).queryItemValue(QStringLiteral("session"), QUrl::FullyDecoded);
    if (!session.isEmpty() && session != opened) {
        // Another session's approval, handed over by a page: asking for its token would sign in
        // whoever approved it.
        qCWarning(lcMisskey) << "A sign-in callback for another session was ignored";
        return;
    }
    if (session.isEmpty()) {
        // Without a session there is nothing to ask the server about.
        qCWarning(lcMisskey) << "Sign-in redirect without a session";
        host.presentAlert(QObject::tr("The sign-in could not be completed."),
                          QObject::tr("The server did not say which sign-in it approved."));
        return;
    }
    AccountKindUiHost *hostPointer = &host;
    // The window belongs to the host: once it is closed, the result goes nowhere. The guard is only
    // looked at on the main thread.
    const QPointer<SignInWebWindow> guard(window);
    client.newAccountWithHost(
        server, session,
        [guard, hostPointer](const std::shared_ptr<LXMisskeyAccount> &account, const std::optional<Error> &error) {
            MainThread::post([guard, hostPointer, account, error] {
                if (!guard) {
                    return;
                }
                if (account) {
                    hostPointer->accountDidSignIn(account);
                    return;
                }
                presentSignInError(*hostPointer,
                                   error.value_or(Error(QString::fromLatin1(LXMisskeyClient::errorDomain), 0)));
            });
        });
}

void showSourceSheet(AccountKindUiHost &host, LXMisskeyClient &client, const std::shared_ptr<Account> &selected)
{
    const auto account = std::dynamic_pointer_cast<LXMisskeyAccount>(selected);
    if (!account) {
        return;
    }
    auto *sheet = new LXMisskeyStreamSourceSelectionWindowController(client, host.hostWidget());
    sheet->setAccount(account);
    QObject::connect(sheet, &QDialog::finished, sheet, [&host, sheet, account](int result) {
        sheet->deleteLater();
        if (result != 1) {
            return;
        }
        // A fresh copy is edited: the listed one may be read by its stream on the client's queue.
        auto edited =
            LXMisskeyAccount::accountWithHostName(account->hostName(), account->accountId(), account->stores());
        if (!edited) {
            host.accountsDidChange(); // removed meanwhile
            return;
        }
        edited->setStreamSources(sheet->selectedSources());
        edited->save();
        // The channels are subscribed when the stream opens: it (re)starts on the new ones.
        host.accountDidChangeStartingStream(edited);
    });
    sheet->open();
}

} // namespace

void MisskeyAccountKindUi::registerKindUi(AccountKindUiRegistry &registry, LXMisskeyClient &client, int order)
{
    AccountKindUi ui;
    ui.kindName = QString::fromLatin1(LXMisskeyAccount::kindName);
    ui.order = order;
    ui.addMenuTitle = QObject::tr("Misskey…");
    ui.addMenuObjectName = QStringLiteral("addMisskeyAccount");
    ui.addAccount = [&client](AccountKindUiHost &host) { showAddressSheet(host, client); };
    ui.createDetailView = [] {
        auto *view = new SettingAccountDetailMisskeyView;
        return AccountDetailView{.widget = view, .showAccount = [view](const std::shared_ptr<Account> &account) {
                                     if (auto misskey = std::dynamic_pointer_cast<LXMisskeyAccount>(account)) {
                                         view->setAccount(misskey);
                                     }
                                 }};
    };
    ui.showOptions = [&client](AccountKindUiHost &host, const std::shared_ptr<Account> &account) {
        showSourceSheet(host, client, account);
    };
    registry.registerKindUi(std::move(ui));
}

void MisskeyAccountKindUi::addAccountWithHostName(AccountKindUiHost &host, LXMisskeyClient &client,
                                                  const QString &hostName)
{
    const QString normalized = InstanceInputWindowController::normalizedHostName(hostName);
    if (!InstanceInputWindowController::checkSignInAllowed(host, normalized)) {
        return;
    }
    const QUrl server(normalized);
    // The page's address carries the session, which is worth a token once approved: not logged.
    qCInfo(lcMisskey).noquote() << "MiAuth sign-in at" << normalized;
    // The sign-in window's redirect is the MiAuth callback; the session is the page's last path part.
    const QUrl page = client.authURLWithHost(server);
    const QString opened = page.path().section(QLatin1Char('/'), -1);
    auto *window =
        new SignInWebWindow(page, QUrl(QString::fromLatin1(LXMisskeyClient::callbackURL)), host.hostWidget());
    AccountKindUiHost *hostPointer = &host;
    LXMisskeyClient *clientPointer = &client;
    // The handler belongs to the window: `window` is alive whenever it runs.
    window->setRedirectHandler([window, hostPointer, clientPointer, server, opened](const QUrl &redirect) {
        handleRedirect(*hostPointer, *clientPointer, window, server, opened, redirect);
    });
    host.showSignInWindow(window);
}
