#pragma once

#include <QString>

#include <optional>

class Keychain;

// Secrets of the relay link in the keyring: internet-password items of type "otok", found by a
// keychain server name (QuillfenServerEnvironment::keychainServer) and the item's name. Failures
// are logged and never reported: a token that cannot be read is simply absent.
class QuillfenKeychain
{
public:
    // `keychain` is the process's keyring when null; it must outlive this object.
    explicit QuillfenKeychain(Keychain *keychain = nullptr);

    std::optional<QString> read(const QString &server, const QString &name) const;
    // Replaces the item's secret or creates the item; an absent text removes it.
    void write(const std::optional<QString> &text, const QString &server, const QString &name) const;
    // A missing item is no error.
    void remove(const QString &server, const QString &name) const;

private:
    Keychain &keychain() const;

    Keychain *m_keychain;
};
