#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>

// What the relay keeps secret at rest. Slack tokens are sealed (XSalsa20-Poly1305 secret boxes)
// with a key of the relay's own, kept in a file only the relay's user can read; app-session tokens
// are stored only as their hash, so a copy of the database signs nobody in.
class RelaySecrets
{
public:
    // The key in `path`, made on first start (32 random bytes, mode 0600). A key file that others
    // may read, or that is not a key, is refused with a line that says why.
    static std::variant<RelaySecrets, QString> openKeyFile(const QString &path);
    // For tests: a key that lives only in memory.
    static RelaySecrets withRandomKey();

    // A fresh nonce followed by the box; open() gives back the plain text, or nothing when the
    // sealed text was altered or sealed with another key.
    QByteArray seal(const QByteArray &plain) const;
    std::optional<QByteArray> open(const QByteArray &sealed) const;

    // `bytes` random bytes as URL-safe base64 without padding.
    static QByteArray randomToken(int bytes = 32);
    // The hex SHA-256 of a token, as stored in its place.
    static QByteArray tokenHash(const QByteArray &token);
    // Equality in a time that does not depend on where the two differ.
    static bool sameSecret(const QByteArray &a, const QByteArray &b);

private:
    explicit RelaySecrets(QByteArray key) : m_key(std::move(key)) {}

    QByteArray m_key;
};
