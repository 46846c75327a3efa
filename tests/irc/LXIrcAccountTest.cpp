/*
 * Checks how IRC accounts are stored: the settings go as a list into the preferences file, the
 * password into the keyring. The tests make accounts, save them and load them again with
 * allAccounts, then compare the loaded objects with the stored data. Two rules matter throughout.
 * A list entry is found by its uuid, which an account has once it is reloaded, while the password
 * is found by host, port and nick, so two accounts can share one.
 */
#include "LXIrcAccount.h"
#include "Keychain.h"
#include "RecordingKeychain.h"
#include "UserDefaults.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

// Accounts are stored in a defaults file of the test's own and in the session's real keyring,
// under a host no other test uses.
namespace {

class LXIrcAccountTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        for (int port : {6667, 6697}) {
            // The query names no nick, so it covers the passwords of the different nicks used
            // under this host and port.
            m_keychain.remove({.server = m_host + QStringLiteral(":") + QString::number(port)});
        }
    }

    // Returns an account that is not saved yet and has no uuid, so each save() of it adds an
    // entry.
    std::shared_ptr<LXIrcAccount> makeAccount(const QString &nick, const QString &pass)
    {
        auto account = std::make_shared<LXIrcAccount>(m_keychain, m_defaults);
        account->setHost(m_host);
        account->setPort(6667);
        account->setTls(true);
        account->setNick(nick);
        account->setPass(pass);
        account->setChannels({QStringLiteral("#a"), QStringLiteral("#b")});
        return account;
    }
    std::optional<QString> storedPassword(const QString &nick, int port = 6667)
    {
        const Keychain::FindResult found = m_keychain.findOne(
            {.server = m_host + ":" + QString::number(port), .account = nick, .type = KeychainItemType::Password});
        // A missing item and a failed lookup both come back as nullopt.
        return found.item ? std::optional<QString>(found.item->secret) : std::nullopt;
    }
    QList<std::shared_ptr<LXIrcAccount>> reload() { return LXIrcAccount::allAccounts(m_defaults, m_keychain); }

    QTemporaryDir m_dir;
    // Declared after the directory it lives in, so it is built later and destroyed earlier.
    UserDefaults m_defaults{m_dir.filePath(QStringLiteral("defaults.json"))};
    Keychain &m_keychain = Keychain::system();
    QString m_host = QStringLiteral("irc-%1.example").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
};

TEST_F(LXIrcAccountTest, SavesTheStoredFormAndThePasswordAndReadsThemBack)
{
    EXPECT_TRUE(reload().isEmpty());
    makeAccount(QStringLiteral("rainy"), QStringLiteral("pw \u00E9"))->save();

    // A second UserDefaults on the same file shows that the entry was written to disk and is not
    // just held in memory.
    const QVariantList stored = UserDefaults(m_defaults.filePath()).arrayForKey(QStringLiteral("LXIrcAccount"));
    ASSERT_EQ(stored.size(), 1);
    const QVariantMap dict = stored.first().toMap();
    // A QVariantMap sorts its keys, so the whole list can be compared. It also proves that the
    // password is not among them.
    EXPECT_EQ(dict.keys(), (QStringList{"channels", "host", "nick", "port", "tls", "uuid"}));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"))
                    .match(dict.value(QStringLiteral("uuid")).toString())
                    .hasMatch());
    EXPECT_EQ(dict.value(QStringLiteral("port")).toInt(), 6667);
    // The accented letter checks that the password survives the keyring's encoding.
    EXPECT_EQ(storedPassword(QStringLiteral("rainy")), QStringLiteral("pw \u00E9"));

    const QList<std::shared_ptr<LXIrcAccount>> accounts = reload();
    ASSERT_EQ(accounts.size(), 1);
    const LXIrcAccount &account = *accounts.first();
    EXPECT_EQ(account.identifier(), dict.value(QStringLiteral("uuid")).toString());
    EXPECT_EQ(account.host(), m_host);
    EXPECT_EQ(account.port(), 6667);
    EXPECT_TRUE(account.tls());
    EXPECT_EQ(account.nick(), QStringLiteral("rainy"));
    EXPECT_EQ(account.pass(), QStringLiteral("pw \u00E9"));
    EXPECT_EQ(account.channels(), (QStringList{"#a", "#b"}));
    EXPECT_EQ(account.displayName(), QStringLiteral("rainy@") + m_host);
    EXPECT_EQ(account.kind(), QStringLiteral("LXIrcAccount"));
}

TEST_F(LXIrcAccountTest, AFailedPasswordWriteKeepsTheOldPassword)
{
    // Wraps the real keyring and passes writes through until setFailAdds(true), so "old" is stored
    // and "new" is refused.
    RecordingKeychain failing(m_keychain);
    LXIrcAccount account(failing, m_defaults);
    account.setHost(m_host);
    account.setPort(6667);
    account.setNick(QStringLiteral("rainy"));
    account.setPass(QStringLiteral("old"));
    account.save();

    failing.setFailAdds(true);
    account.setPass(QStringLiteral("new"));
    account.save();

    // Read from the real keyring. Were the old item removed before the new one is accepted,
    // nothing would be left here.
    EXPECT_EQ(storedPassword(QStringLiteral("rainy")), QStringLiteral("old"));
}

TEST_F(LXIrcAccountTest, NewAccountsAppendAndReloadedAccountsReplaceInPlace)
{
    const auto fresh = makeAccount(QStringLiteral("one"), QString());
    fresh->save();
    fresh->save(); // not reloaded: still without a uuid
    makeAccount(QStringLiteral("three"), QString())->save();
    QList<std::shared_ptr<LXIrcAccount>> accounts = reload();
    // Two saves of the first account plus one of the other make 3 entries. The uuid goes into the
    // stored entry and not back into the object.
    ASSERT_EQ(accounts.size(), 3);
    EXPECT_NE(accounts[0]->uuid(), accounts[1]->uuid());

    accounts[1]->setChannels({QStringLiteral("#changed")});
    accounts[1]->save();
    const QList<std::shared_ptr<LXIrcAccount>> again = reload();
    ASSERT_EQ(again.size(), 3);
    // The same uuid at index 1, with "three" still at index 2, shows that the entry was replaced
    // where it stood and not removed and appended.
    EXPECT_EQ(again[1]->uuid(), accounts[1]->uuid());
    EXPECT_EQ(again[1]->channels(), QStringList{"#changed"});
    EXPECT_EQ(again[2]->nick(), QStringLiteral("three"));

    again[0]->deleteAccount();
    const QList<std::shared_ptr<LXIrcAccount>> afterDelete = reload();
    ASSERT_EQ(afterDelete.size(), 2);
    // With the first entry gone, the changed one moves up from index 1 to 0.
    EXPECT_EQ(afterDelete[0]->uuid(), accounts[1]->uuid());
}

TEST_F(LXIrcAccountTest, EmptyPasswordRemovesTheItemAndSameServerAndNickShareIt)
{
    const auto first = makeAccount(QStringLiteral("shared"), QStringLiteral("pw1"));
    first->save();
    const auto second = makeAccount(QStringLiteral("shared"), QStringLiteral("pw2"));
    second->save();
    // Both accounts have the same host, port and nick, so the second save overwrites "pw1" with
    // "pw2" for both.
    EXPECT_EQ(storedPassword(QStringLiteral("shared")), QStringLiteral("pw2"));
    for (const auto &account : reload()) {
        EXPECT_EQ(account->pass(), QStringLiteral("pw2"));
    }

    const auto reloaded = reload().first();
    reloaded->setPass(QString());
    reloaded->save();
    // Saving with an empty password removes the shared item, so the other account loses its
    // password as well.
    EXPECT_EQ(storedPassword(QStringLiteral("shared")), std::nullopt);
    EXPECT_TRUE(reload().first()->pass().isEmpty());

    const auto withPassword = makeAccount(QStringLiteral("gone"), QStringLiteral("pw3"));
    withPassword->save();
    // New entries go to the end, so last() is "gone". The reloaded copy is deleted because it
    // carries the uuid of the stored entry.
    reload().last()->deleteAccount();
    EXPECT_EQ(storedPassword(QStringLiteral("gone")), std::nullopt);
}

} // namespace
