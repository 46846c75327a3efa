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

void LXIrcStreamHandle::clientHasReceivedBytes(const QList<IRCMessage> &messages)
{
    for (const IRCMessage &message : messages) {
        qCDebug(lcIrc) << "messageArray" << message.rawString.value_or(QString()) << message.command.value_or(QString())
                       << message.trailing.value_or(QString());
        if (message.trailing && !message.trailing->isEmpty() &&
            (message.command == QLatin1String("PRIVMSG") || message.command == QLatin1String("NOTICE"))) {
            m_callbacks.reportStatus(*message.trailing);
        }
    }
}

void LXIrcStreamHandle::clientDidConnect()
{
    m_callbacks.reportConnected();
}

void LXIrcStreamHandle::clientDidDisconnect()
{
    m_callbacks.reportDisconnected();
}

void LXIrcStreamHandle::clientDidFail(const QString &description)
{
    m_callbacks.reportError(Error(QString::fromLatin1(errorDomain), 0, {{QStringLiteral("description"), description}}));
}

void LXIrcStreamHandle::disconnect()
{
    m_cc->endConnection();
}
