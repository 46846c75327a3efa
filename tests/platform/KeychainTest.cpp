#include "Keychain.h"
#include "CachedKeychain.h"
#include "SecretServiceKeychain.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QUuid>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>

// Found by argument-dependent lookup, so it sits beside KeychainStatus; internal so other tests may have
// their own.
static void PrintTo(KeychainStatus status, std::ostream *os)
{
    *os << "KeychainStatus(" << static_cast<int>(status) << ")";
}

// These tests use the real Secret Service of the private test session. Every test works under
// servers of its own, so runs in parallel do not see each other's items.
namespace {

// Partial designated initializers of KeychainAttributes draw -Wmissing-field-initializers from GCC.
KeychainAttributes attrs(std::optional<QString> server, std::optional<QString> account = std::nullopt,
                         std::optional<quint32> type = std::nullopt)
{
    return {.server = std::move(server), .account = std::move(account), .type = type};
}

class KeychainTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        for (const QString &server : m_servers) {
            m_keychain.remove(attrs(server));
        }
    }

    QString newServer()
    {
        m_servers.append(
            QStringLiteral("keychain-test-%1.example").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
        return m_servers.last();
    }

    // What `secret-tool` prints for `arguments`; the tool is how users and other programs see the keyring.
    static QByteArray secretTool(const QStringList &arguments,
                                 QProcess::ProcessChannelMode mode = QProcess::SeparateChannels)
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("secret-tool"));
        EXPECT_FALSE(program.isEmpty()) << "secret-tool (libsecret-tools) is not installed";
        QProcess process;
        process.setProcessChannelMode(mode);
        process.start(program, arguments);
        EXPECT_TRUE(process.waitForFinished(10000)) << process.errorString().toStdString();
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return process.readAllStandardOutput();
    }

    // The secret of the first item matching `query`, as UTF-8 so that failures print readably.
    std::optional<std::string> secretOf(const KeychainAttributes &query)
    {
        const Keychain::FindResult found = m_keychain.findOne(query);
        if (!found.item) {
            return std::nullopt;
        }
        return found.item->secret.toStdString();
    }

    SecretServiceKeychain m_keychain;
    QStringList m_servers;
};

std::string describe(const KeychainAttributes &attributes)
{
    return QStringLiteral("server=%1 account=%2 type=%3")
        .arg(attributes.server.value_or(QStringLiteral("(unset)")),
             attributes.account.value_or(QStringLiteral("(unset)")),
             attributes.type ? QString::number(*attributes.type, 16) : QStringLiteral("(unset)"))
        .toStdString();
}

struct RoundTripCase
{
    const char *name;
    QString account;
    quint32 type;
    QString secret;
};

void PrintTo(const RoundTripCase &c, std::ostream *os)
{
    *os << c.name;
}

class KeychainRoundTripTest : public KeychainTest, public ::testing::WithParamInterface<RoundTripCase>
{};

TEST_P(KeychainRoundTripTest, AddedItemIsFoundWithAllAttributesAndItsSecret)
{
    const RoundTripCase &c = GetParam();
    const KeychainAttributes attributes{.server = newServer(), .account = c.account, .type = c.type};
    ASSERT_EQ(m_keychain.add(attributes, c.secret), KeychainStatus::Success);

    // Each partial query finds the item with every attribute filled in.
    const KeychainAttributes queries[] = {
        attributes,
        attrs(attributes.server),
        attrs(attributes.server, attributes.account),
        attrs(attributes.server, std::nullopt, attributes.type),
    };
    for (const KeychainAttributes &query : queries) {
        const Keychain::FindResult found = m_keychain.findOne(query);
        ASSERT_EQ(found.status, KeychainStatus::Success) << describe(query);
        ASSERT_TRUE(found.item.has_value());
        EXPECT_EQ(describe(found.item->attributes), describe(attributes));
        EXPECT_EQ(found.item->secret.toStdString(), c.secret.toStdString());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Items, KeychainRoundTripTest,
    ::testing::Values(RoundTripCase{"Token", QStringLiteral("alice"), KeychainItemType::Token,
                                    QStringLiteral("Zx9-abc_DEF.123/+=")},
                      RoundTripCase{"AppRegistration", QStringLiteral("client"), KeychainItemType::AppRegistration,
                                    QStringLiteral(R"({"client_id":"a b","client_secret":"c\"d"})")},
                      RoundTripCase{"NonAsciiEverywhere", QStringLiteral("rené@例え"), KeychainItemType::Password,
                                    QStringLiteral("pässwörd ✓ 日本語 🎉")},
                      RoundTripCase{"TypeWithHighBitSet", QStringLiteral("bob"), 0xFEDCBA98U, QStringLiteral("s")},
                      RoundTripCase{"EmptySecret", QStringLiteral("carol"), KeychainItemType::Password, QString()}),
    [](const ::testing::TestParamInfo<RoundTripCase> &info) { return std::string(info.param.name); });

TEST_F(KeychainTest, AddingTheSameThreeAttributesAgainIsADuplicateAndKeepsTheFirstSecret)
{
    const KeychainAttributes attributes{
        .server = newServer(), .account = QStringLiteral("alice"), .type = KeychainItemType::Token};
    ASSERT_EQ(m_keychain.add(attributes, QStringLiteral("first")), KeychainStatus::Success);

    EXPECT_EQ(m_keychain.add(attributes, QStringLiteral("second")), KeychainStatus::DuplicateItem);
    EXPECT_EQ(secretOf(attributes), "first");

    // Another type for the same server and account is another item.
    KeychainAttributes password = attributes;
    password.type = KeychainItemType::Password;
    EXPECT_EQ(m_keychain.add(password, QStringLiteral("second")), KeychainStatus::Success);
    EXPECT_EQ(secretOf(password), "second");
    EXPECT_EQ(secretOf(attributes), "first");
}

TEST_F(KeychainTest, StoreAddsTheItemOrReplacesTheSecretOfTheOneWithTheSameAttributes)
{
    const QString server = newServer();
    const KeychainAttributes token{
        .server = server, .account = QStringLiteral("alice"), .type = KeychainItemType::Token};
    const KeychainAttributes refresh{
        .server = server, .account = QStringLiteral("alice|refresh-token"), .type = KeychainItemType::Token};
    ASSERT_EQ(m_keychain.store(token, QStringLiteral("first")), KeychainStatus::Success);
    ASSERT_EQ(m_keychain.store(refresh, QStringLiteral("refresh")), KeychainStatus::Success);

    ASSERT_EQ(m_keychain.store(token, QStringLiteral("second")), KeychainStatus::Success);

    EXPECT_EQ(secretOf(token), "second");
    EXPECT_EQ(secretOf(refresh), "refresh");
    // Still one item for the token, not a second beside the first.
    const QString listing =
        QString::fromUtf8(secretTool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("server"),
                                      server, QStringLiteral("account"), QStringLiteral("alice")},
                                     QProcess::MergedChannels));
    EXPECT_EQ(listing.count(QStringLiteral("secret = ")), 1) << listing.toStdString();
    EXPECT_EQ(m_keychain.store(attrs(server, QStringLiteral("alice")), QStringLiteral("s")), KeychainStatus::Failed);
}

TEST_F(KeychainTest, AddWithoutEveryAttributeFailsAndStoresNothing)
{
    const KeychainAttributes incomplete = attrs(newServer(), QStringLiteral("alice"));

    EXPECT_EQ(m_keychain.add(incomplete, QStringLiteral("s")), KeychainStatus::Failed);
    EXPECT_EQ(m_keychain.findOne(attrs(incomplete.server)).status, KeychainStatus::ItemNotFound);
}

TEST_F(KeychainTest, MissingItemIsNotFoundByFindUpdateOrRemove)
{
    const QString server = newServer();
    ASSERT_EQ(m_keychain.add(attrs(server, QStringLiteral("alice"), KeychainItemType::Token), QStringLiteral("s")),
              KeychainStatus::Success);
    // Same server, other account: a query must match every attribute it sets.
    const KeychainAttributes missing = attrs(server, QStringLiteral("bob"));

    const Keychain::FindResult found = m_keychain.findOne(missing);
    EXPECT_EQ(found.status, KeychainStatus::ItemNotFound);
    EXPECT_FALSE(found.item.has_value());
    EXPECT_EQ(m_keychain.update(missing, QStringLiteral("new")), KeychainStatus::ItemNotFound);
    EXPECT_EQ(m_keychain.remove(missing), KeychainStatus::ItemNotFound);
    EXPECT_EQ(secretOf(attrs(server)), "s");
}

TEST_F(KeychainTest, UpdateReplacesTheSecretOfEveryMatchingItemOnly)
{
    const QString server = newServer();
    const QString otherServer = newServer();
    const KeychainAttributes token{
        .server = server, .account = QStringLiteral("alice"), .type = KeychainItemType::Token};
    const KeychainAttributes password{
        .server = server, .account = QStringLiteral("bob"), .type = KeychainItemType::Password};
    const KeychainAttributes other{
        .server = otherServer, .account = QStringLiteral("alice"), .type = KeychainItemType::Token};
    for (const KeychainAttributes &attributes : {token, password, other}) {
        ASSERT_EQ(m_keychain.add(attributes, QStringLiteral("old")), KeychainStatus::Success);
    }

    EXPECT_EQ(m_keychain.update(attrs(server), QStringLiteral("néw")), KeychainStatus::Success);

    EXPECT_EQ(secretOf(token), "néw");
    EXPECT_EQ(secretOf(password), "néw");
    EXPECT_EQ(secretOf(other), "old");
}

TEST_F(KeychainTest, RemoveByServerDeletesEveryItemOfThatServerOnly)
{
    const QString server = newServer();
    const QString otherServer = newServer();
    const KeychainAttributes items[] = {
        attrs(server, QStringLiteral("alice"), KeychainItemType::Token),
        attrs(server, QStringLiteral("bob"), KeychainItemType::Password),
        attrs(otherServer, QStringLiteral("alice"), KeychainItemType::Token),
    };
    for (const KeychainAttributes &attributes : items) {
        ASSERT_EQ(m_keychain.add(attributes, QStringLiteral("s")), KeychainStatus::Success);
    }

    EXPECT_EQ(m_keychain.remove(attrs(server)), KeychainStatus::Success);

    EXPECT_EQ(m_keychain.findOne(attrs(server)).status, KeychainStatus::ItemNotFound);
    EXPECT_EQ(m_keychain.remove(attrs(server)), KeychainStatus::ItemNotFound);
    const Keychain::FindResult kept = m_keychain.findOne(attrs(otherServer));
    ASSERT_EQ(kept.status, KeychainStatus::Success);
    EXPECT_EQ(describe(kept.item->attributes), describe(items[2]));
}

TEST_F(KeychainTest, ItemIsVisibleToSecretToolUnderTheDocumentedSchema)
{
    const KeychainAttributes attributes{
        .server = newServer(), .account = QStringLiteral("rené"), .type = KeychainItemType::Token};
    const QString secret = QStringLiteral("tökén ✓ 🎉");
    ASSERT_EQ(m_keychain.add(attributes, secret), KeychainStatus::Success);
    const QString typeText = QString::number(static_cast<qint32>(*attributes.type));

    EXPECT_EQ(secretTool({QStringLiteral("lookup"), QStringLiteral("server"), *attributes.server,
                          QStringLiteral("account"), *attributes.account, QStringLiteral("type"), typeText}),
              secret.toUtf8());

    // `search` prints the item's attributes on stderr, the rest on stdout.
    const QString listing = QString::fromUtf8(
        secretTool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("server"), *attributes.server},
                   QProcess::MergedChannels));
    const QStringList lines = listing.split(QLatin1Char('\n'));
    for (const QString &expected : {
             QStringLiteral("label = Quillfen: rené@%1").arg(*attributes.server),
             QStringLiteral("secret = %1").arg(secret),
             QStringLiteral("schema = org.quillfen.InternetPassword"),
             QStringLiteral("attribute.server = %1").arg(*attributes.server),
             QStringLiteral("attribute.account = rené"),
             QStringLiteral("attribute.type = %1").arg(typeText),
         }) {
        EXPECT_TRUE(lines.contains(expected)) << expected.toStdString() << "\nnot in:\n" << listing.toStdString();
    }
}

} // namespace

// "One item of this kind per server": the kept item stays throughout, the others of that kind go,
// items of another kind or server stay; the same through the process's cache in front of it.
TEST_F(KeychainTest, RemoveOthersKeepsExactlyTheOneItem)
{
    CachedKeychain cached(m_keychain);
    for (Keychain *keychain : std::initializer_list<Keychain *>{&m_keychain, &cached}) {
        SCOPED_TRACE(keychain == &m_keychain ? "secret service" : "cached");
        const QString server = newServer();
        const QString other = newServer();
        const quint32 kind = KeychainItemType::AppRegistration;
        for (const char *account : {"old-1", "new", "old-2"}) {
            ASSERT_EQ(keychain->store(attrs(server, QString::fromLatin1(account), kind), QString::fromLatin1(account)),
                      KeychainStatus::Success);
        }
        ASSERT_EQ(keychain->store(attrs(server, QStringLiteral("u"), KeychainItemType::Token), QStringLiteral("tok")),
                  KeychainStatus::Success);
        ASSERT_EQ(keychain->store(attrs(other, QStringLiteral("old-1"), kind), QStringLiteral("elsewhere")),
                  KeychainStatus::Success);
        // The cache learns of every registration before the change, as a look-up would have.
        EXPECT_TRUE(keychain->findOne(attrs(server, std::nullopt, kind)).item);

        EXPECT_EQ(keychain->removeOthers(attrs(server, std::nullopt, kind), attrs(server, QStringLiteral("new"), kind)),
                  KeychainStatus::Success);
        cached.waitForPendingWrites();
        for (Keychain *reader : std::initializer_list<Keychain *>{keychain, &m_keychain}) {
            const Keychain::FindResult found = reader->findOne(attrs(server, std::nullopt, kind));
            ASSERT_TRUE(found.item);
            EXPECT_EQ(found.item->attributes.account, QStringLiteral("new"));
            EXPECT_FALSE(reader->findOne(attrs(server, QStringLiteral("old-1"), kind)).item);
            EXPECT_FALSE(reader->findOne(attrs(server, QStringLiteral("old-2"), kind)).item);
            EXPECT_TRUE(reader->findOne(attrs(server, QStringLiteral("u"), KeychainItemType::Token)).item);
            EXPECT_TRUE(reader->findOne(attrs(other, QStringLiteral("old-1"), kind)).item);
        }
    }
    EXPECT_EQ(
        m_keychain.removeOthers(attrs(m_servers.first(), std::nullopt, KeychainItemType::AppRegistration),
                                attrs(m_servers.first(), QStringLiteral("new"), KeychainItemType::AppRegistration)),
        KeychainStatus::ItemNotFound);
}
