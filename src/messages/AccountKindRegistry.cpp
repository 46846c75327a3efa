#include "AccountKindRegistry.h"

#include <algorithm>

AccountKindRegistry &AccountKindRegistry::shared()
{
    static AccountKindRegistry registry;
    return registry;
}

void AccountKindRegistry::registerKind(AccountKind kind)
{
    std::erase_if(m_kinds, [&](const AccountKind &k) { return k.name == kind.name; });
    const auto position = std::upper_bound(m_kinds.begin(), m_kinds.end(), kind.order,
                                           [](int order, const AccountKind &k) { return order < k.order; });
    m_kinds.insert(position, std::move(kind));
}

const AccountKind *AccountKindRegistry::kind(const QString &name) const
{
    const auto it = std::find_if(m_kinds.begin(), m_kinds.end(), [&](const AccountKind &k) { return k.name == name; });
    return it == m_kinds.end() ? nullptr : &*it;
}

void AccountKindRegistry::addRetiredDefaultsKey(const QString &key)
{
    if (!m_retiredDefaultsKeys.contains(key)) {
        m_retiredDefaultsKeys.append(key);
    }
}

void AccountKindRegistry::setSharedConnection(const QString &name, SharedStreamConnection *connection)
{
    for (AccountKind &kind : m_kinds) {
        if (kind.name == name) {
            kind.sharedConnection = connection;
            return;
        }
    }
}

SharedStreamConnection *AccountKindRegistry::sharedConnectionFor(const Account &account) const
{
    const AccountKind *found = kind(account.kind());
    return found != nullptr ? found->sharedConnection : nullptr;
}
