// The relay link's keyring items and app session, in the real Secret Service of the test session.
#include "QuillfenKeychain.h"
#include "CachedKeychain.h"
#include "QuillfenAppSession.h"
#include "SecretServiceKeychain.h"
#include "UserDefaults.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

// Every test works under a relay host of its own, so parallel runs never see each other's items.
class QuillfenKeychainTest : public ::testing::Test
{
protected:
    QuillfenKeychainTest()
    {
        m_defaults.setValue(QString::fromLatin1(QuillfenServerEnvironment::serverURLKey),
                            QStringLiteral("https://%1:8443/relay").arg(m_server));
    }
    void TearDown() override
    {
        m_cached.waitForPendingWrites();
        m_real.remove({.server = m_server, .account = std::nullopt, .type = std::nullopt});
    }

    // What the keyring holds for the session token, as another program sees it.
    QString secretToolLookup()
    {
        m_cached.waitForPendingWrites();
        QProcess process;
        process.start(QStringLiteral("secret-tool"),
                      {QStringLiteral("lookup"), QStringLiteral("server"), m_server, QStringLiteral("account"),
                       QStringLiteral("app-session-token"), QStringLiteral("type"),
                       QString::number(KeychainItemType::Token)});
        EXPECT_TRUE(process.waitForFinished(10000));
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    const QString m_server = QStringLiteral("relay-%1.example").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    SecretServiceKeychain m_real;
    CachedKeychain m_cached{m_real};
    QTemporaryDir m_dir;
    UserDefaults m_defaults{m_dir.filePath(QStringLiteral("defaults.json"))};
    QuillfenServerEnvironment m_environment{QuillfenServerEnvironment::production, &m_defaults};
};

TEST_F(QuillfenKeychainTest, WriteCreatesReplacesAndRemoves)
{
    for (Keychain *keychain : std::initializer_list<Keychain *>{&m_real, &m_cached}) {
        const QuillfenKeychain store(keychain);
        const QString name = QStringLiteral("item");
        EXPECT_FALSE(store.read(m_server, name));
        store.write(QStringLiteral("first ✓"), m_server, name);
        EXPECT_EQ(store.read(m_server, name), QStringLiteral("first ✓"));
        store.write(QStringLiteral("second"), m_server, name);
        EXPECT_EQ(store.read(m_server, name), QStringLiteral("second"));
        // One item, of type "otok", under the server and name.
        const Keychain::FindResult found = m_real.findOne({.server = m_server, .account = name, .type = std::nullopt});
        ASSERT_TRUE(found.item);
        EXPECT_EQ(found.item->attributes.type, 0x6F746F6Bu);
        store.write(std::nullopt, m_server, name);
        EXPECT_FALSE(store.read(m_server, name));
        store.remove(m_server, name); // nothing there: harmless
        EXPECT_FALSE(store.read(m_server, name));
    }
}

TEST_F(QuillfenKeychainTest, AppSessionTokenLivesUnderTheRelayHost)
{
    QuillfenAppSession session(m_environment, QuillfenKeychain(&m_cached));
    EXPECT_EQ(m_environment.keychainServer(), m_server);
    EXPECT_FALSE(session.token());
    EXPECT_FALSE(session.hasToken());
    session.clearToken(); // none there: harmless

    session.setToken(QStringLiteral("tok-123"));
    EXPECT_TRUE(session.hasToken());
    EXPECT_EQ(secretToolLookup(), QStringLiteral("tok-123"));
    // A session of the next run, through a keyring of its own, finds the token.
    EXPECT_EQ(QuillfenAppSession(m_environment, QuillfenKeychain(&m_real)).token(), QStringLiteral("tok-123"));

    // Another relay has its own token.
    QTemporaryDir otherDir;
    UserDefaults otherDefaults(otherDir.filePath(QStringLiteral("defaults.json")));
    otherDefaults.setValue(QString::fromLatin1(QuillfenServerEnvironment::serverURLKey),
                           QStringLiteral("https://other-%1").arg(m_server));
    EXPECT_FALSE(QuillfenAppSession(QuillfenServerEnvironment(QuillfenServerEnvironment::production, &otherDefaults),
                                    QuillfenKeychain(&m_cached))
                     .token());

    session.setToken(QString());
    EXPECT_EQ(session.token(), QString());
    EXPECT_FALSE(session.hasToken());
    session.clearToken();
    EXPECT_FALSE(session.token());
    EXPECT_EQ(secretToolLookup(), QString());
}

} // namespace
