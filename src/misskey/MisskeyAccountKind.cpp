#include "MisskeyAccountKind.h"

#include "AccountKindRegistry.h"
#include "LXMisskeyAccount.h"
#include "LXMisskeyClient.h"
#include "MisskeyStatus.h"
#include "MisskeyStreamHandle.h"

#include <QUrl>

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
        const std::shared_ptr<LXMisskeyStatus> note =
            misskeyStatus != nullptr ? misskeyStatus->misskeyStatus() : nullptr;
        if (!note || !note->user()) {
            return std::nullopt;
        }
        // No host: an author of the account's own server.
        if (const std::optional<QString> host = note->user()->host(); host && !host->isEmpty()) {
            return *host;
        }
        if (!note->account()) {
            return std::nullopt;
        }
        return QUrl(note->account()->hostName()).host();
    };
    registry.registerKind(std::move(kind));
}
