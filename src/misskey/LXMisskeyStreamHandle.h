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
class LXMisskeyAccount;
class LXMisskeyStatus;

// One account's live connection to a Misskey server's "/streaming" WebSocket: one channel
// subscription per stream source, the receive rules, the 60-second keep-alive and the four
// callbacks. Made by LXMisskeyClient::streamStatusWithAccount and owned by its adapter
// (MisskeyStreamHandle).
//
// Threads: the socket lives on the client's callback queue, where messages are parsed into notes
// and every callback runs. The keep-alive timer comes from the given clock and fires on the thread
// that made the handle; that thread also destroys it. The queue must outlive the handle.
class LXMisskeyStreamHandle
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
    using ErrorCallback = std::function<void(const Error &)>;
    using EventCallback = std::function<void()>;

    static constexpr std::chrono::seconds keepAliveInterval{60};
    // A handshake still unfinished at this many keep-alive ticks has failed.
    static constexpr int handshakeTicks = 2;
    // Domain of the errors the stream itself reports (socket errors use "QAbstractSocket").
    static constexpr const char *streamErrorDomain = "LXMisskeyStream";
    enum StreamErrorCode
    {
        HandshakeTimedOut = 1,
        PongMissing = 2,
        ClosedBeforeOpen = 3,
        // The upgrade was answered with 401 or 403: the server does not take the token. Retrying
        // does not help; signing in again does.
        AuthenticationRejected = 6,
    };
    // Whether `error`, as the stream reports it, means the account has to sign in again.
    static bool isAuthenticationFailure(const Error &error);

    LXMisskeyStreamHandle(std::shared_ptr<LXMisskeyAccount> account, CallbackQueue &queue, Clock &clock);
    ~LXMisskeyStreamHandle();
    LXMisskeyStreamHandle(const LXMisskeyStreamHandle &) = delete;
    LXMisskeyStreamHandle &operator=(const LXMisskeyStreamHandle &) = delete;

    // Callbacks run on the callback queue; unset ones are skipped. Once clearCallbacks() returns
    // no callback is running or will run (unless called from inside a callback).
    void setOnStatus(StatusCallback callback);
    void setOnError(ErrorCallback callback);
    void setOnConnected(EventCallback callback);
    void setOnDisconnected(EventCallback callback);
    void clearCallbacks();

    // Opens the connection to `url` on the queue; ignored unless the handle is Idle.
    void open(const QUrl &url);

    // Closes the connection with code 1000 and no reason. The close it asked for is not reported:
    // nothing is called back afterwards. Any state, any thread.
    void disconnect();

    State state() const;
    std::shared_ptr<LXMisskeyAccount> account() const;
    // Keep-alive pings sent and pongs received, for diagnostics.
    int keepAlivePings() const;
    int keepAlivePongs() const;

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
    struct Connection;
    void keepAliveTick();

    std::shared_ptr<Connection> m_connection;
    std::unique_ptr<ClockTimer> m_keepAlive;
};
