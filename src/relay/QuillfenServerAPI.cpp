#include "QuillfenServerAPI.h"

#include "Dispatch.h"
#include "NetworkLimits.h"
#include "QuillfenAppSession.h"
#include "QuillfenUserAgent.h"
#include "RelayLogging.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace {

template<typename T>
using Delivery = std::function<void(std::optional<T>, std::optional<RelayAPIError>)>;

// A function, called once from any thread, that hands the result to `completion` on the thread of
// `context` (the main thread when null).
template<typename T>
Delivery<T> deliveryTo(QObject *context, QuillfenServerAPI::Completion<T> completion)
{
    if (context == nullptr) {
        context = QCoreApplication::instance();
    }
    if (context == nullptr) {
        return [](std::optional<T>, std::optional<RelayAPIError>) {};
    }
    struct Result
    {
        std::optional<T> value;
        std::optional<RelayAPIError> error;
    };
    auto result = std::make_shared<Result>();
    auto *delivery = new ContextDelivery(context, [result, completion = std::move(completion)] {
        completion(std::move(result->value), std::move(result->error));
    });
    return [result, delivery](std::optional<T> value, std::optional<RelayAPIError> error) {
        result->value = std::move(value);
        result->error = std::move(error);
        delivery->deliver();
    };
}

} // namespace

QuillfenServerAPI::QuillfenServerAPI(QuillfenServerEnvironment environment, QuillfenAppSession &session)
    : m_environment(environment)
    , m_session(session)
    , m_queue(std::make_unique<CallbackQueue>(QStringLiteral("QuillfenServerAPI")))
{
    m_queue->postAndWait([this] { m_urlSession = new QNetworkAccessManager(m_queue->context()); });
}

// The HTTP session is a child of the queue's context, which the queue deletes on its own thread.
QuillfenServerAPI::~QuillfenServerAPI() = default;

QuillfenServerAPI &QuillfenServerAPI::shared()
{
    // Never destroyed: completions may still be on their way while the process exits.
    static auto *api = new QuillfenServerAPI(QuillfenServerEnvironment(), QuillfenAppSession::shared());
    return *api;
}

void QuillfenServerAPI::stop()
{
    m_queue->postAndWait([] {});
    m_queue->stop();
}

QNetworkRequest QuillfenServerAPI::makeRequest(const QString &path, const QUrlQuery &query,
                                               const std::optional<QString> &token, bool hasBody) const
{
    QUrl url = m_environment.serverURL();
    url.setPath(path);
    url.setFragment(QString());
    if (query.isEmpty()) {
        url.setQuery(QString());
    } else {
        url.setQuery(query);
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs);
    // The token goes to the relay's own origin only, never along a redirect elsewhere.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    if (token) {
        request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
    }
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("User-Agent", QuillfenUserAgent::string().toUtf8());
    if (hasBody) {
        request.setRawHeader("Content-Type", "application/json");
    }
    return request;
}

void QuillfenServerAPI::quillfenDataFor(const Operation &operation, DataCompletion completion)
{
    // On the queue's thread.
    std::optional<QString> token;
    if (operation.authorized) {
        token = m_session.token();
        if (!token || token->isEmpty()) {
            completion(std::nullopt, QuillfenServerError(QuillfenServerError::noSession));
            return;
        }
    }
    const QNetworkRequest request = makeRequest(operation.path, operation.query, token, !operation.body.isNull());
    QNetworkReply *reply = m_urlSession->sendCustomRequest(request, operation.method, operation.body);
    NetworkLimits::capReplySize(reply, NetworkLimits::RestReplyBytes);
    QObject::connect(reply, &QNetworkReply::finished, m_queue->context(), [reply, completion = std::move(completion)] {
        reply->deleteLater();
        if (NetworkLimits::exceededSizeCap(reply)) {
            qCWarning(lcRelay).noquote() << "Quillfen: reply too large from"
                                         << NetworkLimits::loggableUrl(reply->url());
            completion(std::nullopt, QuillfenHTTPError());
            return;
        }
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid()) {
            if (reply->error() != QNetworkReply::NoError) {
                completion(std::nullopt, Error(QStringLiteral("QNetworkReply"), static_cast<int>(reply->error()),
                                               {{QStringLiteral("description"), reply->errorString()}}));
            } else {
                completion(std::nullopt, QuillfenHTTPError());
            }
            return;
        }
        const int code = status.toInt();
        const QByteArray body = reply->readAll();
        if (code < 200 || code > 299) {
            completion(std::nullopt, QuillfenServerError::fromResponse(code, body));
            return;
        }
        completion(body, std::nullopt);
    });
}

template<typename T>
void QuillfenServerAPI::perform(Operation operation, std::function<std::optional<T>(const QByteArray &)> decode,
                                Completion<T> completion, QObject *context)
{
    Delivery<T> deliver = deliveryTo<T>(context, std::move(completion));
    auto finish =
        [name = operation.name, deliver](std::optional<T> value, std::optional<RelayAPIError> error) {
            if (error) {
                qCInfo(lcRelay).noquote()
                    << QStringLiteral("Quillfen: %1 failed: %2").arg(QLatin1String(name), error->debugDescription());
            }
            deliver(std::move(value), std::move(error));
        };
    const bool posted = m_queue->post([this, operation = std::move(operation), decode = std::move(decode), finish] {
        quillfenDataFor(operation,
                        [decode, finish](std::optional<QByteArray> body, std::optional<RelayAPIError> error) {
                            if (error) {
                                finish(std::nullopt, std::move(error));
                                return;
                            }
                            std::optional<T> record = decode(*body);
                            if (!record) {
                                finish(std::nullopt, QuillfenHTTPError());
                                return;
                            }
                            finish(std::move(record), std::nullopt);
                        });
    });
    if (!posted) {
        finish(std::nullopt,
               Error(QStringLiteral("QNetworkReply"), static_cast<int>(QNetworkReply::OperationCanceledError),
                     {{QStringLiteral("description"), QStringLiteral("The relay link has stopped.")}}));
    }
}

namespace {

template<typename T>
std::function<std::optional<T>(const QByteArray &)> recordReader()
{
    return [](const QByteArray &body) -> std::optional<T> {
        const std::optional<QJsonObject> json = quillfenJsonObject(body);
        return json ? T::fromJson(*json) : std::nullopt;
    };
}

} // namespace

void QuillfenServerAPI::sessionOverview(Completion<QuillfenSessionOverview> completion, QObject *context)
{
    perform<QuillfenSessionOverview>({"sessionOverview", "GET", QStringLiteral("/api/session"), {}, true, {}},
                                     recordReader<QuillfenSessionOverview>(), std::move(completion), context);
}

void QuillfenServerAPI::deleteLinkage(qint64 linkageId, Completion<QuillfenLinkageRemoval> completion, QObject *context)
{
    perform<QuillfenLinkageRemoval>(
        {"deleteLinkage", "DELETE", QStringLiteral("/api/slack/linkages/") + QString::number(linkageId), {}, true, {}},
        recordReader<QuillfenLinkageRemoval>(), std::move(completion), context);
}

void QuillfenServerAPI::systemConstants(Completion<QByteArray> completion, QObject *context)
{
    perform<QByteArray>(
        {"systemConstants", "GET", QStringLiteral("/api/system_constants"), {}, false, {}},
        [](const QByteArray &body) -> std::optional<QByteArray> {
            return quillfenJsonObject(body) ? std::optional<QByteArray>(body) : std::nullopt;
        },
        std::move(completion), context);
}

void QuillfenServerAPI::channelMemberships(const std::optional<QString> &teamId,
                                           Completion<QuillfenChannelMembershipList> completion, QObject *context)
{
    QUrlQuery query;
    if (teamId) {
        query.addQueryItem(QStringLiteral("team_id"), *teamId);
    }
    perform<QuillfenChannelMembershipList>(
        {"channelMemberships", "GET", QStringLiteral("/api/slack/channel_memberships"), query, true, {}},
        recordReader<QuillfenChannelMembershipList>(), std::move(completion), context);
}

void QuillfenServerAPI::setChannelMemberships(const QList<QuillfenChannelMembershipPair> &memberships,
                                              Completion<QuillfenChannelMembershipUpdate> completion, QObject *context)
{
    const QuillfenChannelMembershipRequest request{memberships};
    perform<QuillfenChannelMembershipUpdate>({"setChannelMemberships",
                                              "PUT",
                                              QStringLiteral("/api/slack/channel_memberships"),
                                              {},
                                              true,
                                              request.toJsonBytes()},
                                             recordReader<QuillfenChannelMembershipUpdate>(), std::move(completion),
                                             context);
}
