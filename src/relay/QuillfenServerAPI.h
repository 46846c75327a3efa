#pragma once

#include "QuillfenServerEnvironment.h"
#include "QuillfenServerError.h"
#include "QuillfenWireRecords.h"

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QString>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <optional>

class CallbackQueue;
class QNetworkAccessManager;
class QObject;
class QuillfenAppSession;

// The relay server's REST interface. Every operation runs on the API's own callback queue (a
// worker thread that owns the HTTP session): the keyring read of the token, the request and the
// reading of the reply never hold up the caller. Each completes exactly once, with the record or
// with an error, on the thread of `context` (the main thread when none is given); a completion for
// a context destroyed meanwhile is dropped. Any number may be in flight; nothing orders them.
// The process uses `shared()`; tests make their own against a relay of theirs.
class QuillfenServerAPI
{
public:
    template<typename T>
    using Completion = std::function<void(std::optional<T>, std::optional<RelayAPIError>)>;

    // The request timeout, as the platform's default HTTP session uses it.
    static constexpr int timeoutMs = 60 * 1000;

    QuillfenServerAPI(QuillfenServerEnvironment environment, QuillfenAppSession &session);
    ~QuillfenServerAPI();
    QuillfenServerAPI(const QuillfenServerAPI &) = delete;
    QuillfenServerAPI &operator=(const QuillfenServerAPI &) = delete;

    // Production, the shared app session; made on first use and never destroyed (its queue stops
    // with stop()).
    static QuillfenServerAPI &shared();

    const QuillfenServerEnvironment &environment() const { return m_environment; }
    QuillfenAppSession &session() const { return m_session; }
    CallbackQueue &callbackQueue() const { return *m_queue; }
    // Lives on the callback queue's thread; use it only there.
    QNetworkAccessManager *urlSession() const { return m_urlSession; }

    void sessionOverview(Completion<QuillfenSessionOverview> completion, QObject *context = nullptr);
    void deleteLinkage(qint64 linkageId, Completion<QuillfenLinkageRemoval> completion, QObject *context = nullptr);
    // The raw body, once it is known to be a JSON object. Needs no app session.
    void systemConstants(Completion<QByteArray> completion, QObject *context = nullptr);
    // Only the memberships of one workspace when `teamId` is given.
    void channelMemberships(const std::optional<QString> &teamId, Completion<QuillfenChannelMembershipList> completion,
                            QObject *context = nullptr);
    // `memberships` is the complete set of channels wanted for the whole app session.
    void setChannelMemberships(const QList<QuillfenChannelMembershipPair> &memberships,
                               Completion<QuillfenChannelMembershipUpdate> completion, QObject *context = nullptr);

    // The request of an operation: the server base URL with `path` and `query` (no query part when
    // empty), the timeout, and the headers in their order (the Authorization header only with a
    // token, the Content-Type only with a body).
    QNetworkRequest makeRequest(const QString &path, const QUrlQuery &query, const std::optional<QString> &token,
                                bool hasBody) const;

    // Finishes what runs on the queue, then ends its thread; later operations fail at once.
    void stop();

private:
    struct Operation
    {
        const char *name;
        QByteArray method;
        QString path;
        QUrlQuery query;
        bool authorized = true;
        QByteArray body;
    };
    // Completes with the body of a success answer, or with the error of the reply.
    using DataCompletion = std::function<void(std::optional<QByteArray>, std::optional<RelayAPIError>)>;

    template<typename T>
    void perform(Operation operation, std::function<std::optional<T>(const QByteArray &)> decode,
                 Completion<T> completion, QObject *context);
    void quillfenDataFor(const Operation &operation, DataCompletion completion);

    QuillfenServerEnvironment m_environment;
    QuillfenAppSession &m_session;
    std::unique_ptr<CallbackQueue> m_queue;
    QNetworkAccessManager *m_urlSession = nullptr; // lives and dies on the queue's thread
};
