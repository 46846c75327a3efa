#include "MisskeyAccountKind.h"

#include "AccountKindRegistry.h"
#include "LXMisskeyAccount.h"
#include "LXMisskeyClient.h"
#include "MisskeyStatus.h"
#include "MisskeyStreamHandle.h"

void MisskeyAccountKind::registerKind(AccountKindRegistry &registry, LXMisskeyClient &client, int order)
{
    AccountKind kind;
    kind.name = QString::fromLatin1(LXMisskeyAccount::kindName);
    kind.order = order;
    kind.wiring = MisskeyStreamHandle::streamWiring();
    const LXMisskeyAccount::Stores stores = client.stores();
    kind.allAccounts = [stores] {
        QList<std::shared_ptr<Account>> accounts;
        const QList<std::shared_ptr<LXMisskeyAccount>> loaded = LXMisskeyAccount::allAccounts(stores);
        for (const auto &account : loaded) {
            accounts.append(account);
        }
        return accounts;
    };
    kind.openStream = [&client](const std::shared_ptr<Account> &account) {
        return MisskeyStreamHandle::openStreamWithAccount(client, account);
    };
    kind.authorServer = [](const Status &status) -> std::optional<QString> {
        const auto *misskeyStatus = dynamic_cast<const MisskeyStatus *>(&status);
        return misskeyStatus != nullptr ? misskeyStatus->authorServer() : std::nullopt;
    };
    registry.registerKind(std::move(kind));
}
