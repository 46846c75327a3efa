#pragma once

#include "Account.h"
#include "Status.h"
#include "StreamHandle.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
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

// One connection that streams every account of a kind at once, such as a link to a server that
// forwards the messages of all of them. The stream controller hands it the accounts to stream
// instead of opening a stream per account, and the settings store tells it when the user switches
// one on or off. Owned by the service; it outlives the stream controller.
class SharedStreamConnection
{
public:
    virtual ~SharedStreamConnection() = default;
    virtual void startStreamingWithAccount(const std::shared_ptr<Account> &account) = 0;
    virtual void stopStreamingWithAccount(const std::shared_ptr<Account> &account) = 0;
    // The user switched the account's streaming on or off.
    virtual void accountStreamingStateChangedWithAccount(const std::shared_ptr<Account> &account) = 0;
};

// One service's kind of account, registered by the service at start-up so the messages and
// settings layers never include service code.
struct AccountKind
{
    QString name;  // the account class name, also its defaults key
    int order = 0; // place in the account list (menus, preferences), lowest first; given at registration
    std::function<QList<std::shared_ptr<Account>>()> allAccounts;
    // Opens the account's stream; the controller sets the callbacks. Empty: the kind does not stream,
    // or streams through its shared connection.
    std::function<std::unique_ptr<StreamHandle>(const std::shared_ptr<Account> &)> openStream;
    StreamWiring wiring;
    // Not owned. Set: every account of the kind streams through it, and none has a stream of its own.
    SharedStreamConnection *sharedConnection = nullptr;
    // The server a status's author belongs to (a host name, such as "example.social"), for kinds
    // whose authors live on servers that can be muted as a whole: the one named in the author's
    // handle, or the account's own for an author of that server. Empty: the kind has no servers.
    // Called on the main thread with statuses of this kind's accounts; nothing for another status.
    std::function<std::optional<QString>(const Status &)> authorServer = {};
};

class AccountKindRegistry
{
public:
    static AccountKindRegistry &shared();

    // Replaces a kind registered under the same name.
    void registerKind(AccountKind kind);
    const AccountKind *kind(const QString &name) const;
    // Lets every account of the kind `name` stream through `connection` (not owned). The connection
    // may come later than the kind: it is made once every kind is known.
    void setSharedConnection(const QString &name, SharedStreamConnection *connection);
    // The shared connection the account streams through; null for an account with a stream of its own.
    SharedStreamConnection *sharedConnectionFor(const Account &account) const;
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
