#include "RelaySecrets.h"
#include "SlackRequestSignature.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

TEST(RelaySecretsTest, TheKeyFileIsMadeOnceReadableOnlyByItsOwnerAndOpensWhatItSealed)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("secret.key"));
    auto first = RelaySecrets::openKeyFile(path);
    ASSERT_TRUE(std::holds_alternative<RelaySecrets>(first)) << std::get<QString>(first).toStdString();
    struct stat info
    {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const QByteArray token = "xoxb-123-456-abcdef";
    const QByteArray sealed = std::get<RelaySecrets>(first).seal(token);
    EXPECT_FALSE(sealed.contains(token));
    EXPECT_NE(std::get<RelaySecrets>(first).seal(token), sealed); // a fresh nonce every time

    // A restart reads the same key back.
    const auto again = RelaySecrets::openKeyFile(path);
    ASSERT_TRUE(std::holds_alternative<RelaySecrets>(again));
    EXPECT_EQ(std::get<RelaySecrets>(again).open(sealed), token);

    QByteArray altered = sealed;
    altered[altered.size() - 1] = static_cast<char>(altered.at(altered.size() - 1) ^ 1);
    EXPECT_EQ(std::get<RelaySecrets>(again).open(altered), std::nullopt);
    EXPECT_EQ(std::get<RelaySecrets>(again).open(sealed.left(10)), std::nullopt);
    EXPECT_EQ(RelaySecrets::withRandomKey().open(sealed), std::nullopt);
}

TEST(RelaySecretsTest, AKeyFileOthersMayReadOrThatIsNoKeyIsRefused)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("secret.key"));
    ASSERT_TRUE(std::holds_alternative<RelaySecrets>(RelaySecrets::openKeyFile(path)));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    const auto shared = RelaySecrets::openKeyFile(path);
    ASSERT_TRUE(std::holds_alternative<QString>(shared));
    EXPECT_EQ(std::get<QString>(shared), path + QStringLiteral(": others may read the key file; make it mode 0600"));

    const QString shortKey = dir.filePath(QStringLiteral("short.key"));
    QFile file(shortKey);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("too short");
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(shortKey).constData(), 0600), 0);
    const auto wrong = RelaySecrets::openKeyFile(shortKey);
    ASSERT_TRUE(std::holds_alternative<QString>(wrong));
    EXPECT_EQ(std::get<QString>(wrong), shortKey + QStringLiteral(": not a key (9 bytes, expected 32)"));

    const auto noFolder = RelaySecrets::openKeyFile(dir.filePath(QStringLiteral("absent/secret.key")));
    ASSERT_TRUE(std::holds_alternative<QString>(noFolder));
    EXPECT_TRUE(std::get<QString>(noFolder).contains(QStringLiteral("cannot create the key file")));
}

TEST(RelaySecretsTest, TokensAreRandomAndStoredAsTheirHash)
{
    const QByteArray a = RelaySecrets::randomToken();
    const QByteArray b = RelaySecrets::randomToken();
    EXPECT_EQ(a.size(), 43); // 32 bytes, base64 without padding
    EXPECT_NE(a, b);
    EXPECT_EQ(RelaySecrets::tokenHash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_TRUE(RelaySecrets::sameSecret(a, a));
    EXPECT_FALSE(RelaySecrets::sameSecret(a, b));
    EXPECT_FALSE(RelaySecrets::sameSecret(a, a.left(10)));
}

// Computed independently of this code (HMAC-SHA256 of "v0:<timestamp>:<body>").
TEST(SlackRequestSignatureTest, OnlyAFreshPostSignedWithTheSecretIsValid)
{
    using SlackRequestSignature::Verdict;
    const QByteArray secret = "8f742231b10e8888abcd99yyyzzz85a5";
    const QByteArray timestamp = "1531420618";
    const QByteArray body = "token=xyzz0WbapA4vBCDEFasx0q6G&team_id=T1DC2JH3J";
    const QByteArray signature = "v0=bca5eef5dd737ed259b428b18cd24f679baa18c3fc5f1cb2a6ac9f03e717969a";
    EXPECT_EQ(SlackRequestSignature::sign(secret, timestamp, body), signature);

    const QDateTime sent = QDateTime::fromSecsSinceEpoch(1531420618);
    const struct
    {
        const char *name;
        QByteArray secret, timestamp, signature, body;
        QDateTime now;
        Verdict verdict;
    } cases[] = {
        {"as sent", secret, timestamp, signature, body, sent.addSecs(3), Verdict::Valid},
        {"a clock a little behind", secret, timestamp, signature, body, sent.addSecs(-60), Verdict::Valid},
        {"replayed later", secret, timestamp, signature, body, sent.addSecs(5 * 60 + 1), Verdict::Stale},
        {"from the future", secret, timestamp, signature, body, sent.addSecs(-(5 * 60 + 1)), Verdict::Stale},
        {"timestamp not a number", secret, "soon", signature, body, sent, Verdict::Stale},
        {"body changed", secret, timestamp, signature, body + "&admin=1", sent, Verdict::Mismatch},
        {"another secret", "not the secret", timestamp, signature, body, sent, Verdict::Mismatch},
        {"no signature", secret, timestamp, {}, body, sent, Verdict::Missing},
        {"no timestamp", secret, {}, signature, body, sent, Verdict::Missing},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SlackRequestSignature::check(c.secret, c.timestamp, c.signature, c.body, c.now), c.verdict);
    }
}
