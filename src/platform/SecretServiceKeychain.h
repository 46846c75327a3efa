#pragma once

#include "Keychain.h"

#include <QMutex>

// The desktop keyring behind `Keychain::system()`: account passwords and tokens live in the user's
// Secret Service (encrypted, unlocked with the session, visible to other keyring tools) instead of
// in our preferences. Every call is a synchronous D-Bus exchange (and may wait for the user to
// unlock the keyring), so the process reaches it through `CachedKeychain` on a thread of its own.
class SecretServiceKeychain final : public Keychain
{
public:
    KeychainStatus add(const KeychainAttributes &attributes, const QString &secret) override;
    FindResult findOne(const KeychainAttributes &query) override;
    KeychainStatus store(const KeychainAttributes &attributes, const QString &secret) override;
    KeychainStatus update(const KeychainAttributes &query, const QString &secret) override;
    KeychainStatus remove(const KeychainAttributes &query) override;
    KeychainStatus removeOthers(const KeychainAttributes &query, const KeychainAttributes &keep) override;

private:
    // Services call in from their own threads; serialising keeps add's look-up and store together.
    QMutex m_mutex;
};
