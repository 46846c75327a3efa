#include "IrcAccountKind.h"

#include "AccountKindRegistry.h"
#include "IrcStreamHandle.h"
#include "LXIrcAccount.h"
#include "LXIrcClient.h"
#include "LXIrcStreamHandle.h"

void IrcAccountKind::registerKind(AccountKindRegistry &registry, LXIrcClient &client, UserDefaults &defaults,
                                  Keychain &keychain, int order)
{
    AccountKind kind;
    kind.name = LXIrcAccount::DefaultsKey;
    kind.order = order;
    // Every line is a notice of its own, made by the stream with its formatting (so not remade from
    // its text here); the connection's events give the same notices as the other services. A
    // refused password or a ban is not retried: the account needs its password seen to.
    kind.wiring = {.connectedNotice = StreamNotice::Connecting,
                   .disconnectedNotice = StreamNotice::Reconnecting,
                   .errorNotice = StreamNotice::Reconnecting,
                   .statusesAsNotices = false,
                   .isAuthenticationFailure = &LXIrcStreamHandle::isAuthenticationFailure};
    kind.allAccounts = [&defaults, &keychain] {
        QList<std::shared_ptr<Account>> accounts;
        for (const std::shared_ptr<LXIrcAccount> &account : LXIrcAccount::allAccounts(defaults, keychain)) {
            accounts.append(account);
        }
        return accounts;
    };
    kind.openStream = [&client](const std::shared_ptr<Account> &account) -> std::unique_ptr<StreamHandle> {
        const auto ircAccount = std::dynamic_pointer_cast<LXIrcAccount>(account);
        if (!ircAccount) {
            return nullptr;
        }
        return std::make_unique<IrcStreamHandle>(client.streamWithAccount(*ircAccount));
    };
    registry.registerKind(std::move(kind));
}
