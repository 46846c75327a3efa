#pragma once

#include <QIcon>
#include <QString>

// A configured account of one service. Accounts are short-lived snapshots rebuilt from storage
// after every change; the settings store owns the list and shares them with the stream controller.
class Account
{
public:
    Account() = default;
    virtual ~Account() = default;
    Account(const Account &) = delete;
    Account &operator=(const Account &) = delete;

    virtual QString displayName() const;
    virtual QString shortDisplayName() const;
    // Stable unique key; streams and settings are indexed by it.
    virtual QString identifier() const;
    // The service's small icon for menus and lists; null in the base.
    virtual QIcon serviceImage() const;
    // Removes the account's stored credentials and record.
    virtual void deleteAccount();

    // The registered account kind this account belongs to (its class name); empty for
    // accounts of no registered kind, which never stream.
    virtual QString kind() const;

    // Whether a secret of the account could not be read (the keyring did not answer) and the
    // account goes on without it; it is read again, and the stream restarted, once the keyring
    // answers.
    virtual bool lacksUnreadSecret() const { return false; }
};
