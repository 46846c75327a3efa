/*
 * Stores secrets as keyring items keyed by server, name and the Token type. Reading, writing and
 * removing all build that key with itemOf, so they meet at the same item.
 */
#include "QuillfenKeychain.h"

#include "Keychain.h"
#include "RelayLogging.h"

namespace {

KeychainAttributes itemOf(const QString &server, const QString &name)
{
    return {.server = server, .account = name, .type = KeychainItemType::Token};
}

} // namespace

QuillfenKeychain::QuillfenKeychain(Keychain *keychain) : m_keychain(keychain)
{}

Keychain &QuillfenKeychain::keychain() const
{
    // Resolved at each call, so constructing the object does not touch the process's keyring.
    return m_keychain != nullptr ? *m_keychain : Keychain::system();
}

std::optional<QString> QuillfenKeychain::read(const QString &server, const QString &name) const
{
    return lookUp(server, name).text;
}

QuillfenKeychain::Lookup QuillfenKeychain::lookUp(const QString &server, const QString &name) const
{
    const Keychain::FindResult found = keychain().findOne(itemOf(server, name));
    if (found.status != KeychainStatus::Success || !found.item) {
        // Only Failed raises the flag; any other outcome without an item counts as plain absence.
        return {.text = std::nullopt, .failed = found.status == KeychainStatus::Failed};
    }
    return {.text = found.item->secret, .failed = false};
}

void QuillfenKeychain::write(const std::optional<QString> &text, const QString &server, const QString &name) const
{
    if (!text) {
        remove(server, name);
        return;
    }
    const KeychainAttributes item = itemOf(server, name);
    // Update comes first and add follows only on ItemNotFound, so an existing item is replaced,
    // not duplicated. Any other failure is logged without trying to add.
    const KeychainStatus updated = keychain().update(item, *text);
    if (updated == KeychainStatus::ItemNotFound) {
        const KeychainStatus added = keychain().add(item, *text);
        if (added != KeychainStatus::Success) {
            // The log gets the item's name and the status number, not the secret.
            qCWarning(lcRelay).noquote()
                << QStringLiteral("QuillfenKeychain: failed to add %1: %2").arg(name).arg(static_cast<int>(added));
        }
    } else if (updated != KeychainStatus::Success) {
        qCWarning(lcRelay).noquote()
            << QStringLiteral("QuillfenKeychain: failed to update %1: %2").arg(name).arg(static_cast<int>(updated));
    }
}

void QuillfenKeychain::remove(const QString &server, const QString &name) const
{
    keychain().remove(itemOf(server, name));
}
