#pragma once

#include <QString>

#include <optional>

class Keychain;

// Secrets of the relay link in the keyring: internet-password items of type "otok", found by a
// keychain server name (QuillfenServerEnvironment::keychainServer) and the item's name. Failed
// writes are logged; a failed read is told apart from a missing item only by lookUp().
class QuillfenKeychain
{
public:
    // `keychain` is the process's keyring when null; it must outlive this object.
    explicit QuillfenKeychain(Keychain *keychain = nullptr);

    // The item's text; nothing when there is none or the keyring could not answer.
    std::optional<QString> read(const QString &server, const QString &name) const;
    // The same, telling the two apart: a keyring that is locked or not running yet says nothing
    // about the item.
    struct Lookup
    {
        std::optional<QString> text;
        bool failed = false;
    };
    Lookup lookUp(const QString &server, const QString &name) const;
    // Replaces the item's secret or creates the item; an absent text removes it.
    void write(const std::optional<QString> &text, const QString &server, const QString &name) const;
    // A missing item is no error.
    void remove(const QString &server, const QString &name) const;

private:
    Keychain &keychain() const;

    Keychain *m_keychain;
};
