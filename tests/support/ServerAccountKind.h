#pragma once

#include "AccountKindRegistry.h"
#include "SettingManager.h"
#include "User.h"

#include <QStringList>

#include <memory>

// An account kind of the tests alone whose authors live on servers, as those of the Mastodon-family
// and Misskey kinds do: a handle that names no server ("alice") is of the account's own, the part
// of its identifier before the colon ("home.example:1").
namespace ServerAccountKind {

inline const QString Name = QStringLiteral("ServerKind");

class ServerAccount : public Account
{
public:
    explicit ServerAccount(QString identifier) : m_identifier(std::move(identifier)) {}
    QString identifier() const override { return m_identifier; }
    QString shortDisplayName() const override { return m_identifier; }
    QString kind() const override { return Name; }

private:
    QString m_identifier;
};

// Registers the kind with accounts of these identifiers and lets the settings store list them.
inline void registerWithAccounts(AccountKindRegistry &registry, SettingManager &settings,
                                 const QStringList &identifiers)
{
    AccountKind kind;
    kind.name = Name;
    kind.allAccounts = [identifiers] {
        QList<std::shared_ptr<Account>> accounts;
        for (const QString &identifier : identifiers) {
            accounts.append(std::make_shared<ServerAccount>(identifier));
        }
        return accounts;
    };
    kind.authorServer = [](const Status &status) -> std::optional<QString> {
        const QString handle = status.user() ? status.user()->username() : QString();
        if (handle.contains(QLatin1Char('@'))) {
            return handle.section(QLatin1Char('@'), 1);
        }
        return status.accountIdentifier().section(QLatin1Char(':'), 0, 0);
    };
    registry.registerKind(kind);
    settings.reloadAccounts();
}

// A status from `handle` through the account `account`.
inline std::shared_ptr<Status> statusBy(const QString &handle, const QString &id, const QString &text,
                                        const QString &account = QStringLiteral("home.example:1"))
{
    auto status = std::make_shared<Status>();
    status->setStatusID(id);
    status->setText(text);
    auto user = std::make_shared<User>();
    user->setUsername(handle);
    status->setUser(user);
    status->setAccountIdentifier(account);
    return status;
}

} // namespace ServerAccountKind
