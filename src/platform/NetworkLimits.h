#pragma once

#include <QtGlobal>

#include <chrono>

class QNetworkReply;
class QNetworkRequest;
class QString;
class QUrl;

// Size caps on what outside servers send us, so that a broken or hostile peer cannot fill memory
// or hold the thread that parses its bytes. Shared by every service client and the image store.
namespace NetworkLimits {

// One avatar, custom emoji or inline image.
constexpr qint64 ImageBytes = 4LL * 1024 * 1024;
// One JSON reply of a service's REST API (accounts, lists, instance information, tokens).
constexpr qint64 RestReplyBytes = 2LL * 1024 * 1024;
// One WebSocket message of a stream: one event with its post.
constexpr qint64 StreamMessageBytes = 1LL * 1024 * 1024;

// How long a request may go without a byte moving before it fails: a server that never answers
// must not leave a sign-in or a stream waiting for good.
constexpr std::chrono::milliseconds TransferTimeout{60 * 1000};

// Readies a request that carries an account's secret (a header, a body field, a token in the
// query): redirects are followed only within its own origin, because Qt's default policy resends
// headers and body to whatever host a redirect names, and the transfer fails once nothing has
// moved for `timeout`.
void keepToOrigin(QNetworkRequest &request, std::chrono::milliseconds timeout = TransferTimeout);

// Aborts `reply` as soon as its announced length or the bytes received pass `maximumBytes`.
void capReplySize(QNetworkReply *reply, qint64 maximumBytes);
// Whether capReplySize() ended `reply`; its error then only says "cancelled".
bool exceededSizeCap(const QNetworkReply *reply);

// The URL as a log line may show it: without query, user info or fragment, where secrets travel.
QString loggableUrl(const QUrl &url);

} // namespace NetworkLimits
