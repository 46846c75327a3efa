#pragma once

#include "Error.h"
#include "MessagesLogging.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

class CallbackQueue;
class ClockTimer;
class Clock;

// One live stream of statuses over a WebSocket: the connection's states, its receive rules, its
// 60-second keep-alive, the deadlines of the token step and the handshake, refused credentials and
// the four callbacks. What differs from one service to the next comes in a Service: the domain of
// the stream's errors, the messages that subscribe once the socket is open and the parser of its
// text frames; the address comes through open(). A service's stream handle owns it, one per stream.
//
// Threads: the socket lives on the given callback queue, where frames are parsed and every callback
// runs. The keep-alive timer comes from the given clock and fires on the thread that made the
// stream; that thread also destroys it. The queue must outlive the stream.
class WebSocketStream
{
public:
    enum class State
    {
        WaitingForToken, // made; the address is not known until the access token is
        Connecting,      // the socket is opening
        Open,            // the handshake completed and the subscriptions were sent
        Ended,           // closed, failed or disconnected; a new stream needs a new one
    };

    // Codes of the errors the stream itself reports, in the service's domain. 4 and 5 are left to
    // the service's own errors.
    enum ErrorCode
    {
        HandshakeTimedOut = 1,
        PongMissing = 2,
        ClosedBeforeOpen = 3,
        // The upgrade was answered with 401 or 403: the server does not take the token. Retrying
        // does not help; signing in again does.
        AuthenticationRejected = 6,
        // The access token was still not known at the handshake's deadline (a refresh that never
        // ended); a later try may pass.
        TokenStepTimedOut = 7,
    };

    // What a text frame holds for the stream: a status's JSON to show (or, when `edited`, the new
    // version of one shown before), the ID of a status that was deleted, why it cannot be read (the
    // frame is logged and dropped, and the stream goes on), or nothing.
    struct Frame
    {
        std::optional<QJsonObject> status;
        std::optional<Error> error;
        bool edited = false;
        std::optional<QString> deletedStatusID;
    };

    // The service's part of the stream.
    struct Service
    {
        // Domain of the errors the stream itself reports (socket errors use "QAbstractSocket").
        QString errorDomain;
        QMessageLogger::CategoryFunction logCategory = &lcStreams;
        // Whether a stream still waiting for its token ends at the handshake's deadline: for a
        // token step that can stall (a refresh), not for one that ends on the next event-loop turn.
        bool tokenStepDeadline = false;
        // On the queue once the handshake completed, read then: the text messages sent, in order,
        // before the stream is open. Unset sends none.
        std::function<QStringList()> subscriptionMessages;
        // On the queue, for every text frame of the open stream.
        std::function<Frame(const QString &message)> parseFrame;
    };

    using StatusCallback = std::function<void(const QJsonObject &)>;
    using ErrorCallback = std::function<void(const Error &)>;
    using EventCallback = std::function<void()>;
    using DeletionCallback = std::function<void(const QString &)>;
    // The token step's outcome: the stream's address, or why there is none.
    using Opener = std::function<void(const std::variant<QUrl, Error> &)>;

    static constexpr std::chrono::seconds keepAliveInterval{60};
    // A token step or a handshake still unfinished at this many keep-alive ticks has failed.
    static constexpr int handshakeTicks = 2;

    WebSocketStream(Service service, CallbackQueue &queue, Clock &clock);
    ~WebSocketStream();
    WebSocketStream(const WebSocketStream &) = delete;
    WebSocketStream &operator=(const WebSocketStream &) = delete;

    // Callbacks run on the callback queue; unset ones are skipped. Once clearCallbacks() returns
    // no callback is running or will run (unless called from inside a callback).
    void setOnStatus(StatusCallback callback);
    void setOnError(ErrorCallback callback);
    void setOnConnected(EventCallback callback);
    void setOnDisconnected(EventCallback callback);
    // A frame that tells of a deletion (the status's ID) or an edit (the new version's JSON).
    void setOnStatusDeleted(DeletionCallback callback);
    void setOnStatusEdited(StatusCallback callback);
    void clearCallbacks();

    // The token step's outcome, from any thread: opens the connection to `url` on the queue, or
    // ends with `onError`. Ignored unless the stream is still waiting for its token (a disconnect
    // while the token was pending).
    void open(const QUrl &url);
    void failWithError(const Error &error);
    // The same two as one function that holds the stream only weakly, so a late token never makes
    // its thread the stream's last owner; it does nothing once the stream is gone.
    Opener weakOpener() const;

    // Closes the connection with code 1000 and no reason. The close it asked for is not reported:
    // nothing is called back afterwards. Any state, any thread.
    void disconnect();

    State state() const;
    // Keep-alive pings sent and pongs received, for diagnostics.
    int keepAlivePings() const;
    int keepAlivePongs() const;
    // Frames dropped because they could not be read, for diagnostics.
    int unreadableFrames() const;

    // A server's base URL as a WebSocket address: ws/wss for http/https (other schemes kept), the
    // given path and query (already encoded), no fragment.
    static QUrl webSocketURL(const QString &hostName, const QString &path, const QString &encodedQuery);
    // A parser of frames that are JSON objects: frames that are no JSON or not an object are
    // errors (the latter in `notObjectDomain`, code 0, "Not a dict"); an object's status is
    // whatever `statusOf` finds in it.
    static Frame parseObjectFrame(const QString &message, const QString &notObjectDomain,
                                  const std::function<std::optional<QJsonObject>(const QJsonObject &)> &statusOf);

private:
    struct Connection;
    void keepAliveTick();

    std::shared_ptr<Connection> m_connection;
    std::unique_ptr<ClockTimer> m_keepAlive;
    int m_waitingTicks = 0;    // keep-alive timer's thread
    int m_connectingTicks = 0; // keep-alive timer's thread
};
