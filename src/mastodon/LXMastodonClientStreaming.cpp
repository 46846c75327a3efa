// The streaming half of LXMastodonClient: one WebSocket stream per account. The connection itself
// (receive rules, keep-alive, callbacks) is LXMastodonStreamHandle, on a WebSocketStream.
#include "LXMastodonClient.h"

#include "LXMastodonStreamHandle.h"
#include "LXMastodonStreamSource.h"
#include "MastodonLogging.h"

#include <QAbstractEventDispatcher>

std::shared_ptr<LXMastodonStreamHandle>
LXMastodonClient::streamingStatusesWithAccount(const std::shared_ptr<LXMastodonAccount> &account)
{
    auto handle = std::make_shared<LXMastodonStreamHandle>(account, callbackQueue(), clock());
    // The token step starts on the caller's next event-loop turn, after the caller has set the
    // handle's callbacks: a stream that fails at once (a refused connection on this machine, a
    // token that cannot be refreshed) would otherwise report before anyone listens, and never be
    // restarted. A caller without an event loop gets the step at once.
    std::weak_ptr<LXMastodonStreamHandle> weak = handle;
    auto start = [this, weak, account] {
        // The handle is owned on this thread, so locking it here never makes us its last owner elsewhere.
        const std::shared_ptr<LXMastodonStreamHandle> handle = weak.lock();
        if (!handle || handle->state() != LXMastodonStreamHandle::State::WaitingForToken) {
            return;
        }
        if (!account) {
            handle->failWithError(Error(QString::fromLatin1(LXMastodonStreamHandle::streamErrorDomain),
                                        LXMastodonStreamHandle::NoServer));
            return;
        }
        // Where the server streams comes first: large servers stream on a host of their own and
        // answer the stream's path on their main host with an error. Without an answer the stream
        // goes to the server's own host. The token completion holds the handle only weakly.
        instanceInfoWithAccount(
            account, [this, account, tokenCompletion = handle->tokenCompletion()](
                         const std::optional<LXMastodonInstanceInfo> &info, const std::optional<Error> &error) {
                if (!info) {
                    qCDebug(lcMastodon) << "No instance information for the stream of" << account->identifier()
                                        << "; streaming from the server's own host:"
                                        << (error ? error->localizedDescription() : QString());
                }
                accessTokenWithAccount(account, tokenCompletion);
            });
    };
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance()) {
        QMetaObject::invokeMethod(dispatcher, std::move(start), Qt::QueuedConnection);
    } else {
        start();
    }
    return handle;
}

std::optional<QJsonObject> LXMastodonClient::findStatusDictionaryFromStreamEvent(const QJsonObject &event)
{
    return LXMastodonStreamHandle::findStatusDictionaryFromStreamEvent(event);
}

std::optional<QString> LXMastodonClient::queryParameterForStreamSource(unsigned source)
{
    return MastodonStreamSources::queryParameterForStreamSource(source);
}
