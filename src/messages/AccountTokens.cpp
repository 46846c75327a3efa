#include "AccountTokens.h"

#include "Keychain.h"

AccountTokens::AccountTokens(Keychain &keychain, QString server, QString accountId, Refresh refresh,
                             QMessageLogger::CategoryFunction logCategory)
    : m_keychain(keychain)
    , m_server(std::move(server))
    , m_accountId(std::move(accountId))
    , m_refresh(refresh)
    , m_logCategory(logCategory)
{}

QString AccountTokens::refreshTokenAccount() const
{
    return QStringLiteral("%1|refresh-token").arg(m_accountId);
}

std::optional<AccountTokens::Tokens> AccountTokens::load() const
{
    const Keychain::FindResult access =
        m_keychain.findOne({.server = m_server, .account = m_accountId, .type = KeychainItemType::Token});
    if (access.status != KeychainStatus::Success || !access.item) {
        return std::nullopt;
    }
    Tokens tokens{.accessToken = access.item->secret, .refreshToken = std::nullopt};
    if (m_refresh == Refresh::None) {
        return tokens;
    }
    const Keychain::FindResult refresh =
        m_keychain.findOne({.server = m_server, .account = refreshTokenAccount(), .type = KeychainItemType::Token});
    if (refresh.status == KeychainStatus::Success && refresh.item) {
        tokens.refreshToken = refresh.item->secret;
    } else if (refresh.status == KeychainStatus::Failed) {
        return std::nullopt;
    }
    return tokens;
}

void AccountTokens::save(const Tokens &tokens) const
{
    // The keyring calls stay outside the log macros, which skip their arguments when disabled.
    const KeychainStatus accessSaved = m_keychain.store(
        {.server = m_server, .account = m_accountId, .type = KeychainItemType::Token}, tokens.accessToken);
    qCDebug(m_logCategory, "Access token save: %d", static_cast<int>(accessSaved));
    if (m_refresh == Refresh::Kept && tokens.refreshToken) {
        const KeychainStatus refreshSaved =
            m_keychain.store({.server = m_server, .account = refreshTokenAccount(), .type = KeychainItemType::Token},
                             *tokens.refreshToken);
        qCDebug(m_logCategory, "Refresh token save: %d", static_cast<int>(refreshSaved));
    }
}

void AccountTokens::remove() const
{
    const KeychainStatus accessDeleted =
        m_keychain.remove({.server = m_server, .account = m_accountId, .type = std::nullopt});
    qCDebug(m_logCategory, "Access token delete: %d", static_cast<int>(accessDeleted));
    if (m_refresh == Refresh::None) {
        return;
    }
    const KeychainStatus refreshDeleted =
        m_keychain.remove({.server = m_server, .account = refreshTokenAccount(), .type = std::nullopt});
    qCDebug(m_logCategory, "Refresh token delete: %d", static_cast<int>(refreshDeleted));
}
