#pragma once

#include "Error.h"
#include "WebSocketStream.h"

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

class LXMastodonAccount;
class LXMastodonStatus;

// One account's live stream from a Mastodon-family server's "/api/v1/streaming" WebSocket: its
// address (built once the access token is known) and its frames' reading, on a WebSocketStream
// that keeps the connection, its receive rules, its 60-second keep-alive and the four callbacks.
// Made by LXMastodonClient::streamingStatusesWithAccount and owned by its adapter
// (MastodonStreamHandle).
//
// Threads: the socket lives on the client's callback queue, where messages are parsed into
// statuses and every callback runs. The keep-alive timer comes from the given clock and fires on
// the thread that made the handle; that thread also destroys it. The callback queue must outlive
// the handle (the client does).
class LXMastodonStreamHandle : private WebSocketStream
{
public:
    using WebSocketStream::State;

    using StatusCallback = std::function<void(const std::shared_ptr<LXMastodonStatus> &)>;
    using WebSocketStream::DeletionCallback;
    using WebSocketStream::ErrorCallback;
    using WebSocketStream::EventCallback;
    using TokenCompletion = std::function<void(const std::optional<QString> &, const std::optional<Error> &)>;

    using WebSocketStream::handshakeTicks;
    using WebSocketStream::keepAliveInterval;
    // Domain of the errors the stream itself reports (socket errors use "QAbstractSocket").
    static constexpr const char *streamErrorDomain = "LXMastodonStream";
    enum StreamErrorCode
    {
        HandshakeTimedOut = WebSocketStream::HandshakeTimedOut,
        PongMissing = WebSocketStream::PongMissing,
        ClosedBeforeOpen = WebSocketStream::ClosedBeforeOpen,
        NoAccessToken = 4,
        NoServer = 5,
        // The server refused the account's credentials: the upgrade was answered with 401 or 403,
        // or the token could not be refreshed. Retrying does not help; signing in again does.
        AuthenticationRejected = WebSocketStream::AuthenticationRejected,
        // The access token was still not known at the handshake's deadline (a refresh that never
        // ended); a later try may pass.
        TokenStepTimedOut = WebSocketStream::TokenStepTimedOut,
    };
    // Whether `error`, as the stream reports it, means the account has to sign in again.
    static bool isAuthenticationFailure(const Error &error);

    // The source is read now; the hashtag and list id when the token is known.
    LXMastodonStreamHandle(std::shared_ptr<LXMastodonAccount> account, CallbackQueue &queue, Clock &clock);
    LXMastodonStreamHandle(const LXMastodonStreamHandle &) = delete;
    LXMastodonStreamHandle &operator=(const LXMastodonStreamHandle &) = delete;

    // Callbacks run on the callback queue; unset ones are skipped. Once clearCallbacks() returns
    // no callback is running or will run (unless called from inside a callback).
    void setOnStatus(StatusCallback callback);
    // A "delete" event: the ID of the status removed. A "status.update" event: the edited status.
    using WebSocketStream::setOnStatusDeleted;
    void setOnStatusEdited(StatusCallback callback);
    using WebSocketStream::clearCallbacks;
    using WebSocketStream::setOnConnected;
    using WebSocketStream::setOnDisconnected;
    using WebSocketStream::setOnError;

    // The token step's outcome, from any thread: opens the connection, or ends with `onError`.
    // Ignored once the handle has ended (a disconnect while the token was pending).
    void openWithAccessToken(const QString &accessToken);
    using WebSocketStream::failWithError;
    // The same two, as a completion for the client's token step; does nothing once the handle is gone.
    TokenCompletion tokenCompletion() const;

    // Closes the connection with code 1000. The close it asked for is not reported: nothing is
    // called back afterwards. Any state, any thread.
    using WebSocketStream::disconnect;

    using WebSocketStream::state;
    std::shared_ptr<LXMastodonAccount> account() const;
    // Keep-alive pings sent and pongs received, for diagnostics.
    using WebSocketStream::keepAlivePings;
    using WebSocketStream::keepAlivePongs;
    using WebSocketStream::unreadableFrames;

    // The streaming address: the server's base URL with ws/wss, path "/api/v1/streaming" and the
    // query items access_token, stream and, by source, tag or list. A streaming address the server
    // announced (its instance information) takes the base URL's place when the token may go there
    // (see streamingBase). It carries the token: never log it.
    static QUrl streamingURL(const QString &hostName, unsigned source, const QString &hashtag, const QString &listId,
                             const QString &accessToken, const QUrl &announcedStreamingURL = {});
    // Where the stream of the server `hostName` goes: the announced streaming address (a ws, wss,
    // http or https URL with a host; its path is kept as a prefix, its query, fragment and user
    // information are dropped), or the server's own base URL (its path dropped) when none is
    // announced, or the announced one would carry the token in plain text from a server reached
    // over https, or is no such URL.
    static QUrl streamingBase(const QString &hostName, const QUrl &announcedStreamingURL);
    // The status JSON a stream event carries: "update" → the payload, "notification" of type
    // "status" or "mention" → its "status", "conversation" → its "last_status"; otherwise nothing.
    static std::optional<QJsonObject> findStatusDictionaryFromStreamEvent(const QJsonObject &event);
    // What a stream of `source` shows of an event: the status it carries with the filter results
    // that apply where the event arrives, or nothing when it carries none or a filter hides it.
    static std::optional<QJsonObject> statusToShowFromStreamEvent(const QJsonObject &event, unsigned source);
    // What a stream of `source` makes of an event: a status to show (statusToShowFromStreamEvent),
    // the edited version of one ("status.update", filtered the same way), or the ID of a deleted one
    // ("delete", whose payload is the bare ID, not JSON).
    static WebSocketStream::Frame frameFromStreamEvent(const QJsonObject &event, unsigned source);
    // The filter context ("home", "notifications", "public", "thread") an event of a stream of
    // `source` arrives in: notifications and conversations by their event, the rest by the timeline.
    static QString filterContextOfStreamEvent(const QString &event, unsigned source);

private:
    // The stream's address once the token is known, or why there is none.
    static std::variant<QUrl, Error> addressWithToken(const std::shared_ptr<LXMastodonAccount> &account,
                                                      unsigned source, const QString &accessToken);

    const std::shared_ptr<LXMastodonAccount> m_account;
    const unsigned m_source;
};
