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

void LXIrcStreamHandle::disconnect()
{
    m_cc->endConnection();
}
