/*
 * Describes Slack accounts to the registry as one more account kind, whose accounts are loaded
 * anew at each listing.
 */
#include "SlackAccountKind.h"

#include "AccountKindRegistry.h"

void SlackAccountKind::registerKind(AccountKindRegistry &registry, int order,
                                    const QuillfenSlackAccount::Stores &stores)
{
    AccountKind kind;
    kind.name = QString::fromLatin1(QuillfenSlackAccount::kindName);
    kind.order = order;
    // The lambda keeps its own copy of `stores`, since it can run after registerKind has returned.
    kind.allAccounts = [stores] {
        QList<std::shared_ptr<Account>> accounts;
        const QList<std::shared_ptr<QuillfenSlackAccount>> loaded = QuillfenSlackAccount::allAccounts(stores);
        for (const auto &account : loaded)
            accounts.append(account);
        return accounts;
    };
    // No openStream: the stream controller hands these accounts to the relay client.
    registry.registerKind(std::move(kind));
}
