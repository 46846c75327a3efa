/*
 * Runs a protobuf session over WebSocket on a private queue thread, to which connect and
 * disconnect requests are posted. The nested connection object opens a transport, sends a connect
 * command once the socket is open, then splits and parses incoming frames and passes replies,
 * pushes and publications on to the delegate. Timeouts, closes, bad frames and server disconnects
 * meet in lose(), which schedules another attempt or ends disconnected. Dropping a socket raises a
 * generation number that callbacks compare, so late events of an old socket have no effect.
 * Subscription offsets outlive a reconnect and feed the next connect command.
 */
#include "CentrifugeClient.h"

#include "CentrifugeFrame.h"
#include "CentrifugeLogging.h"
#include "Clock.h"
#include "Dispatch.h"
#include "client.pb.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <google/protobuf/stubs/logging.h>

#include <map>
#include <mutex>
#include <vector>

namespace proto = centrifugal::centrifuge::protocol;

namespace {

const QString Subprotocol = QStringLiteral("centrifuge-protobuf");
// Both limits count UTF-16 units of the QString, cut before the conversion to UTF-8, so the bytes
// sent can be more than 16 or 64.
constexpr qsizetype MaxNameLength = 16;
constexpr qsizetype MaxVersionLength = 64;

QByteArray toBytes(const std::string &bytes)
{
    // The explicit length keeps zero bytes inside a binary payload; building from the pointer
    // alone would stop at the first one.
    return {bytes.data(), static_cast<qsizetype>(bytes.size())};
}

QString toText(const std::string &text)
{
    // Bytes that are not valid UTF-8 become replacement characters instead of failing.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string toStd(const QString &text)
{
    return text.toStdString();
}

std::string toStd(const QByteArray &bytes)
{
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// Codes a server uses for a final refusal: the client does not come back on its own.
bool isTerminalCode(std::uint32_t code)
{
    // The upper bounds are exclusive: 3499 and 4000 are not terminal, 3500 and 3999 are, and so
    // are 4500 to 4999.
    return (code >= 3500 && code < 4000) || (code >= 4500 && code < 5000);
}

CentrifugePublication toPublication(const proto::Publication &publication)
{
    CentrifugePublication result;
    result.data = toBytes(publication.data());
    result.offset = publication.offset();
    // Without sender info, hasInfo stays false and the four info fields stay empty, so a receiver
    // can tell "not given" from "given but empty".
    if (publication.has_info()) {
        result.hasInfo = true;
        result.info.user = toText(publication.info().user());
        result.info.client = toText(publication.info().client());
        result.info.connInfo = toBytes(publication.info().conn_info());
        result.info.chanInfo = toBytes(publication.info().chan_info());
    }
    for (const auto &[key, value] : publication.tags()) {
        result.tags.insert(toText(key), toText(value));
    }
    return result;
}

// libprotobuf writes a line to standard error for every string field that is not UTF-8; a broken
// or hostile server must not fill the terminal, so its complaints go to our debug log instead.
void routeProtobufLogs()
{
    // The log handler is global to the process, so one installation serves however many clients
    // are created, from whichever threads.
    static std::once_flag once;
    std::call_once(once, [] {
        google::protobuf::SetLogHandler([](google::protobuf::LogLevel, const char *, int, const std::string &message) {
            qCDebug(lcCentrifuge) << "protobuf:" << message.c_str();
        });
    });
}

} // namespace

// Builds one line for logs or display. A Connect error with code 109 and message "token expired"
// reads "connect refused (109 token expired)"; the temporary flag is not part of the text.
QString CentrifugeError::description() const
{
    switch (kind) {
    case Kind::Transport:
        return QStringLiteral("transport error: %1").arg(message);
    case Kind::Connect:
        return QStringLiteral("connect refused (%1 %2)").arg(code).arg(message);
    case Kind::BadProtocol:
        return QStringLiteral("bad protocol: %1").arg(message);
    }
    return message;
}

// The connection's state machine. Lives on the client's thread; every member is touched there only.
class CentrifugeClient::Connection : public QObject
{
public:
    // The configuration is moved into m_configuration first, so the back-off reads its delays from
    // the member and not from the emptied parameter. That relies on m_configuration being declared
    // before m_backoff.
    Connection(QObject *parent, QUrl endpoint, CentrifugeClientConfiguration configuration,
               CentrifugeClientDelegate *delegate, Clock &clock, std::atomic<State> &state)
        : QObject(parent)
        , m_endpoint(std::move(endpoint))
        , m_configuration(std::move(configuration))
        , m_delegate(delegate)
        , m_state(state)
        , m_backoff(m_configuration.minReconnectDelay, m_configuration.maxReconnectDelay, m_configuration.random)
        , m_handshakeTimer(clock.createTimer())
        , m_reconnectTimer(clock.createTimer())
        , m_watchdog(clock.createTimer())
    {
        if (!m_configuration.transportFactory) {
            m_configuration.transportFactory = &createWebSocketTransport;
        }
        // Single shot means a timer fires once per start(). The watchdog is pushed back by
        // starting it again, and each loss gets one reconnect attempt.
        for (ClockTimer *timer : {m_handshakeTimer.get(), m_reconnectTimer.get(), m_watchdog.get()}) {
            timer->setSingleShot(true);
        }
        // Covers both waits of a handshake: openTransport() starts the timer for the socket, and
        // sendConnect() starts it afresh for the reply.
        m_handshakeTimer->setCallback([this] {
            qCInfo(lcCentrifuge) << "no answer within" << m_configuration.timeout.count() << "ms";
            reportError({CentrifugeError::Kind::Transport, 0, QStringLiteral("timeout"), true});
            lose(1, QStringLiteral("transport closed"), true);
        });
        m_reconnectTimer->setCallback([this] { openTransport(); });
        // Runs when no frame has arrived for the ping interval plus the allowed delay. With a 25 s
        // ping and the default 10 s delay that is 35 s of silence.
        m_watchdog->setCallback([this] {
            qCInfo(lcCentrifuge) << "the server has been silent past its ping interval";
            lose(2, QStringLiteral("no ping"), true);
        });
    }

    void connect()
    {
        if (m_state.load() != State::Disconnected) {
            return;
        }
        // A requested connect starts the back-off from its shortest step, whatever earlier
        // failures had raised it to.
        m_attempts = 0;
        m_state = State::Connecting;
        m_delegate->onConnecting(0, QStringLiteral("connect called"));
        // The delegate has just been called, so the state is checked again before a socket is
        // opened; an existing transport must not be replaced here.
        if (m_state.load() == State::Connecting && !m_transport) {
            openTransport();
        }
    }

    void disconnect()
    {
        // While waiting between attempts the state is Connecting, so a disconnect in that phase
        // goes through and lose() stops the pending reconnect timer.
        if (m_state.load() == State::Disconnected) {
            return;
        }
        lose(0, QStringLiteral("disconnect called"), false);
    }

    // The client is going away: close the socket politely, tell nobody.
    void shutdown()
    {
        retireTransport();
        m_reconnectTimer->stop();
        m_state = State::Disconnected;
    }

private:
    // The position in a channel's stream as last seen. It is kept while reconnecting, and
    // sendConnect() hands it back to the server when the channel is recoverable.
    struct ServerSubscription
    {
        bool recoverable = false;
        std::uint64_t offset = 0;
        QString epoch;
    };

    void openTransport()
    {
        retireTransport();
        m_transport = m_configuration.transportFactory(this);
        // Read after retireTransport() has raised the number, so the handlers below belong to this
        // socket alone. As soon as it is retired, their copy no longer matches.
        const quint64 generation = m_generation;
        m_transport->onOpened = [this, generation] {
            if (generation == m_generation) {
                sendConnect();
            }
        };
        m_transport->onBinaryMessage = [this, generation](const QByteArray &message) {
            if (generation == m_generation) {
                handleFrame(message, generation);
            }
        };
        m_transport->onClosed = [this, generation](int code, const QString &reason) {
            if (generation == m_generation) {
                handleClosed(code, reason);
            }
        };
        m_connectId = 0;
        // The timer and the handlers are in place before open(), so an event raised during that
        // call already finds them.
        m_handshakeTimer->start(m_configuration.timeout);
        m_transport->open({m_endpoint, m_configuration.headers, Subprotocol, m_configuration.sslConfiguration,
                           m_configuration.maxMessageBytes});
    }

    // Drops the current socket. It is deleted later: this may run inside one of its own callbacks.
    void retireTransport()
    {
        // Raised before close(), so an onClosed that close() itself triggers is already stale and
        // cannot start a second loss. It also rises when no socket exists, which lets lose()
        // notice that something intervened during a delegate call.
        ++m_generation;
        m_handshakeTimer->stop();
        m_watchdog->stop();
        if (!m_transport) {
            return;
        }
        m_transport->close();
        // Moving the pointer out leaves m_transport null, which marks that no socket is current.
        // The queued call frees the retired one after the present callback has returned.
        m_retired.push_back(std::move(m_transport));
        QMetaObject::invokeMethod(
            this, [this] { m_retired.clear(); }, Qt::QueuedConnection);
    }

    void sendConnect()
    {
        proto::Command command;
        // Incremented before use, so the first id is 1. Zero has to stay free: it marks replies
        // that answer no command, and in m_connectId it means no connect is pending.
        m_connectId = ++m_lastCommandId;
        command.set_id(m_connectId);
        proto::ConnectRequest *request = command.mutable_connect();
        request->set_name(toStd(m_configuration.name.left(MaxNameLength)));
        request->set_version(toStd(m_configuration.version.left(MaxVersionLength)));
        // Token and data are left unset when empty, so the request does not carry the fields at
        // all.
        if (!m_configuration.token.isEmpty()) {
            request->set_token(toStd(m_configuration.token));
        }
        if (!m_configuration.data.isEmpty()) {
            request->set_data(toStd(m_configuration.data));
        }
        // Ask the server to resume where the last connection stopped, so publications in between
        // are not lost where the channel keeps a history.
        for (const auto &[channel, subscription] : m_subscriptions) {
            if (!subscription.recoverable) {
                continue;
            }
            // The mutable_subs() map creates the entry on first access, and the reference writes
            // straight into the request.
            proto::SubscribeRequest &recover = (*request->mutable_subs())[toStd(channel)];
            recover.set_recover(true);
            recover.set_offset(subscription.offset);
            recover.set_epoch(toStd(subscription.epoch));
        }
        QByteArray frame;
        CentrifugeFrame::append(frame, command);
        // When send() gives up, lose() has already stopped the handshake timer and chosen what
        // comes next; starting it here would time out a connection that no longer exists.
        if (send(frame)) {
            m_handshakeTimer->start(m_configuration.timeout);
        }
    }

    // Hands `message` to the socket unless what already waits there is past the limit: a server
    // that stops reading would otherwise have the client buffer pongs without end. False when the
    // connection was given up.
    bool send(const QByteArray &message)
    {
        const qint64 waiting = m_transport->bytesToWrite();
        // Measured before the new message is added. With the default limit, 1048576 waiting bytes
        // still let one more message through and 1048577 end the connection.
        if (waiting > m_configuration.maxQueuedSendBytes) {
            qCWarning(lcCentrifuge) << waiting << "bytes wait unsent; leaving the connection";
            reportError(
                {CentrifugeError::Kind::Transport, 0, QStringLiteral("the server is not reading what is sent"), true});
            lose(1, QStringLiteral("transport closed"), true);
            return false;
        }
        m_transport->sendBinary(message);
        return true;
    }

    void handleFrame(const QByteArray &frame, quint64 generation)
    {
        // A frame of whatever content proves the server is alive, so it restarts the watchdog,
        // even before it has been decoded. A zero interval means the server announced no pings,
        // and the watchdog stays off.
        if (m_state.load() == State::Connected && m_pingInterval.count() > 0) {
            m_watchdog->start(m_pingInterval + m_configuration.maxServerPingDelay);
        }
        QString error;
        // Empty replies are pings; they are only counted, so a frame of zero bytes costs no more
        // than its size.
        qsizetype pings = 0;
        const std::vector<CentrifugeFrame::Slice> slices =
            CentrifugeFrame::split(frame, m_configuration.maxMessageBytes, &error, &pings);
        // The whole frame is parsed before its first reply is handled. If the third of three
        // replies does not decode, the first two have no effect either.
        std::vector<proto::Reply> replies(slices.size());
        for (std::size_t i = 0; i < slices.size() && error.isEmpty(); ++i) {
            if (!CentrifugeFrame::parse(replies[i], QByteArrayView(frame).sliced(slices[i].offset, slices[i].length))) {
                error = QStringLiteral("message %1 of the frame does not decode").arg(i + 1);
            }
        }
        if (!error.isEmpty()) {
            qCWarning(lcCentrifuge) << "unreadable frame of" << frame.size() << "bytes:" << error;
            reportError({CentrifugeError::Kind::BadProtocol, 0, error, false});
            // The delegate was just told of the error; lose() runs only if the connection is still
            // the one the frame came from.
            if (generation == m_generation) {
                lose(2, QStringLiteral("bad protocol"), false);
            }
            return;
        }
        // The state is taken before the replies are handled, so pings counted in the frame that
        // carries the connect reply do not ask for a pong.
        m_pingedInFrame = pings > 0 && m_state.load() == State::Connected;
        for (const proto::Reply &reply : replies) {
            // A reply may end the connection; the rest of its frame belongs to the old one.
            if (generation != m_generation) {
                return;
            }
            handleReply(reply);
        }
        // However many pings a frame holds, it gets one pong: a server asks once per interval, and
        // answering each would let a frame of zeros queue seven times its size to send.
        if (m_pingedInFrame && generation == m_generation && m_state.load() == State::Connected && m_sendPong) {
            send(QByteArray(1, '\0'));
        }
        m_pingedInFrame = false;
    }

    void handleReply(const proto::Reply &reply)
    {
        // A non-zero id answers a command, and connect is the one command sent here. Pushes and
        // pings have id 0, so a cleared m_connectId cannot match them.
        if (reply.id() != 0) {
            if (reply.id() == m_connectId) {
                handleConnectReply(reply);
            } else {
                qCDebug(lcCentrifuge) << "ignoring a reply to unknown command" << reply.id();
            }
            return;
        }
        if (reply.has_push()) {
            // Pushes that arrive before the connect reply are dropped, because the subscriptions
            // they refer to are not settled yet.
            if (m_state.load() == State::Connected) {
                handlePush(reply.push());
            }
            return;
        }
        // An empty reply is the server's ping, answered once the whole frame is read.
        if (m_state.load() == State::Connected) {
            m_pingedInFrame = true;
        }
    }

    void handleConnectReply(const proto::Reply &reply)
    {
        m_handshakeTimer->stop();
        // Cleared so that a second reply with the same id is ignored as unknown instead of
        // announcing the connection twice.
        m_connectId = 0;
        if (reply.has_error()) {
            const proto::Error &error = reply.error();
            const QString message = toText(error.message());
            reportError({CentrifugeError::Kind::Connect, error.code(), message, error.temporary()});
            // An expired token may be renewed and a temporary error passes; others stay.
            lose(error.code(), message, error.code() == 109 || error.temporary());
            return;
        }
        if (!reply.has_connect()) {
            reportError({CentrifugeError::Kind::BadProtocol, 0, QStringLiteral("connect reply without result"), false});
            lose(2, QStringLiteral("bad protocol"), false);
            return;
        }
        const proto::ConnectResult &result = reply.connect();
        // Set before onConnected(), so a delegate that reads state() inside the call sees
        // Connected. The attempt count restarts because only a completed handshake counts as
        // success.
        m_state = State::Connected;
        m_attempts = 0;
        m_pingInterval = std::chrono::seconds(result.ping());
        m_sendPong = result.pong();
        if (m_pingInterval.count() > 0) {
            m_watchdog->start(m_pingInterval + m_configuration.maxServerPingDelay);
        }
        const quint64 generation = m_generation;
        m_delegate->onConnected(toText(result.client()), toBytes(result.data()));

        // Subscriptions in a stable order, whatever order the map had on the wire.
        std::map<QString, const proto::SubscribeResult *> subscribed;
        for (const auto &[channel, subscription] : result.subs()) {
            subscribed.emplace(toText(channel), &subscription);
        }
        // Subscriptions remembered from the last connection but absent from this reply are over.
        // They are reported gone before the current ones are announced.
        for (auto it = m_subscriptions.begin(); it != m_subscriptions.end();) {
            if (subscribed.count(it->first) == 0) {
                // Copied because erase() destroys the key that the delegate call still needs.
                const QString channel = it->first;
                it = m_subscriptions.erase(it);
                m_delegate->onUnsubscribed(channel);
            } else {
                ++it;
            }
        }
        for (const auto &[channel, subscription] : subscribed) {
            if (generation != m_generation) {
                return;
            }
            // Creates the entry for a new channel or updates the remembered one, so both cases
            // take the position the server reports now.
            ServerSubscription &known = m_subscriptions[channel];
            known.recoverable = subscription->recoverable();
            known.offset = subscription->offset();
            known.epoch = toText(subscription->epoch());
            CentrifugeSubscribedContext context;
            context.recoverable = subscription->recoverable();
            context.wasRecovering = subscription->was_recovering();
            context.recovered = subscription->recovered();
            context.offset = subscription->offset();
            context.epoch = known.epoch;
            context.data = toBytes(subscription->data());
            m_delegate->onSubscribed(channel, context);
            // Recovered publications follow onSubscribed(), so the delegate knows the channel
            // first. With a reported offset of 12 and publications 11 and 12, the stored offset
            // goes 12, 11, 12 and ends where it began.
            for (const proto::Publication &publication : subscription->publications()) {
                handlePublication(channel, publication);
            }
        }
    }

    void handlePush(const proto::Push &push)
    {
        const QString channel = toText(push.channel());
        if (push.has_pub()) {
            // Publications of channels the server did not subscribe us to are not ours.
            if (m_subscriptions.count(channel) != 0) {
                handlePublication(channel, push.pub());
            }
        } else if (push.has_message()) {
            m_delegate->onMessage(toBytes(push.message().data()));
        } else if (push.has_subscribe()) {
            // Stored before the delegate hears of it, so publications that follow pass the lookup
            // above. The recovery flags of the context stay false, as this subscription is not the
            // result of a resume.
            ServerSubscription &known = m_subscriptions[channel];
            known.recoverable = push.subscribe().recoverable();
            known.offset = push.subscribe().offset();
            known.epoch = toText(push.subscribe().epoch());
            CentrifugeSubscribedContext context;
            context.recoverable = known.recoverable;
            context.offset = known.offset;
            context.epoch = known.epoch;
            context.data = toBytes(push.subscribe().data());
            m_delegate->onSubscribed(channel, context);
        } else if (push.has_unsubscribe()) {
            // erase() returns how many entries it removed, so an unsubscribe for an unknown
            // channel is not reported.
            if (m_subscriptions.erase(channel) != 0) {
                m_delegate->onUnsubscribed(channel);
            }
        } else if (push.has_disconnect()) {
            const std::uint32_t code = push.disconnect().code();
            // lose() retires the socket, so the close event that follows on it is stale and the
            // loss is reported once, with the server's code and reason.
            lose(code, toText(push.disconnect().reason()), !isTerminalCode(code));
        }
    }

    void handlePublication(const QString &channel, const proto::Publication &publication)
    {
        auto it = m_subscriptions.find(channel);
        // Offset 0 means the publication carries no position and must not overwrite a known one:
        // after offset 7, a publication with 0 leaves 7 and one with 8 moves it to 8.
        if (it != m_subscriptions.end() && publication.offset() > 0) {
            it->second.offset = publication.offset();
        }
        m_delegate->onPublication(channel, toPublication(publication));
    }

    void handleClosed(int code, const QString &reason)
    {
        qCInfo(lcCentrifuge) << "connection closed:" << code << reason;
        // 1009 is the WebSocket code for a message that is too big. Reconnecting could meet the
        // same message again, so this ends in disconnected.
        if (code == 1009) {
            lose(3, QStringLiteral("message size limit"), false);
        } else if (code < 3000) {
            if (code == 1006 && !reason.isEmpty()) {
                reportError({CentrifugeError::Kind::Transport, 0, reason, true});
            }
            lose(1, QStringLiteral("transport closed"), true);
        } else {
            lose(static_cast<std::uint32_t>(code), reason, !isTerminalCode(static_cast<std::uint32_t>(code)));
        }
    }

    // Ends the current connection: back to connecting with a delayed new attempt, or to disconnected.
    void lose(std::uint32_t code, const QString &reason, bool reconnect)
    {
        // Remembered before the state changes: onSubscribing() is due when a live connection is
        // lost, not again after each failed attempt.
        const State previous = m_state.load();
        retireTransport();
        m_reconnectTimer->stop();
        m_pingInterval = {};
        // Taken after retireTransport() has raised it, so a later difference means another loss or
        // shutdown happened during the delegate calls below.
        const quint64 generation = m_generation;
        if (reconnect) {
            m_state = State::Connecting;
            if (previous == State::Connected) {
                for (const auto &entry : m_subscriptions) {
                    m_delegate->onSubscribing(entry.first);
                }
            }
            m_delegate->onConnecting(code, reason);
            // The delegate may have called disconnect() meanwhile (it is posted, so this is rare).
            if (generation == m_generation && m_state.load() == State::Connecting) {
                // The step is read before the increment and the count after it. The first wait
                // uses step 0, which is 500 to 1000 ms with the default delays, and is reported as
                // attempt 1.
                const std::chrono::milliseconds delay = m_backoff.delay(m_attempts++);
                qCInfo(lcCentrifuge) << "reconnecting in" << delay.count() << "ms after" << code << reason;
                m_delegate->onReconnectScheduled(m_attempts, delay);
                m_reconnectTimer->start(delay);
            }
            return;
        }
        m_state = State::Disconnected;
        // Names are copied and the map is emptied before the delegate is called. A later connect()
        // therefore starts without asking to recover these channels.
        std::vector<QString> channels;
        for (const auto &entry : m_subscriptions) {
            channels.push_back(entry.first);
        }
        m_subscriptions.clear();
        for (const QString &channel : channels) {
            m_delegate->onUnsubscribed(channel);
        }
        // Comes last, after each channel has been reported as unsubscribed.
        m_delegate->onDisconnected(code, reason);
    }

    void reportError(const CentrifugeError &error) { m_delegate->onError(error); }

    QUrl m_endpoint;
    CentrifugeClientConfiguration m_configuration;
    CentrifugeClientDelegate *m_delegate;
    // Refers to the client's own atomic, written here on the queue's thread and read by state()
    // from other threads.
    std::atomic<State> &m_state;
    CentrifugeBackoff m_backoff;
    std::unique_ptr<ClockTimer> m_handshakeTimer; // socket open, then connect reply
    std::unique_ptr<ClockTimer> m_reconnectTimer;
    std::unique_ptr<ClockTimer> m_watchdog;
    std::unique_ptr<CentrifugeTransport> m_transport;
    // Closed sockets waiting for the queued clear in retireTransport().
    std::vector<std::unique_ptr<CentrifugeTransport>> m_retired;
    // Bumped whenever a socket is dropped; callbacks of older sockets are ignored.
    quint64 m_generation = 0;
    // Failed attempts in a row; zeroed by connect() and by an accepted connect reply.
    int m_attempts = 0;
    std::uint32_t m_lastCommandId = 0; // ids keep growing for the life of the client
    std::uint32_t m_connectId = 0;
    // Zero while not connected, or when the server sends no pings.
    std::chrono::milliseconds m_pingInterval{0};
    bool m_sendPong = false;
    bool m_pingedInFrame = false; // the frame being read held a ping
    std::map<QString, ServerSubscription> m_subscriptions;
};

CentrifugeClient::CentrifugeClient(QUrl endpoint, CentrifugeClientConfiguration configuration,
                                   CentrifugeClientDelegate *delegate, Clock &clock)
    : m_endpoint(std::move(endpoint)), m_queue(std::make_unique<CallbackQueue>(QStringLiteral("centrifuge")))
{
    routeProtobufLogs();
    // A QObject has to be created on the thread of its parent, so the connection is built on the
    // queue. The lambda captures the arguments by reference, so it must finish before this
    // constructor returns.
    m_queue->postAndWait([&] {
        m_connection =
            new Connection(m_queue->context(), m_endpoint, std::move(configuration), delegate, clock, m_state);
    });
}

CentrifugeClient::CentrifugeClient(QUrl endpoint, CentrifugeClientConfiguration configuration,
                                   CentrifugeClientDelegate *delegate)
    : CentrifugeClient(std::move(endpoint), std::move(configuration), delegate, Clock::system())
{}

CentrifugeClient::~CentrifugeClient()
{
    stop();
}

void CentrifugeClient::connect()
{
    // The work is posted, so state() may still read Disconnected just after this returns.
    m_queue->post([connection = m_connection] { connection->connect(); });
}

void CentrifugeClient::disconnect()
{
    m_queue->post([connection = m_connection] { connection->disconnect(); });
}

void CentrifugeClient::stop()
{
    // Shutdown has to run while the queue still accepts work, as the socket and timers belong to
    // its thread; stopping the queue then destroys the connection.
    m_queue->postAndWait([connection = m_connection] { connection->shutdown(); });
    m_queue->stop();
    m_state = State::Disconnected;
}
