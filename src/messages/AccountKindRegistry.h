#pragma once

#include "Account.h"
#include "StreamHandle.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// How the stream controller turns a kind's connection events into notices and reconnects.
enum class StreamWiring
{
    None,     // no stream
    Mastodon, // notices on connect, disconnect and error; reconnect on disconnect and error
    Misskey,  // notices on connect and disconnect; reconnect on disconnect and error
    Irc,      // every status becomes a plain notice; no connection events
};

// Position of each kind in the account list (menu, preferences).
namespace AccountKindOrder {
inline constexpr int Mastodon = 0;
inline constexpr int Misskey = 1;
inline constexpr int Irc = 2;
inline constexpr int Slack = 3;
} // namespace AccountKindOrder

// One service's kind of account, registered by the service at start-up so the messages and
// settings layers never include service code.
struct AccountKind
{
    QString name; // the account class name, also its defaults key ("LXMastodonAccount")
    int order = 0;
    std::function<QList<std::shared_ptr<Account>>()> allAccounts;
    // Opens the account's stream; the controller sets the callbacks. May be empty.
    std::function<std::unique_ptr<StreamHandle>(const std::shared_ptr<Account> &)> openStream;
    StreamWiring wiring = StreamWiring::None;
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

private:
    std::vector<AccountKind> m_kinds;
};
