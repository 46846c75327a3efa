#include "SlackRequestSignature.h"

#include "RelaySecrets.h"

#include <QMessageAuthenticationCode>

namespace SlackRequestSignature {

QByteArray sign(const QByteArray &signingSecret, const QByteArray &timestamp, const QByteArray &body)
{
    const QByteArray base = "v0:" + timestamp + ':' + body;
    return "v0=" + QMessageAuthenticationCode::hash(base, signingSecret, QCryptographicHash::Sha256).toHex();
}

Verdict check(const QByteArray &signingSecret, const QByteArray &timestamp, const QByteArray &signature,
              const QByteArray &body, const QDateTime &now)
{
    if (timestamp.isEmpty() || signature.isEmpty()) {
        return Verdict::Missing;
    }
    bool ok = false;
    const qint64 seconds = timestamp.toLongLong(&ok);
    constexpr qint64 window = qint64{5} * 60;
    if (!ok || qAbs(now.toSecsSinceEpoch() - seconds) > window) {
        return Verdict::Stale;
    }
    return RelaySecrets::sameSecret(sign(signingSecret, timestamp, body), signature) ? Verdict::Valid
                                                                                     : Verdict::Mismatch;
}

} // namespace SlackRequestSignature
