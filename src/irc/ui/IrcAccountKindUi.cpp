/*
 * Supplies the settings window with the IRC parts: a menu entry that adds an account, a detail
 * view and an edit sheet. Both sheets open without blocking, and their work happens later in the
 * `finished` handler, which saves the account and then tells the host that the list changed. The
 * handlers and registered callbacks keep references to the host, keychain and defaults they use,
 * so these must still exist when they run.
 */
#include "IrcAccountKindUi.h"

#include "AccountKindUi.h"
#include "Keychain.h"
#include "LXIrcAccount.h"
#include "LXIrcLoginWindowController.h"
#include "SettingAccountDetailIrcView.h"

#include <QObject>

namespace {

void showLoginSheet(AccountKindUiHost &host, Keychain &keychain, UserDefaults &defaults)
{
    auto *sheet = new LXIrcLoginWindowController(keychain, defaults, host.hostWidget());
    sheet->setAccount(nullptr);
    QObject::connect(sheet, &QDialog::finished, sheet, [&host, sheet](int result) {
        // The sheet is still emitting its signal here, so it may only be deleted once control is
        // back in the event loop.
        sheet->deleteLater();
        // 1 is QDialog::Accepted; a cancelled sheet saves nothing.
        if (result == 1 && sheet->account()) {
            // A new IRC account waits until the user connects it.
            sheet->account()->save();
            host.accountsDidChange();
        }
    });
    sheet->open();
}

void showEditSheet(AccountKindUiHost &host, Keychain &keychain, UserDefaults &defaults,
                   const std::shared_ptr<Account> &selected)
{
    const auto account = std::dynamic_pointer_cast<LXIrcAccount>(selected);
    if (!account) {
        // An account of another kind opens no sheet.
        return;
    }
    // The sheet edits a copy: the listed account may be in use by its stream.
    const std::shared_ptr<LXIrcAccount> copy =
        LXIrcAccount::accountWithDict(account->dictionaryRepresentation(), keychain, defaults);
    copy->setPass(account->pass());
    // Recorded before the sheet opens, because the sheet works on the copy and may change its
    // host, port or nick.
    const KeychainAttributes oldPassword{
        .server = account->keychainServer(), .account = account->nick(), .type = KeychainItemType::Password};
    auto *sheet = new LXIrcLoginWindowController(keychain, defaults, host.hostWidget());
    sheet->setAccount(copy);
    QObject::connect(sheet, &QDialog::finished, sheet, [&host, &keychain, sheet, oldPassword](int result) {
        sheet->deleteLater();
        const std::shared_ptr<LXIrcAccount> edited = sheet->account();
        if (result != 1 || !edited) {
            return;
        }
        // The password is kept under server and nick: a change of either would leave the old item behind.
        if (oldPassword.server != edited->keychainServer() || oldPassword.account != edited->nick()) {
            keychain.remove(oldPassword);
        }
        // The copy took over the uuid through the dictionary, so this replaces the listed entry
        // instead of adding a second one.
        edited->save();
        host.accountsDidChange();
    });
    sheet->open();
}

} // namespace

void IrcAccountKindUi::registerKindUi(AccountKindUiRegistry &registry, Keychain &keychain, UserDefaults &defaults,
                                      int order)
{
    AccountKindUi ui;
    ui.kindName = LXIrcAccount::DefaultsKey;
    ui.order = order;
    ui.addMenuTitle = QObject::tr("IRC…");
    ui.addMenuObjectName = QStringLiteral("addIrcAccount");
    ui.addAccount = [&keychain, &defaults](AccountKindUiHost &host) { showLoginSheet(host, keychain, defaults); };
    ui.createDetailView = [] {
        auto *view = new SettingAccountDetailIrcView;
        // The callback holds the bare view pointer, so it may be called only while that widget
        // exists.
        return AccountDetailView{.widget = view, .showAccount = [view](const std::shared_ptr<Account> &account) {
                                     // For an account of another kind the view keeps what it
                                     // showed before.
                                     if (const auto irc = std::dynamic_pointer_cast<LXIrcAccount>(account)) {
                                         view->setAccount(*irc);
                                     }
                                 }};
    };
    ui.showOptions = [&keychain, &defaults](AccountKindUiHost &host, const std::shared_ptr<Account> &account) {
        showEditSheet(host, keychain, defaults, account);
    };
    registry.registerKindUi(std::move(ui));
}
