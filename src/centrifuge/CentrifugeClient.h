#pragma once

#include "CentrifugeBackoff.h"
#include "CentrifugeClientDelegate.h"
#include "CentrifugeTransport.h"

#include <QByteArray>
#include <QList>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <memory>
#include <utility>

class CallbackQueue;
class Clock;

struct CentrifugeClientConfiguration
{
    // Socket open and the connect reply each get this long.
    std::chrono::milliseconds timeout{5000};
    // HTTP headers of the WebSocket upgrade request (Authorization, User-Agent).
    QList<std::pair<QByteArray, QByteArray>> headers;
    std::chrono::milliseconds minReconnectDelay{500};
    std::chrono::milliseconds maxReconnectDelay{20000};
    // How late a server ping may be before the connection counts as lost.
    std::chrono::milliseconds maxServerPingDelay{10000};
    QString name;    // sent in connect; at most 16 characters are kept
    QString version; // at most 64 characters are kept
    QString token;   // connection token; empty when the headers authenticate
    QByteArray data; // connect data
    // Largest WebSocket message and largest single reply accepted from the server.
    qint64 maxMessageBytes = 1024LL * 1024;
    // What may wait in the socket unsent; past it the server is not reading and is left.
    qint64 maxQueuedSendBytes = 1024LL * 1024;
    QSslConfiguration sslConfiguration = QSslConfiguration::defaultConfiguration();
    // Uniform in [0, 1); the system generator when empty.
    CentrifugeBackoff::Random random;
    // The WebSocket; the real one when empty.
    CentrifugeTransportFactory transportFactory;
};

// A client of the real-time server's protocol (v2, protobuf over WebSocket) for connections whose
// channels the server chooses: it connects with HTTP headers and an optional token, keeps the
// server-side subscriptions the server reports (and asks to recover them after a reconnect),
// answers pings (one pong per frame, however many it holds), leaves a server that stops reading
// what it is sent, notices a silent server, and reconnects after temporary losses with jittered
// back-off. Disconnect codes from the server decide between reconnecting and stopping: 3000–3499,
// 4000–4499 and 5000 and above reconnect; 3500–3999 and 4500–4999 end in disconnected.
//
// It runs on its own thread, which owns the socket and timers and on which every delegate call is
// made. connect() and disconnect() may be called from any thread. The destructor (or stop()) ends
// the thread: after it returns no delegate call runs or will run. It must not be called from a
// delegate call. The delegate must outlive the client.
class CentrifugeClient
{
public:
    enum class State
    {
        Disconnected,
        Connecting,
        Connected
    };

    CentrifugeClient(QUrl endpoint, CentrifugeClientConfiguration configuration, CentrifugeClientDelegate *delegate,
                     Clock &clock);
    CentrifugeClient(QUrl endpoint, CentrifugeClientConfiguration configuration, CentrifugeClientDelegate *delegate);
    ~CentrifugeClient();
    CentrifugeClient(const CentrifugeClient &) = delete;
    CentrifugeClient &operator=(const CentrifugeClient &) = delete;

    QUrl endpoint() const { return m_endpoint; }
    State state() const { return m_state.load(); }

    // Starts connecting (connecting 0 "connect called"); nothing when already connecting or connected.
    void connect();
    // Closes the connection and stops reconnecting (disconnected 0 "disconnect called").
    void disconnect();
    // Ends the thread; idempotent. No delegate call runs after it returns.
    void stop();

private:
    class Connection;

    QUrl m_endpoint;
    std::atomic<State> m_state{State::Disconnected};
    std::unique_ptr<CallbackQueue> m_queue;
    // Lives on the queue's thread; created there, destroyed there when the queue stops.
    Connection *m_connection = nullptr;
};
