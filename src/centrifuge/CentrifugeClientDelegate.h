#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <chrono>
#include <cstdint>

// Who sent a publication, when the server says so.
struct CentrifugeClientInfo
{
    QString user;
    QString client;
    QByteArray connInfo;
    QByteArray chanInfo;
};

struct CentrifugePublication
{
    QByteArray data;
    std::uint64_t offset = 0;
    bool hasInfo = false;
    CentrifugeClientInfo info;
    QMap<QString, QString> tags;
};

// A server-side subscription as the server reported it.
struct CentrifugeSubscribedContext
{
    bool recoverable = false;
    bool wasRecovering = false;
    bool recovered = false;
    std::uint64_t offset = 0;
    QString epoch;
    QByteArray data;
};

struct CentrifugeError
{
    enum class Kind
    {
        Transport,  // the socket failed or timed out
        Connect,    // the server answered connect with an error
        BadProtocol // a frame that does not decode
    };
    Kind kind = Kind::Transport;
    std::uint32_t code = 0;
    QString message;
    bool temporary = false;

    QString description() const;
};

// The events of a real-time client. Every call comes on the client's own thread, in the order the
// client saw things happen; none comes after the client's stop() or destructor has returned.
// Implementations must not destroy the client from inside a call.
class CentrifugeClientDelegate
{
public:
    virtual ~CentrifugeClientDelegate() = default;

    // Codes of connecting: 0 connect called, 1 transport closed, 2 no ping, or the server's code.
    virtual void onConnecting(std::uint32_t code, const QString &reason)
    {
        Q_UNUSED(code)
        Q_UNUSED(reason)
    }
    virtual void onConnected(const QString &clientId, const QByteArray &data)
    {
        Q_UNUSED(clientId)
        Q_UNUSED(data)
    }
    // Codes of disconnected: 0 disconnect called, 2 bad protocol, 3 message size limit, a refused
    // connect's error code, or the server's terminal code. The client does not reconnect by itself.
    virtual void onDisconnected(std::uint32_t code, const QString &reason)
    {
        Q_UNUSED(code)
        Q_UNUSED(reason)
    }
    virtual void onError(const CentrifugeError &error) { Q_UNUSED(error) }
    // After a connecting event: attempt `attempt` in a row starts after `delay`.
    virtual void onReconnectScheduled(int attempt, std::chrono::milliseconds delay)
    {
        Q_UNUSED(attempt)
        Q_UNUSED(delay)
    }
    // Data the server sent to this connection rather than to a channel.
    virtual void onMessage(const QByteArray &data) { Q_UNUSED(data) }

    // Server-side subscriptions: the server subscribed the connection to `channel`.
    virtual void onSubscribed(const QString &channel, const CentrifugeSubscribedContext &context)
    {
        Q_UNUSED(channel)
        Q_UNUSED(context)
    }
    // The connection was lost; the subscription comes back with the next connect.
    virtual void onSubscribing(const QString &channel) { Q_UNUSED(channel) }
    // The server removed the subscription, or it is gone with the connection.
    virtual void onUnsubscribed(const QString &channel) { Q_UNUSED(channel) }
    virtual void onPublication(const QString &channel, const CentrifugePublication &publication)
    {
        Q_UNUSED(channel)
        Q_UNUSED(publication)
    }
};
