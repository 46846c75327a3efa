#pragma once

#include <QLoggingCategory>
#include <QString>

#include <optional>

class Keychain;

// An account's tokens in the keyring, as Internet-password items of the token type: the access
// token under the account's server and id, a refresh token (for kinds that have one) under the
// same server and "<id>|refresh-token". A kind's account class makes one to load, save or delete
// its tokens; the keyring must outlive it.
class AccountTokens
{
public:
    struct Tokens
    {
        QString accessToken;
        std::optional<QString> refreshToken;
    };

    // Whether the kind's accounts have a refresh token.
    enum class Refresh
    {
        None,
        Kept,
    };

    AccountTokens(Keychain &keychain, QString server, QString accountId, Refresh refresh,
                  QMessageLogger::CategoryFunction logCategory);

    // The stored tokens, or nothing when there is no access token or the keyring could not say
    // whether there is a refresh token: loaded without it, the account would refresh with nothing
    // and be refused for good.
    std::optional<Tokens> load() const;
    // Each token replaces its item in one step, so a failed write keeps the previous token, where
    // removing first and adding then would lose the account. A missing refresh token leaves the
    // stored one alone.
    void save(const Tokens &tokens) const;
    // Removes every item of the account, of any type, and its refresh token.
    void remove() const;

private:
    QString refreshTokenAccount() const;

    Keychain &m_keychain;
    const QString m_server;
    const QString m_accountId;
    const Refresh m_refresh;
    const QMessageLogger::CategoryFunction m_logCategory;
};
