#include "MastodonAccountKind.h"

#include "AccountKindRegistry.h"
#include "LXMastodonAccount.h"
#include "LXMastodonClient.h"
#include "MastodonStatus.h"
#include "MastodonStreamHandle.h"

void MastodonAccountKind::registerKind(AccountKindRegistry &registry, LXMastodonClient &client, int order)
{
    AccountKind kind;
    kind.name = QString::fromLatin1(LXMastodonAccount::kindName);
    kind.order = order;
    kind.wiring = MastodonStreamHandle::streamWiring();
    const LXMastodonAccount::Stores stores = client.stores();
    kind.allAccounts = [stores] {
        QList<std::shared_ptr<Account>> accounts;
        const QList<std::shared_ptr<LXMastodonAccount>> loaded = LXMastodonAccount::allAccounts(stores);
        for (const auto &account : loaded) {
            accounts.append(account);
        }
        return accounts;
    };
    kind.openStream = [&client](const std::shared_ptr<Account> &account) -> std::unique_ptr<StreamHandle> {
        auto mastodonAccount = std::dynamic_pointer_cast<LXMastodonAccount>(account);
        if (!mastodonAccount) {
            return nullptr;
        }
        return std::make_unique<MastodonStreamHandle>(client.streamingStatusesWithAccount(mastodonAccount), client);
    };
    kind.authorServer = [](const Status &status) -> std::optional<QString> {
        const auto *mastodonStatus = dynamic_cast<const MastodonStatus *>(&status);
        return mastodonStatus != nullptr ? mastodonStatus->authorServer() : std::nullopt;
    };
    registry.registerKind(std::move(kind));
}
