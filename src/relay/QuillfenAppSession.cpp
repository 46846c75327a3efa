/*
 * Maps the session's token calls onto one keyring item, named by the environment's keychain server
 * and tokenItemName. Every query starts from a fresh keyring read.
 */
#include "QuillfenAppSession.h"

QuillfenAppSession::QuillfenAppSession(QuillfenServerEnvironment environment, QuillfenKeychain keychain)
    : m_environment(environment), m_keychain(keychain)
{}

QuillfenAppSession &QuillfenAppSession::shared()
{
    static QuillfenAppSession session;
    return session;
}

std::optional<QString> QuillfenAppSession::token() const
{
    return m_keychain.read(m_environment.keychainServer(), QString::fromLatin1(tokenItemName));
}

void QuillfenAppSession::setToken(const std::optional<QString> &token)
{
    m_keychain.write(token, m_environment.keychainServer(), QString::fromLatin1(tokenItemName));
}

bool QuillfenAppSession::hasToken() const
{
    // Read once, so both tests see the same answer. A keyring that cannot answer also gives false
    // here.
    const std::optional<QString> stored = token();
    return stored && !stored->isEmpty();
}

std::optional<bool> QuillfenAppSession::knowsToken() const
{
    const QuillfenKeychain::Lookup stored =
        m_keychain.lookUp(m_environment.keychainServer(), QString::fromLatin1(tokenItemName));
    // Without this check a locked keyring would look like a signed-out session.
    if (stored.failed) {
        return std::nullopt;
    }
    return stored.text && !stored.text->isEmpty();
}

void QuillfenAppSession::clearToken()
{
    setToken(std::nullopt);
}
