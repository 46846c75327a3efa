#pragma once

#include "Error.h"
#include "WebSocketStream.h"

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class LXMisskeyAccount;
class LXMisskeyStatus;

// One account's live connection to a Misskey server's "/streaming" WebSocket: one channel
// subscription per stream source and its frames' reading, on a WebSocketStream that keeps the
// connection, its receive rules, its 60-second keep-alive and the four callbacks. Made by
// LXMisskeyClient::streamStatusWithAccount and owned by its adapter (MisskeyStreamHandle).
//
// Threads: the socket lives on the client's callback queue, where messages are parsed into notes
// and every callback runs. The keep-alive timer comes from the given clock and fires on the thread
// that made the handle; that thread also destroys it. The queue must outlive the handle.
class LXMisskeyStreamHandle : private WebSocketStream
{
public:
    enum class State
    {
        Idle,       // made; the connection starts on the maker's next event-loop turn
        Connecting, // the socket is opening
        Open,       // the handshake completed and the channels were subscribed
        Ended,      // closed, failed or disconnected; a new stream needs a new handle
    };

    using StatusCallback = std::function<void(const std::shared_ptr<LXMisskeyStatus> &)>;
    using WebSocketStream::ErrorCallback;
    using WebSocketStream::EventCallback;

    using WebSocketStream::handshakeTicks;
    using WebSocketStream::keepAliveInterval;
    // Domain of the errors the stream itself reports (socket errors use "QAbstractSocket").
    static constexpr const char *streamErrorDomain = "LXMisskeyStream";
    enum StreamErrorCode
    {
        HandshakeTimedOut = WebSocketStream::HandshakeTimedOut,
        PongMissing = WebSocketStream::PongMissing,
        ClosedBeforeOpen = WebSocketStream::ClosedBeforeOpen,
        // The upgrade was answered with 401 or 403: the server does not take the token. Retrying
        // does not help; signing in again does.
        AuthenticationRejected = WebSocketStream::AuthenticationRejected,
    };
    // Whether `error`, as the stream reports it, means the account has to sign in again.
    static bool isAuthenticationFailure(const Error &error);

    LXMisskeyStreamHandle(std::shared_ptr<LXMisskeyAccount> account, CallbackQueue &queue, Clock &clock);
    LXMisskeyStreamHandle(const LXMisskeyStreamHandle &) = delete;
    LXMisskeyStreamHandle &operator=(const LXMisskeyStreamHandle &) = delete;

    // Callbacks run on the callback queue; unset ones are skipped. Once clearCallbacks() returns
    // no callback is running or will run (unless called from inside a callback).
    void setOnStatus(StatusCallback callback);
    using WebSocketStream::clearCallbacks;
    using WebSocketStream::setOnConnected;
    using WebSocketStream::setOnDisconnected;
    using WebSocketStream::setOnError;

    // Opens the connection to `url` on the queue; ignored unless the handle is Idle.
    using WebSocketStream::open;

    // Closes the connection with code 1000 and no reason. The close it asked for is not reported:
    // nothing is called back afterwards. Any state, any thread.
    using WebSocketStream::disconnect;

    State state() const;
    std::shared_ptr<LXMisskeyAccount> account() const;
    // Keep-alive pings sent and pongs received, for diagnostics.
    using WebSocketStream::keepAlivePings;
    using WebSocketStream::keepAlivePongs;
    using WebSocketStream::unreadableFrames;

    // The streaming address: the server's base URL with ws/wss (other schemes kept), path
    // "/streaming" and the single query item "i" = the token. It carries the token: never log it.
    static QUrl streamingURL(const QString &hostName, const QString &accessToken);
    // The text of a channel's connect message.
    static QString connectMessage(const QString &channel, const QString &id, const QJsonObject &params);
    // What a text frame holds for the stream: a note to show, an error to report, or nothing.
    struct Parsed
    {
        std::optional<QJsonObject> note;
        std::optional<Error> error;
    };
    static Parsed parseMessage(const QString &message);

private:
    // The note a channel event of type "note", "reply", "mention" or "renote" (the main channel's
    // news that someone renoted one of ours) carries; otherwise nothing.
    static std::optional<QJsonObject> noteOfEvent(const QJsonObject &event);

    const std::shared_ptr<LXMisskeyAccount> m_account;
};
