#pragma once

#include "Account.h"
#include "StreamHandle.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

// The notices the stream controller can show about an account's stream; "%1" is the account's
// display name.
enum class StreamNotice
{
    None,
    Connecting,   // "Connecting to %1"
    Reconnecting, // "Reconnecting to %1"
    Disconnected, // "Disconnected from %1"
};

// How the stream controller treats a kind's stream, as far as services differ. Every kind that
// opens streams is reconnected after a disconnect or an error, with the same back-off.
struct StreamWiring
{
    // The notice for each connection event. Disconnect and error notices are shown once per outage.
    StreamNotice connectedNotice = StreamNotice::None;
    StreamNotice disconnectedNotice = StreamNotice::None;
    StreamNotice errorNotice = StreamNotice::None;
    // Every status becomes a fresh notice of its text instead of being shown as it is.
    bool statusesAsNotices = false;
    // Whether a reported error means the account has to sign in again; such an error stops the
    // reconnects. Empty: no error does.
    std::function<bool(const Error &)> isAuthenticationFailure;
};

// One service's kind of account, registered by the service at start-up so the messages and
// settings layers never include service code.
struct AccountKind
{
    QString name;  // the account class name, also its defaults key
    int order = 0; // place in the account list (menus, preferences), lowest first; given at registration
    std::function<QList<std::shared_ptr<Account>>()> allAccounts;
    // Opens the account's stream; the controller sets the callbacks. Empty: the kind does not stream.
    std::function<std::unique_ptr<StreamHandle>(const std::shared_ptr<Account> &)> openStream;
    StreamWiring wiring;
};

class AccountKindRegistry
{
public:
    static AccountKindRegistry &shared();

    // Replaces a kind registered under the same name.
    void registerKind(AccountKind kind);
    const AccountKind *kind(const QString &name) const;
    // Every kind, in list order.
    const std::vector<AccountKind> &kinds() const { return m_kinds; }

    // Defaults keys of account kinds this program no longer has; the settings store removes them
    // whenever it loads the accounts.
    void addRetiredDefaultsKey(const QString &key);
    const QStringList &retiredDefaultsKeys() const { return m_retiredDefaultsKeys; }

private:
    std::vector<AccountKind> m_kinds;
    QStringList m_retiredDefaultsKeys;
};
