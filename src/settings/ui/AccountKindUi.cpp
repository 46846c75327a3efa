/*
 * Keeps the interface pieces of account kinds in one list, unique by kind name and sorted by
 * order.
 */
#include "AccountKindUi.h"

#include <algorithm>

AccountKindUiRegistry &AccountKindUiRegistry::shared()
{
    static AccountKindUiRegistry registry;
    return registry;
}

void AccountKindUiRegistry::registerKindUi(AccountKindUi ui)
{
    std::erase_if(m_kindUis, [&](const AccountKindUi &k) { return k.kindName == ui.kindName; });
    // upper_bound places a new entry after those of equal order: with orders 1, 2, 2 another 2
    // goes in at index 3.
    const auto position = std::upper_bound(m_kindUis.begin(), m_kindUis.end(), ui.order,
                                           [](int order, const AccountKindUi &k) { return order < k.order; });
    m_kindUis.insert(position, std::move(ui));
}

const AccountKindUi *AccountKindUiRegistry::kindUi(const QString &kindName) const
{
    const auto it = std::find_if(m_kindUis.begin(), m_kindUis.end(),
                                 [&](const AccountKindUi &k) { return k.kindName == kindName; });
    // Points into the vector, so a later registerKindUi can leave it dangling.
    return it == m_kindUis.end() ? nullptr : &*it;
}
