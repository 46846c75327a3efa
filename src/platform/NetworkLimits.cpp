#include "NetworkLimits.h"

#include <QNetworkReply>
#include <QUrl>

namespace {
constexpr const char *ExceededProperty = "quillfen.exceededSizeCap";

void abortTooLarge(QNetworkReply *reply)
{
    if (reply->property(ExceededProperty).toBool()) {
        return;
    }
    reply->setProperty(ExceededProperty, true);
    reply->abort();
}
} // namespace

void NetworkLimits::capReplySize(QNetworkReply *reply, qint64 maximumBytes)
{
    // The announced length stops a large body before any of it is buffered; the running count
    // covers replies without one (chunked, or lying about it).
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, maximumBytes] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > maximumBytes) {
            abortTooLarge(reply);
        }
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, maximumBytes](qint64 received, qint64 total) {
                         if (received > maximumBytes || total > maximumBytes) {
                             abortTooLarge(reply);
                         }
                     });
}

void NetworkLimits::keepToOrigin(QNetworkRequest &request, std::chrono::milliseconds timeout)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setTransferTimeout(static_cast<int>(timeout.count()));
}

bool NetworkLimits::exceededSizeCap(const QNetworkReply *reply)
{
    return reply->property(ExceededProperty).toBool();
}

QString NetworkLimits::loggableUrl(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment).toString();
}
