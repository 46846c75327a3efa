/*
 * Stacks a cache on a recorder on the real keyring and checks what reaches the keyring, how often
 * and on which thread. Tests act through m_cache, while the recorder counts calls, holds stores or
 * makes them fail, and m_real is used directly to seed or read the true content. Changes are
 * written behind the caller's back, so the keyring may be compared with the cache only after
 * waitForPendingWrites.
 */
#include "CachedKeychain.h"
#include "RecordingKeychain.h"
#include "SecretServiceKeychain.h"

#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

// The cache in front of the session's real keyring, which a recording keychain watches.
namespace {

KeychainAttributes attrs(std::optional<QString> server, std::optional<QString> account = std::nullopt,
                         std::optional<quint32> type = std::nullopt)
{
    return {.server = std::move(server), .account = std::move(account), .type = type};
}

class CachedKeychainTest : public ::testing::Test
{
protected:
    // Runs after a failed assertion too, perhaps with a store still held. Holding ends before the
    // wait, since pending writes cannot finish while a store is held. The removal comes last, so
    // that no late write puts the item back.
    void TearDown() override
    {
        m_recorder.setHoldStores(false);
        m_recorder.releaseStores(100);
        m_cache.waitForPendingWrites();
        m_real.remove(attrs(m_server));
    }

    // Reads past the cache and the recorder, so this look-up does not count in the recorder. A
    // failed look-up gives nullopt just as a missing item does.
    std::optional<QString> realSecret(const KeychainAttributes &query)
    {
        m_cache.waitForPendingWrites();
        const Keychain::FindResult found = m_real.findOne(query);
        return found.item ? std::optional<QString>(found.item->secret) : std::nullopt;
    }

    // A fresh name for each test keeps its items apart from others in the same keyring.
    QString m_server = QStringLiteral("cache-%1.example").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    KeychainAttributes m_token = {
        .server = m_server, .account = QStringLiteral("alice"), .type = KeychainItemType::Token};
    // The order matters: each of these three is built on the one above it, and destruction runs in
    // reverse, so the cache goes first.
    SecretServiceKeychain m_real;
    RecordingKeychain m_recorder{m_real};
    CachedKeychain m_cache{m_recorder};
};

TEST_F(CachedKeychainTest, EachQueryReachesTheKeyringOnceAndNeverOnTheCallersThread)
{
    // Added behind the cache, which therefore has to ask for it.
    ASSERT_EQ(m_real.add(m_token, QStringLiteral("secret")), KeychainStatus::Success);
    for (int i = 0; i < 3; ++i) {
        const Keychain::FindResult found = m_cache.findOne(m_token);
        ASSERT_EQ(found.status, KeychainStatus::Success);
        EXPECT_EQ(found.item->secret, QStringLiteral("secret"));
        EXPECT_EQ(m_cache.findOne(attrs(m_server, QStringLiteral("bob"))).status, KeychainStatus::ItemNotFound);
    }
    // Six look-ups but two distinct queries, so two calls: the answer that bob has no item is
    // remembered as well.
    EXPECT_EQ(m_recorder.count(QStringLiteral("findOne")), 2);
    EXPECT_FALSE(m_recorder.anyCallOn(QThread::currentThread()));
}

TEST_F(CachedKeychainTest, ChangesAreAnsweredAtOnceAndReachTheKeyringInOrder)
{
    // Both queries are asked beforehand so that the cache holds "not found" for each. With the
    // recorder then cleared, a count of 0 below shows that the stores themselves corrected those
    // answers.
    const KeychainAttributes anyToken = attrs(m_server, std::nullopt, KeychainItemType::Token);
    EXPECT_EQ(m_cache.findOne(anyToken).status, KeychainStatus::ItemNotFound);
    EXPECT_EQ(m_cache.findOne(m_token).status, KeychainStatus::ItemNotFound);
    m_recorder.clear();

    ASSERT_EQ(m_cache.store(m_token, QStringLiteral("one")), KeychainStatus::Success);
    ASSERT_EQ(m_cache.store(m_token, QStringLiteral("two")), KeychainStatus::Success);
    // Both the exact and the partial query know the new item without asking the keyring.
    EXPECT_EQ(m_cache.findOne(m_token).item.value_or(KeychainItem{}).secret, QStringLiteral("two"));
    EXPECT_EQ(m_cache.findOne(anyToken).item.value_or(KeychainItem{}).secret, QStringLiteral("two"));
    EXPECT_EQ(m_recorder.count(QStringLiteral("findOne")), 0);
    // Writes landing in the wrong order would leave "one" here.
    EXPECT_EQ(realSecret(m_token), QStringLiteral("two"));

    // Removing by server and account, of any type, as an account's deletion does.
    ASSERT_EQ(m_cache.remove(attrs(m_server, QStringLiteral("alice"))), KeychainStatus::Success);
    EXPECT_EQ(m_cache.findOne(m_token).status, KeychainStatus::ItemNotFound);
    EXPECT_EQ(realSecret(m_token), std::nullopt);
    EXPECT_FALSE(m_recorder.anyCallOn(QThread::currentThread()));
}

TEST_F(CachedKeychainTest, AChangeDoesNotWaitForTheKeyring)
{
    m_recorder.setHoldStores(true);
    ASSERT_EQ(m_cache.store(m_token, QStringLiteral("held")), KeychainStatus::Success);
    // The keyring is still busy with the store (as while an unlock prompt is open) and the caller
    // already has its answer.
    ASSERT_TRUE(m_recorder.waitForStoreEntered(10000));
    // The store has been entered but not completed, so the answer on the next line cannot come
    // from the keyring.
    EXPECT_EQ(m_recorder.storesDone(), 0);
    EXPECT_EQ(m_cache.findOne(m_token).item.value_or(KeychainItem{}).secret, QStringLiteral("held"));

    m_recorder.releaseStores();
    EXPECT_EQ(realSecret(m_token), QStringLiteral("held"));
}

TEST_F(CachedKeychainTest, AFailedStoreKeepsTheOldItemAndTheNextLookUpAsksTheKeyring)
{
    ASSERT_EQ(m_cache.store(m_token, QStringLiteral("old")), KeychainStatus::Success);
    m_cache.waitForPendingWrites();
    // Set only after the wait; otherwise the store of "old" could fail too.
    m_recorder.setFailAdds(true);

    m_cache.store(m_token, QStringLiteral("new"));
    m_cache.waitForPendingWrites();

    // The cache has to give up "new" once its write has failed.
    EXPECT_EQ(m_cache.findOne(m_token).item.value_or(KeychainItem{}).secret, QStringLiteral("old"));
    EXPECT_EQ(realSecret(m_token), QStringLiteral("old"));
}

// A keyring that is not running yet answers nothing about the item; it is asked again next time.
TEST_F(CachedKeychainTest, AFailedLookUpIsNotRememberedAndSaysTheKeyringIsFailing)
{
    ASSERT_EQ(m_real.add(m_token, QStringLiteral("secret")), KeychainStatus::Success);
    m_recorder.setFailLookups(true);
    EXPECT_EQ(m_cache.findOne(m_token).status, KeychainStatus::Failed);
    EXPECT_TRUE(m_cache.isFailing());

    m_recorder.setFailLookups(false);
    const Keychain::FindResult found = m_cache.findOne(m_token);
    ASSERT_EQ(found.status, KeychainStatus::Success);
    EXPECT_EQ(found.item->secret, QStringLiteral("secret"));
    EXPECT_FALSE(m_cache.isFailing());
    // The failed call and the repeat; a remembered failure would leave this at 1.
    EXPECT_EQ(m_recorder.count(QStringLiteral("findOne")), 2);
}

} // namespace
