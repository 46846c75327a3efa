// The status actions of the shared client: reply, bookmark, favourite, repost.
#include "LXMastodonClient.h"

#include "LXMastodonAccount.h"
#include "LXMastodonApp.h"
#include "LXMastodonStatus.h"

void LXMastodonClient::replyToStatusWithText(const std::shared_ptr<LXMastodonStatus> &status, const QString &text,
                                             StatusCompletion completion)
{
    const std::shared_ptr<LXMastodonAccount> account = status->account();
    QMap<QString, QString> params{{QStringLiteral("status"), text}};
    if (!status->statusID().isEmpty()) {
        params.insert(QStringLiteral("in_reply_to_id"), status->statusID());
    }
    const QByteArray body = httpBodyWithParams(params);
    baseRequestWithURL(urlWithHostName(account->app()->hostName(), QStringLiteral("/api/v1/statuses")), account,
                       [this, account, body, completion](const std::optional<QNetworkRequest> &request,
                                                         const std::optional<Error> &error) {
                           if (!request) {
                               completion(nullptr, error);
                               return;
                           }
                           send(*request, "POST", body, Expect::Object, false,
                                [account, completion](const std::optional<QJsonDocument> &document,
                                                      const std::optional<Error> &error) {
                                    if (!document) {
                                        completion(nullptr, error);
                                        return;
                                    }
                                    completion(std::make_shared<LXMastodonStatus>(document->object(), account),
                                               std::nullopt);
                                });
                       });
}

void LXMastodonClient::postStatusAction(const std::shared_ptr<LXMastodonStatus> &status, const QString &action,
                                        std::function<void(LXMastodonStatus &)> mark, ActionCompletion completion)
{
    const std::shared_ptr<LXMastodonAccount> account = status->account();
    // The id goes in as one encoded path segment, so an id holding "/", "?" or "#" cannot reach
    // another endpoint.
    const QString path = QStringLiteral("/api/v1/statuses/%1/%2")
                             .arg(QString::fromLatin1(QUrl::toPercentEncoding(status->statusID())), action);
    baseRequestWithURL(urlWithHostName(account->app()->hostName(), path), account,
                       [this, status, mark = std::move(mark), completion](const std::optional<QNetworkRequest> &request,
                                                                          const std::optional<Error> &error) {
                           if (!request) {
                               completion(error);
                               return;
                           }
                           send(*request, "POST", {}, Expect::Object, false,
                                [status, mark, completion](const std::optional<QJsonDocument> &document,
                                                           const std::optional<Error> &error) {
                                    if (!document) {
                                        completion(error);
                                        return;
                                    }
                                    mark(*status);
                                    completion(std::nullopt);
                                });
                       });
}

void LXMastodonClient::bookmarkStatus(const std::shared_ptr<LXMastodonStatus> &status, ActionCompletion completion)
{
    postStatusAction(
        status, QStringLiteral("bookmark"), [](LXMastodonStatus &s) { s.setBookmarked(true); }, std::move(completion));
}

void LXMastodonClient::favouriteStatus(const std::shared_ptr<LXMastodonStatus> &status, ActionCompletion completion)
{
    postStatusAction(
        status, QStringLiteral("favourite"), [](LXMastodonStatus &s) { s.setFavourited(true); }, std::move(completion));
}

void LXMastodonClient::reblogStatus(const std::shared_ptr<LXMastodonStatus> &status, ActionCompletion completion)
{
    postStatusAction(
        status, QStringLiteral("reblog"), [](LXMastodonStatus &s) { s.setReblogged(true); }, std::move(completion));
}
