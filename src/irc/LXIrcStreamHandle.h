#pragma once

#include "IRCConnectionControllerDelegate.h"

#include <QMutex>
#include <QString>

#include <functional>
#include <memory>

class IRCConnectionController;

// Picks the non-empty texts of PRIVMSG and NOTICE lines out of what its connection parses and passes
// each to `onMessage`, and passes on how the connection fares; all on the connection thread. Owns
// the connection (`cc`); destroying it ends it.
class LXIrcStreamHandle : public IRCConnectionControllerDelegate
{
public:
    using MessageCallback = std::function<void(const QString &)>;
    using EventCallback = std::function<void()>;
    using FailureCallback = std::function<void(const QString &description)>;

    explicit LXIrcStreamHandle(std::unique_ptr<IRCConnectionController> cc);
    ~LXIrcStreamHandle() override;
    LXIrcStreamHandle(const LXIrcStreamHandle &) = delete;
    LXIrcStreamHandle &operator=(const LXIrcStreamHandle &) = delete;

    IRCConnectionController &cc() const { return *m_cc; }
    // May be set or cleared from any thread.
    void setOnMessage(MessageCallback callback);
    void setOnConnected(EventCallback callback);
    void setOnDisconnected(EventCallback callback);
    void setOnError(FailureCallback callback);
    void clearCallbacks();

    void clientHasReceivedBytes(const QList<IRCMessage> &messages) override;
    void clientDidConnect() override;
    void clientDidDisconnect() override;
    void clientDidFail(const QString &description) override;
    void disconnect();

private:
    std::unique_ptr<IRCConnectionController> m_cc;
    QMutex m_mutex;
    MessageCallback m_onMessage;
    EventCallback m_onConnected;
    EventCallback m_onDisconnected;
    FailureCallback m_onError;
};
