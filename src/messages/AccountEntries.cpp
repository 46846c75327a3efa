#include "AccountEntries.h"

#include "UserDefaults.h"

#include <functional>

namespace {

// One step on the stored map: a token refresh on a client's queue may save another account of the
// same server at the same time, and each keeps its change.
void changeEntries(UserDefaults &defaults, const QString &key, const QString &server,
                   const std::function<void(QVariantMap &)> &change)
{
    defaults.update(key, [&](const QVariant &stored) {
        QVariantMap servers = stored.toMap();
        QVariantMap entries = servers.value(server).toMap();
        change(entries);
        servers.insert(server, entries);
        return QVariant(servers);
    });
    defaults.synchronize();
}

} // namespace

AccountEntries::AccountEntries(UserDefaults &defaults, QString key) : m_defaults(defaults), m_key(std::move(key))
{}

QList<AccountEntries::Stored> AccountEntries::all() const
{
    QList<Stored> all;
    const QVariantMap servers = m_defaults.dictionaryForKey(m_key);
    for (auto server = servers.cbegin(); server != servers.cend(); ++server) {
        const QVariantMap entries = server.value().toMap();
        for (auto entry = entries.cbegin(); entry != entries.cend(); ++entry) {
            all.append({.server = server.key(), .accountId = entry.key(), .entry = entry.value().toMap()});
        }
    }
    return all;
}

QVariantMap AccountEntries::entry(const QString &server, const QString &accountId) const
{
    return m_defaults.dictionaryForKey(m_key).value(server).toMap().value(accountId).toMap();
}

void AccountEntries::save(const QString &server, const QString &accountId, const QVariantMap &entry)
{
    changeEntries(m_defaults, m_key, server, [&](QVariantMap &entries) { entries.insert(accountId, entry); });
}

void AccountEntries::update(const QString &server, const QString &accountId,
                            const std::function<QVariantMap(const QVariantMap &stored)> &change)
{
    changeEntries(m_defaults, m_key, server,
                  [&](QVariantMap &entries) { entries.insert(accountId, change(entries.value(accountId).toMap())); });
}

void AccountEntries::remove(const QString &server, const QString &accountId)
{
    changeEntries(m_defaults, m_key, server, [&](QVariantMap &entries) { entries.remove(accountId); });
}
