/*
 * Moves an account between its object, a dictionary in a list in the user defaults, and a password
 * item in the keychain. `accountWithDict` joins the two stored parts and `save` splits them again.
 * The dictionary is found by uuid, but the password by host, port and nick, so changing one of
 * those three points the account at a different keychain item. Both `save` and `deleteAccount`
 * rewrite the list inside an `update` callback and then synchronize the defaults.
 */
#include "LXIrcAccount.h"

#include "ApplicationImage.h"
#include "IrcLogging.h"
#include "Keychain.h"
#include "UserDefaults.h"

#include <QUuid>

LXIrcAccount::LXIrcAccount(Keychain &keychain, UserDefaults &defaults) : m_keychain(keychain), m_defaults(defaults)
{}

LXIrcAccount::LXIrcAccount() : LXIrcAccount(Keychain::system(), UserDefaults::standard())
{}

QList<std::shared_ptr<LXIrcAccount>> LXIrcAccount::allAccounts(UserDefaults &defaults, Keychain &keychain)
{
    QList<std::shared_ptr<LXIrcAccount>> accounts;
    const QVariantList stored = defaults.arrayForKey(DefaultsKey);
    for (const QVariant &entry : stored) {
        accounts.append(accountWithDict(entry.toMap(), keychain, defaults));
    }
    return accounts;
}

QList<std::shared_ptr<LXIrcAccount>> LXIrcAccount::allAccounts()
{
    return allAccounts(UserDefaults::standard(), Keychain::system());
}

std::shared_ptr<LXIrcAccount> LXIrcAccount::accountWithDict(const QVariantMap &dict, Keychain &keychain,
                                                            UserDefaults &defaults)
{
    auto account = std::make_shared<LXIrcAccount>(keychain, defaults);
    // A missing key yields an invalid QVariant, which converts to an empty string, false or an
    // empty list, so an incomplete dictionary still gives an account.
    account->m_uuid = dict.value(QStringLiteral("uuid")).toString();
    account->m_host = dict.value(QStringLiteral("host")).toString();
    // A port outside the valid range (or a damaged number) reads as 0, like a missing one.
    const qint64 port = UserDefaults::integerValue(dict.value(QStringLiteral("port"))).value_or(0);
    // 6697 is kept, while -1 and 70000 become 0. The check runs on the 64-bit value, before the
    // cast, so a huge number cannot wrap into a valid port.
    account->m_port = port >= 0 && port <= 65535 ? static_cast<int>(port) : 0;
    account->m_tls = dict.value(QStringLiteral("tls")).toBool();
    account->m_nick = dict.value(QStringLiteral("nick")).toString();
    account->m_channels = dict.value(QStringLiteral("channels")).toStringList();
    const Keychain::FindResult found = keychain.findOne(
        {.server = account->keychainServer(), .account = account->m_nick, .type = KeychainItemType::Password});
    if (found.item) {
        account->m_pass = found.item->secret;
    }
    // Tells "the keychain failed" apart from "there is no password"; both leave `m_pass` empty,
    // but `save` removes the stored item only in the second case.
    account->m_passUnread = found.status == KeychainStatus::Failed;
    return account;
}

QString LXIrcAccount::keychainServer() const
{
    // Host "h" and port 6697 give "h:6697". This text is part of the key of stored passwords: with
    // another format, existing items would no longer be found.
    return m_host + QLatin1Char(':') + QString::number(m_port);
}

QVariantMap LXIrcAccount::dictionaryRepresentation() const
{
    // The password is left out on purpose of the format: it belongs in the keychain, not in the
    // user defaults.
    return {
        {QStringLiteral("uuid"),
         m_uuid.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() : m_uuid},
        {QStringLiteral("host"), m_host},
        {QStringLiteral("port"), m_port},
        {QStringLiteral("nick"), m_nick},
        {QStringLiteral("tls"), m_tls},
        {QStringLiteral("channels"), m_channels},
    };
}

void LXIrcAccount::save()
{
    // Only password items are touched: other services' items never share this server text's type.
    // A password replaces the old one in one step, so a failed write keeps the old one.
    const KeychainAttributes item{.server = keychainServer(), .account = m_nick, .type = KeychainItemType::Password};
    if (m_passUnread) {
        // The stored password, if any, was never read: it stays as it is.
    } else if (m_pass.isEmpty()) {
        m_keychain.remove(item);
    } else {
        const KeychainStatus status = m_keychain.store(item, m_pass);
        qCInfo(lcIrc, "Pass saved: %d", static_cast<int>(status));
    }

    const QVariantMap dict = dictionaryRepresentation();
    m_defaults.update(DefaultsKey, [&](const QVariant &value) {
        // With nothing stored yet the value converts to an empty list, and the first account is
        // appended to it.
        QVariantList stored = value.toList();
        const auto it = std::find_if(stored.begin(), stored.end(), [this](const QVariant &entry) {
            // An empty uuid must match nothing; otherwise a new account would overwrite a stored
            // entry that has no uuid either.
            return !m_uuid.isEmpty() && entry.toMap().value(QStringLiteral("uuid")).toString() == m_uuid;
        });
        if (it != stored.end()) {
            *it = dict;
        } else {
            stored.append(dict);
        }
        return QVariant(stored);
    });
    m_defaults.synchronize();
}

void LXIrcAccount::deleteAccount()
{
    m_defaults.update(DefaultsKey, [this](const QVariant &value) {
        QVariantList stored = value.toList();
        const auto it = std::find_if(stored.begin(), stored.end(), [this](const QVariant &entry) {
            return entry.toMap().value(QStringLiteral("uuid")).toString() == m_uuid;
        });
        // An unknown uuid leaves the list as it was; erasing the end iterator would be undefined.
        if (it != stored.end()) {
            stored.erase(it);
        }
        return QVariant(stored);
    });
    m_defaults.synchronize();
    // The item is looked up by the host, port and nick this object holds now, so they must still
    // be the ones the password was stored under.
    m_keychain.remove({.server = keychainServer(), .account = m_nick, .type = KeychainItemType::Password});
}

QString LXIrcAccount::displayName() const
{
    // The port is not shown, so accounts that differ only in port share a display name.
    return m_nick + QLatin1Char('@') + m_host;
}

QIcon LXIrcAccount::serviceImage() const
{
    return ApplicationImage::icon(QStringLiteral("IRC"));
}
