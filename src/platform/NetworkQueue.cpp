#include "NetworkQueue.h"

#include "NetworkLimits.h"

#include <QCoreApplication>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>

NetworkQueue::NetworkQueue(const QString &name) : m_queue(std::make_unique<CallbackQueue>(name))
{
    // The access manager must live on the thread that runs its replies' signals.
    m_queue->postAndWait([this] { m_network = new QNetworkAccessManager(m_queue->context()); });
}

// The access manager is a child of the queue's context object, which the queue deletes on its own
// thread when it stops.
NetworkQueue::~NetworkQueue() = default;

QUrl NetworkQueue::urlWithHostName(const QString &hostName, const QString &path)
{
    QUrl url(hostName);
    url.setPath(path, QUrl::StrictMode);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

void NetworkQueue::sendForJson(const QNetworkRequest &request, const QByteArray &method, const QByteArray &body,
                               qint64 sizeCap, const QLoggingCategory &log, JsonReply completion)
{
    m_queue->post([this, request, method, body, sizeCap, &log, completion = std::move(completion)] {
        QNetworkReply *reply = m_network->sendCustomRequest(request, method, body);
        NetworkLimits::capReplySize(reply, sizeCap);
        QObject::connect(reply, &QNetworkReply::finished, m_queue->context(), [=, &log] {
            reply->deleteLater();
            if (NetworkLimits::exceededSizeCap(reply)) {
                qCWarning(log).noquote() << "Reply too large from" << NetworkLimits::loggableUrl(reply->url());
                completion(std::nullopt,
                           Error(QStringLiteral("QNetworkReply"), static_cast<int>(QNetworkReply::UnknownContentError),
                                 {{QStringLiteral("description"),
                                   QCoreApplication::translate("NetworkQueue", "The server's reply is too large.")}}));
                return;
            }
            // HTTP status codes do not decide: a server that answered has its body read, so only a
            // reply without any HTTP status is a transport error.
            const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
            if (reply->error() != QNetworkReply::NoError && !answered) {
                qCWarning(log).noquote() << "Error:" << reply->error() << "for"
                                         << NetworkLimits::loggableUrl(reply->url());
                completion(std::nullopt, Error(QStringLiteral("QNetworkReply"), static_cast<int>(reply->error()),
                                               {{QStringLiteral("description"), reply->errorString()}}));
                return;
            }
            QJsonParseError parseError{};
            const QJsonDocument document = QJsonDocument::fromJson(reply->readAll(), &parseError);
            if (parseError.error != QJsonParseError::NoError) {
                qCWarning(log).noquote() << "Decode error:" << parseError.errorString();
                completion(std::nullopt,
                           Error(QStringLiteral("QJsonParseError"), static_cast<int>(parseError.error),
                                 {{QStringLiteral("description"),
                                   QCoreApplication::translate("NetworkQueue", "The server's reply is not JSON.")},
                                  {QStringLiteral("reason"), parseError.errorString()}}));
                return;
            }
            completion(document, std::nullopt);
        });
    });
}
