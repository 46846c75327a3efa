#pragma once

#include "Keychain.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>

// A keyring in memory (the real one is tested with the accounts), safe from any thread: name
// resolution reads the access token on worker threads.
class MemoryKeychain final : public Keychain
{
public:
    KeychainStatus add(const KeychainAttributes &attributes, const QString &secret) override
    {
        QMutexLocker lock(&m_mutex);
        if (indexOf(attributes) >= 0) {
            return KeychainStatus::DuplicateItem;
        }
        m_items.append({attributes, secret});
        return KeychainStatus::Success;
    }
    FindResult findOne(const KeychainAttributes &query) override
    {
        ++lookups;
        QMutexLocker lock(&m_mutex);
        const qsizetype index = indexOf(query);
        return index < 0 ? FindResult{} : FindResult{KeychainStatus::Success, m_items[index]};
    }
    KeychainStatus store(const KeychainAttributes &attributes, const QString &secret) override
    {
        QMutexLocker lock(&m_mutex);
        const qsizetype index = indexOf(attributes);
        if (index >= 0) {
            m_items[index].secret = secret;
        } else {
            m_items.append({attributes, secret});
        }
        return KeychainStatus::Success;
    }
    KeychainStatus update(const KeychainAttributes &query, const QString &secret) override
    {
        QMutexLocker lock(&m_mutex);
        const qsizetype index = indexOf(query);
        if (index < 0) {
            return KeychainStatus::ItemNotFound;
        }
        m_items[index].secret = secret;
        return KeychainStatus::Success;
    }
    KeychainStatus remove(const KeychainAttributes &query) override
    {
        QMutexLocker lock(&m_mutex);
        const qsizetype removed = m_items.removeIf([&](const KeychainItem &item) { return matches(query, item); });
        return removed > 0 ? KeychainStatus::Success : KeychainStatus::ItemNotFound;
    }

    KeychainStatus removeOthers(const KeychainAttributes &query, const KeychainAttributes &keep) override
    {
        QMutexLocker lock(&m_mutex);
        const qsizetype removed =
            m_items.removeIf([&](const KeychainItem &item) { return matches(query, item) && item.attributes != keep; });
        return removed > 0 ? KeychainStatus::Success : KeychainStatus::ItemNotFound;
    }

    // How often the keyring was asked, for tests that expect it left alone.
    std::atomic<int> lookups = 0;

private:
    static bool matches(const KeychainAttributes &query, const KeychainItem &item)
    {
        return (!query.server || query.server == item.attributes.server) &&
               (!query.account || query.account == item.attributes.account) &&
               (!query.type || query.type == item.attributes.type);
    }
    qsizetype indexOf(const KeychainAttributes &query) const
    {
        for (qsizetype i = 0; i < m_items.size(); ++i) {
            if (matches(query, m_items[i])) {
                return i;
            }
        }
        return -1;
    }

    QMutex m_mutex;
    QList<KeychainItem> m_items;
};
