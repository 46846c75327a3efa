#pragma once

#include <QByteArray>
#include <QDateTime>

// Whether an HTTP post really comes from Slack: its "X-Slack-Signature" is "v0=" and the hex
// HMAC-SHA256, under the app's signing secret, of "v0:<timestamp>:<body>", where the timestamp is
// "X-Slack-Request-Timestamp" in seconds. A timestamp more than five minutes from now is a replay.
namespace SlackRequestSignature {

enum class Verdict
{
    Valid,
    Missing,  // no timestamp or no signature
    Stale,    // the timestamp is not within five minutes of now
    Mismatch, // signed with another secret, or the body was changed
};

Verdict check(const QByteArray &signingSecret, const QByteArray &timestamp, const QByteArray &signature,
              const QByteArray &body, const QDateTime &now);

// The signature Slack sends for these, for tests and fakes.
QByteArray sign(const QByteArray &signingSecret, const QByteArray &timestamp, const QByteArray &body);

} // namespace SlackRequestSignature
