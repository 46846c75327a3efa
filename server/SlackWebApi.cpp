#include "SlackWebApi.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>

namespace {

// More pages than any workspace has channels for a bot: a server that never ends the paging is
// broken, and the walk stops.
constexpr int MaxPages = 100;

QJsonObject failure(const QString &error)
{
    return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}};
}

} // namespace

SlackWebApi::SlackWebApi(QUrl apiUrl, QObject *parent) : QObject(parent), m_apiUrl(std::move(apiUrl))
{}

void SlackWebApi::call(const QString &method, const QString &token, const QUrlQuery &arguments, Done done)
{
    QUrl url = m_apiUrl;
    url.setPath(url.path().chopped(url.path().endsWith(QLatin1Char('/')) ? 1 : 0) + QLatin1Char('/') + method);
    QNetworkRequest request(url);
    if (!token.isEmpty()) {
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    }
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setTransferTimeout(30000);
    QNetworkReply *reply = m_network.post(request, arguments.toString(QUrl::FullyEncoded).toUtf8());
    connect(reply, &QNetworkReply::finished, this, [reply, done = std::move(done)] {
        reply->deleteLater();
        const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
        if (document.isObject()) {
            done(document.object());
        } else {
            done(failure(reply->error() == QNetworkReply::NoError ? QStringLiteral("invalid_response")
                                                                  : QStringLiteral("slack_unreachable")));
        }
    });
}

void SlackWebApi::memberChannels(const QString &token,
                                 std::function<void(const QMap<QString, QString> &, const QString &)> done)
{
    memberChannelsPage(token, QString(), 1, {}, std::move(done));
}

void SlackWebApi::memberChannelsPage(const QString &token, const QString &cursor, int page,
                                     QMap<QString, QString> found,
                                     std::function<void(const QMap<QString, QString> &, const QString &)> done)
{
    QUrlQuery arguments{{QStringLiteral("types"), QStringLiteral("public_channel,private_channel")},
                        {QStringLiteral("exclude_archived"), QStringLiteral("true")},
                        {QStringLiteral("limit"), QStringLiteral("200")}};
    if (!cursor.isEmpty()) {
        arguments.addQueryItem(QStringLiteral("cursor"), cursor);
    }
    call(QStringLiteral("users.conversations"), token, arguments,
         [this, token, found = std::move(found), done = std::move(done), page](const QJsonObject &answer) mutable {
             if (!answer.value(QLatin1String("ok")).toBool()) {
                 done({}, answer.value(QLatin1String("error")).toString());
                 return;
             }
             for (const QJsonValue &channel : answer.value(QLatin1String("channels")).toArray()) {
                 const QJsonObject object = channel.toObject();
                 found.insert(object.value(QLatin1String("id")).toString(),
                              object.value(QLatin1String("name")).toString());
             }
             const QString next = answer.value(QLatin1String("response_metadata"))
                                      .toObject()
                                      .value(QLatin1String("next_cursor"))
                                      .toString();
             if (next.isEmpty() || page >= MaxPages) {
                 done(found, QString());
                 return;
             }
             memberChannelsPage(token, next, page + 1, std::move(found), std::move(done));
         });
}
