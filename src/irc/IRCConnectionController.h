#pragma once

#include "IRCLineReader.h"
#include "IRCMessage.h"

#include <QMutex>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

class CallbackQueue;
class Clock;
class ClockTimer;
class IRCConnectionControllerDelegate;
class QThread;
struct IRCFailure;

// One client connection to one IRC server, used to listen. It registers the way servers expect
// today: "CAP LS 302" first, then SASL PLAIN when the account has a password and the server offers
// it, else the password as PASS; capability negotiation always ends with "CAP END". Registration is
// complete at the server's 001 welcome (376, 422 or 255 as later signs); a nick the server refuses
// is tried again as nick_, nick__ and nick___. It joins channels once registered, answers every
// PING, pings the server every 110 seconds, and hands what it reads, parsed, to its delegate. It
// tells the delegate when the server has accepted it, when the connection fails or ends, and when
// the server refused the password (464, 465, SASL 902/904) or every nick; a keep-alive PING still
// unanswered at the next tick ends a connection that has gone silent. Everything on the socket
// happens on the connection's own thread with its own event loop; `send` and the commands may be
// called from any thread and are carried over to it, so lines never interleave. TLS (1.2 or newer,
// chain and host name verified) that cannot be set up fails the connection; there is no plain-text
// fallback. Progress lines marked "[+]", "[~]" and "[!]" go to standard output and standard error;
// none of them holds the password. Owned by its stream handle; must not be destroyed on its own
// thread.
class IRCConnectionController
{
public:
    static constexpr std::chrono::milliseconds KeepAliveInterval{110'000};
    static constexpr qint64 MaxReadSize = 2048;
    // How long a connection with a password waits for the server's capability list (or its answer
    // to a SASL request) before it registers with PASS instead.
    static constexpr std::chrono::milliseconds CapabilityTimeout{10'000};
    // Alternatives tried after the account's nick is refused: nick_, nick__, nick___.
    static constexpr int NickAlternatives = 3;

    explicit IRCConnectionController(Clock &clock);
    IRCConnectionController();
    ~IRCConnectionController();
    IRCConnectionController(const IRCConnectionController &) = delete;
    IRCConnectionController &operator=(const IRCConnectionController &) = delete;

    // Set these before connect().
    IRCConnectionControllerDelegate *delegate() const { return m_delegate; }
    void setDelegate(IRCConnectionControllerDelegate *delegate) { m_delegate = delegate; }
    int port() const { return m_port; }
    void setPort(int port) { m_port = port; }
    int mode() const { return m_mode; }
    void setMode(int mode) { m_mode = mode; }
    QString host() const { return m_host; }
    void setHost(const QString &host) { m_host = host; }
    QString nick() const { return m_nick; }
    void setNick(const QString &nick) { m_nick = nick; }
    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    QString pass() const { return m_pass; }
    void setPass(const QString &pass) { m_pass = pass; }
    bool ssl() const { return m_ssl; }
    void setSsl(bool ssl) { m_ssl = ssl; }
    bool printIncomingStream() const { return m_printIncomingStream; }
    void setPrintIncomingStream(bool print) { m_printIncomingStream = print; }
    // The certificates trusted for TLS; the system's by default. Protocol and peer verification are
    // always enforced on top of it.
    void setSslConfiguration(const QSslConfiguration &configuration) { m_sslConfiguration = configuration; }

    // 0 not connected, 1 connected (for TLS: once the server's certificate has been verified).
    int state() const { return m_state.load(); }
    bool authenticated() const { return m_authenticated.load(); }
    bool didSendPong() const { return m_didSendPong.load(); }
    bool finishedRegistering() const { return m_finishedRegistering.load(); }
    bool isAFK() const { return m_isAFK.load(); }
    // Connection errors seen so far (refused, TLS verification failed, reset, ...).
    int connectionErrorCount() const { return m_connectionErrors.load(); }
    // A keep-alive PING is waiting for its PONG.
    bool awaitingPong() const { return m_awaitingPong.load(); }
    // The text of the latest read that held whole lines; read it on the connection thread only.
    QString dataStream() const { return m_dataStream; }

    // Starts the connection thread and returns at once. A controller connects once.
    void connect();
    // Writes `text` + CR LF as UTF-8 in one write; -1 when not connected, else the byte count.
    int send(const QString &text);
    // Opens capability negotiation and, without a password, sends the registration lines (with a
    // password they wait for the server's capabilities); 0 or -1.
    int handshake();
    // Joins once the server has finished registration (at once when it has); 0, or -1 when the
    // controller has no connection.
    int join(const QString &channel);
    bool ping();
    // Closes the connection, stops the keep-alive and ends the connection thread. Joins still
    // waiting for registration are dropped.
    void endConnection();

    // Commands the application itself does not use.
    int leaveChannel(const QString &channel);
    int quit(const QString &message);
    int AFK(const QString &message);
    int exitAFK();
    int msgToChannel(const QString &text, const QString &channel);

    // An object living on the connection thread, for work that must run there (tests drive a
    // manual clock through it); null before connect() and after endConnection().
    QObject *connectionContext() const;

private:
    void establishConnection(QObject *context);
    void handleConnected();
    void handleBytesAvailable();
    void handleConnectionError(const QString &description);
    void handleDisconnected();
    // The connection ended without being asked to: tells the delegate once, as a disconnect when the
    // server had accepted the registration and did not refuse the user, otherwise as a failure.
    void connectionLost(const IRCFailure &failure);
    void keepAliveTick();
    void sendPingback(const QStringList &lines);
    void clientHasReceivedBytes(const QList<IRCMessage> &messages);
    // What the connection itself does with a server line (capabilities, SASL, nicks, numerics).
    void handleProtocolMessage(const IRCMessage &message);
    void handleCapability(const IRCMessage &message);
    void capabilitiesListed();
    void startCapabilityWait();
    void stopCapabilityWait();
    void capabilityWaitEnded();
    bool offersSaslPlain() const;
    // PASS (when `withPassword` and there is one), NICK and USER.
    void sendRegistration(bool withPassword);
    void endCapabilityNegotiation();
    void nickRefused(const QString &reason);
    void refused(const IRCFailure &failure);
    void registrationFinished();
    void sendOrQueueAfterRegistration(const QString &line, const char *progress);
    void closeOnThread();
    int writeNow(const QByteArray &bytes);
    bool isOnConnectionThread() const;
    // Runs `work` on the connection thread (at once when already there); false without one.
    bool runOnConnectionThread(std::function<void()> work);
    QByteArray endpoint() const;

    Clock &m_clock;
    IRCConnectionControllerDelegate *m_delegate = nullptr;
    int m_port = 6667;
    int m_mode = 0;
    QString m_host = QStringLiteral("localhost");
    QString m_nick = QStringLiteral("IRCUser");
    QString m_name = QStringLiteral("IRCUser");
    QString m_pass;
    bool m_ssl = false;
    bool m_printIncomingStream = false;
    QSslConfiguration m_sslConfiguration = QSslConfiguration::defaultConfiguration();

    std::atomic<int> m_state{0};
    std::atomic<bool> m_authenticated{false};
    std::atomic<bool> m_didSendPong{false};
    std::atomic<bool> m_finishedRegistering{false};
    std::atomic<bool> m_isAFK{false};
    std::atomic<int> m_connectionErrors{0};
    std::atomic<bool> m_awaitingPong{false};

    mutable QMutex m_queueMutex; // guards m_queue and m_ended
    std::unique_ptr<CallbackQueue> m_queue;
    bool m_ended = false;
    std::atomic<QThread *> m_thread{nullptr};

    // Connection thread only.
    QPointer<QSslSocket> m_socket;
    std::unique_ptr<ClockTimer> m_keepAlive;
    IRCLineReader m_reader;
    QString m_dataStream;
    QStringList m_afterRegistration; // lines (JOIN, PART) waiting for the "255" reply
    QByteArray m_endpoint;           // "host:port" of this connection, for the progress lines
    bool m_outcomeReported = false;  // the delegate has heard how the connection ended

    enum class Negotiation
    {
        NotStarted,
        WaitingForList, // "CAP LS 302" sent
        SaslRequested,  // "CAP REQ :sasl" sent
        Authenticating, // "AUTHENTICATE PLAIN" sent
        Ended,          // "CAP END" sent, or the server does not know CAP
    };
    Negotiation m_negotiation = Negotiation::NotStarted;
    QStringList m_offeredCapabilities;            // "name" or "name=value", as the server listed them
    std::unique_ptr<ClockTimer> m_capabilityWait; // CapabilityTimeout, while an answer is awaited
    bool m_registrationSent = false;              // NICK and USER went out
    QString m_currentNick; // the account's nick, or the alternative tried or given after a refusal
    QStringList m_refusedNicks;
};
