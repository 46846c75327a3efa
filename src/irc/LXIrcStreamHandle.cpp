#include "LXIrcStreamHandle.h"

#include "IRCConnectionController.h"
#include "IrcLogging.h"

LXIrcStreamHandle::LXIrcStreamHandle(std::unique_ptr<IRCConnectionController> cc) : m_cc(std::move(cc))
{
    m_cc->setDelegate(this);
}

LXIrcStreamHandle::~LXIrcStreamHandle()
{
    // The connection thread calls back into this object until it has ended.
    disconnect();
}

void LXIrcStreamHandle::setOnMessage(MessageCallback callback)
{
    QMutexLocker lock(&m_mutex);
    m_onMessage = std::move(callback);
}

void LXIrcStreamHandle::setOnConnected(EventCallback callback)
{
    QMutexLocker lock(&m_mutex);
    m_onConnected = std::move(callback);
}

void LXIrcStreamHandle::setOnDisconnected(EventCallback callback)
{
    QMutexLocker lock(&m_mutex);
    m_onDisconnected = std::move(callback);
}

void LXIrcStreamHandle::setOnError(FailureCallback callback)
{
    QMutexLocker lock(&m_mutex);
    m_onError = std::move(callback);
}

void LXIrcStreamHandle::clearCallbacks()
{
    QMutexLocker lock(&m_mutex);
    m_onMessage = nullptr;
    m_onConnected = nullptr;
    m_onDisconnected = nullptr;
    m_onError = nullptr;
}

void LXIrcStreamHandle::clientHasReceivedBytes(const QList<IRCMessage> &messages)
{
    MessageCallback callback;
    {
        QMutexLocker lock(&m_mutex);
        callback = m_onMessage;
    }
    for (const IRCMessage &message : messages) {
        qCDebug(lcIrc) << "messageArray" << message.rawString.value_or(QString()) << message.command.value_or(QString())
                       << message.trailing.value_or(QString());
        if (callback && message.trailing && !message.trailing->isEmpty() &&
            (message.command == QLatin1String("PRIVMSG") || message.command == QLatin1String("NOTICE"))) {
            callback(*message.trailing);
        }
    }
}

// Each event copies its callback under the lock and calls it outside, so the callback may clear
// the callbacks without deadlocking.
void LXIrcStreamHandle::clientDidConnect()
{
    EventCallback callback;
    {
        QMutexLocker lock(&m_mutex);
        callback = m_onConnected;
    }
    if (callback) {
        callback();
    }
}

void LXIrcStreamHandle::clientDidDisconnect()
{
    EventCallback callback;
    {
        QMutexLocker lock(&m_mutex);
        callback = m_onDisconnected;
    }
    if (callback) {
        callback();
    }
}

void LXIrcStreamHandle::clientDidFail(const QString &description)
{
    FailureCallback callback;
    {
        QMutexLocker lock(&m_mutex);
        callback = m_onError;
    }
    if (callback) {
        callback(description);
    }
}

void LXIrcStreamHandle::disconnect()
{
    m_cc->endConnection();
}
