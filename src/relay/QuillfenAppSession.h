#pragma once

#include "QuillfenKeychain.h"
#include "QuillfenServerEnvironment.h"

#include <QString>

#include <optional>

// The program's app session with the relay server: its token lives in the keyring as the item
// "app-session-token" of the environment's keychain server, and nowhere else (no copy in memory,
// so every reader sees the keyring's current state). Thread-safe as the keyring is.
class QuillfenAppSession
{
public:
    static constexpr const char *tokenItemName = "app-session-token";

    explicit QuillfenAppSession(QuillfenServerEnvironment environment = QuillfenServerEnvironment(),
                                QuillfenKeychain keychain = QuillfenKeychain());

    // The process's session (production, the process's keyring), made on first use.
    static QuillfenAppSession &shared();

    const QuillfenServerEnvironment &environment() const { return m_environment; }

    std::optional<QString> token() const;
    // An absent token removes the item.
    void setToken(const std::optional<QString> &token);
    // A token is stored and not empty.
    bool hasToken() const;
    // The same, or nothing while the keyring cannot answer (locked, not running yet).
    std::optional<bool> knowsToken() const;
    void clearToken();

private:
    QuillfenServerEnvironment m_environment;
    QuillfenKeychain m_keychain;
};
