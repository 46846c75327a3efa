#include "RelaySecrets.h"

#include <QCryptographicHash>
#include <QFile>

#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool sodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    randombytes_buf(bytes.data(), static_cast<size_t>(bytes.size()));
    return bytes;
}

// Writes a new key file that no one else can read at any moment: it is created with mode 0600
// and only if it does not exist yet.
std::optional<QString> createKeyFile(const QString &path, const QByteArray &key)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        return QString::fromLocal8Bit(strerror(errno));
    }
    const ssize_t written = ::write(fd, key.constData(), static_cast<size_t>(key.size()));
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (written != key.size() || !synced) {
        ::unlink(name.constData());
        return QStringLiteral("could not write the key");
    }
    return std::nullopt;
}

} // namespace

std::variant<RelaySecrets, QString> RelaySecrets::openKeyFile(const QString &path)
{
    if (!sodiumReady()) {
        return QStringLiteral("the cryptography library could not start");
    }
    const QByteArray name = QFile::encodeName(path);
    struct stat info
    {};
    if (::stat(name.constData(), &info) != 0) {
        if (errno != ENOENT) {
            return QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
        }
        const QByteArray key = randomBytes(crypto_secretbox_KEYBYTES);
        if (const auto problem = createKeyFile(path, key)) {
            return QStringLiteral("%1: cannot create the key file: %2").arg(path, *problem);
        }
        return RelaySecrets(key);
    }
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return QStringLiteral("%1: others may read the key file; make it mode 0600").arg(path);
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("%1: %2").arg(path, file.errorString());
    }
    const QByteArray key = file.readAll();
    if (key.size() != static_cast<qsizetype>(crypto_secretbox_KEYBYTES)) {
        return QStringLiteral("%1: not a key (%2 bytes, expected %3)")
            .arg(path)
            .arg(key.size())
            .arg(crypto_secretbox_KEYBYTES);
    }
    return RelaySecrets(key);
}

RelaySecrets RelaySecrets::withRandomKey()
{
    sodiumReady();
    return RelaySecrets(randomBytes(crypto_secretbox_KEYBYTES));
}

QByteArray RelaySecrets::seal(const QByteArray &plain) const
{
    QByteArray sealed = randomBytes(crypto_secretbox_NONCEBYTES);
    sealed.resize(sealed.size() + static_cast<qsizetype>(crypto_secretbox_MACBYTES) + plain.size());
    auto *out = reinterpret_cast<unsigned char *>(sealed.data());
    crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char *>(plain.constData()),
                          static_cast<unsigned long long>(plain.size()), out,
                          reinterpret_cast<const unsigned char *>(m_key.constData()));
    return sealed;
}

std::optional<QByteArray> RelaySecrets::open(const QByteArray &sealed) const
{
    const auto header = static_cast<qsizetype>(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES);
    if (sealed.size() < header) {
        return std::nullopt;
    }
    const auto *in = reinterpret_cast<const unsigned char *>(sealed.constData());
    QByteArray plain(sealed.size() - header, Qt::Uninitialized);
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(plain.data()), in + crypto_secretbox_NONCEBYTES,
                                   static_cast<unsigned long long>(sealed.size()) - crypto_secretbox_NONCEBYTES, in,
                                   reinterpret_cast<const unsigned char *>(m_key.constData())) != 0) {
        return std::nullopt;
    }
    return plain;
}

QByteArray RelaySecrets::randomToken(int bytes)
{
    sodiumReady();
    return randomBytes(bytes).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray RelaySecrets::tokenHash(const QByteArray &token)
{
    return QCryptographicHash::hash(token, QCryptographicHash::Sha256).toHex();
}

bool RelaySecrets::sameSecret(const QByteArray &a, const QByteArray &b)
{
    return a.size() == b.size() && sodium_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}
