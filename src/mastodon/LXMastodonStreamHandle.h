#pragma once

#include "Error.h"

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class CallbackQueue;
class ClockTimer;
class Clock;
class LXMastodonAccount;
class LXMastodonStatus;

// One account's live stream from a Mastodon-family server's "/api/v1/streaming" WebSocket: the
// connection, its receive rules, its 60-second keep-alive and the four callbacks. Made by
// LXMastodonClient::streamingStatusesWithAccount and owned by its adapter (MastodonStreamHandle).
//
// Threads: the socket lives on the client's callback queue, where messages are parsed into
// statuses and every callback runs. The keep-alive timer comes from the given clock and fires on
// the thread that made the handle; that thread also destroys it. The callback queue must outlive
// the handle (the client does).
class LXMastodonStreamHandle
{
public:
    enum class State
    {
        WaitingForToken, // made; the access token is not known yet
        Connecting,      // the socket is opening
        Open,            // the handshake completed
        Ended,           // closed, failed or disconnected; a new stream needs a new handle
    };

    using StatusCallback = std::function<void(const std::shared_ptr<LXMastodonStatus> &)>;
    using ErrorCallback = std::function<void(const Error &)>;
    using EventCallback = std::function<void()>;
    using TokenCompletion = std::function<void(const std::optional<QString> &, const std::optional<Error> &)>;

    static constexpr std::chrono::seconds keepAliveInterval{60};
    // A token step or a handshake still unfinished at this many keep-alive ticks has failed.
    static constexpr int handshakeTicks = 2;
    // Domain of the errors the stream itself reports (socket errors use "QAbstractSocket").
    static constexpr const char *streamErrorDomain = "LXMastodonStream";
    enum StreamErrorCode
    {
        HandshakeTimedOut = 1,
        PongMissing = 2,
        ClosedBeforeOpen = 3,
        NoAccessToken = 4,
        NoServer = 5,
        // The server refused the account's credentials: the upgrade was answered with 401 or 403,
        // or the token could not be refreshed. Retrying does not help; signing in again does.
        AuthenticationRejected = 6,
        // The access token was still not known at the handshake's deadline (a refresh that never
        // ended); a later try may pass.
        TokenStepTimedOut = 7,
    };
    // Whether `error`, as the stream reports it, means the account has to sign in again.
    static bool isAuthenticationFailure(const Error &error);

    // The source is read now; the hashtag and list id when the token is known.
    LXMastodonStreamHandle(std::shared_ptr<LXMastodonAccount> account, CallbackQueue &queue, Clock &clock);
    ~LXMastodonStreamHandle();
    LXMastodonStreamHandle(const LXMastodonStreamHandle &) = delete;
    LXMastodonStreamHandle &operator=(const LXMastodonStreamHandle &) = delete;

    // Callbacks run on the callback queue; unset ones are skipped. Once clearCallbacks() returns
    // no callback is running or will run (unless called from inside a callback).
    void setOnStatus(StatusCallback callback);
    void setOnError(ErrorCallback callback);
    void setOnConnected(EventCallback callback);
    void setOnDisconnected(EventCallback callback);
    void clearCallbacks();

    // The token step's outcome, from any thread: opens the connection, or ends with `onError`.
    // Ignored once the handle has ended (a disconnect while the token was pending).
    void openWithAccessToken(const QString &accessToken);
    void failWithError(const Error &error);
    // The same two, as a completion for the client's token step; does nothing once the handle is gone.
    TokenCompletion tokenCompletion() const;

    // Closes the connection with code 1000. The close it asked for is not reported: nothing is
    // called back afterwards. Any state, any thread.
    void disconnect();

    State state() const;
    std::shared_ptr<LXMastodonAccount> account() const;
    // Keep-alive pings sent and pongs received, for diagnostics.
    int keepAlivePings() const;
    int keepAlivePongs() const;

    // The streaming address: the server's base URL with ws/wss, path "/api/v1/streaming" and the
    // query items access_token, stream and, by source, tag or list. It carries the token: never
    // log it.
    static QUrl streamingURL(const QString &hostName, unsigned source, const QString &hashtag, const QString &listId,
                             const QString &accessToken);
    // The status JSON a stream event carries: "update" → the payload, "notification" of type
    // "status" or "mention" → its "status", "conversation" → its "last_status"; otherwise nothing.
    static std::optional<QJsonObject> findStatusDictionaryFromStreamEvent(const QJsonObject &event);

private:
    struct Connection;
    static void openConnection(const std::shared_ptr<Connection> &connection, const QString &accessToken);
    static void failConnection(const std::shared_ptr<Connection> &connection, const Error &error);
    void keepAliveTick();

    std::shared_ptr<Connection> m_connection;
    std::unique_ptr<ClockTimer> m_keepAlive;
};
