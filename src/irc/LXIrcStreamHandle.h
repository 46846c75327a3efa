#pragma once

#include "IRCConnectionControllerDelegate.h"

#include <QMutex>
#include <QString>

#include <functional>
#include <memory>

class IRCConnectionController;

// Picks the non-empty texts of PRIVMSG and NOTICE lines out of what its connection parses and passes each to
// `onMessage`, on the connection thread. Owns the connection (`cc`); destroying it ends it.
class LXIrcStreamHandle : public IRCConnectionControllerDelegate
{
public:
    using MessageCallback = std::function<void(const QString &)>;

    explicit LXIrcStreamHandle(std::unique_ptr<IRCConnectionController> cc);
    ~LXIrcStreamHandle() override;
    LXIrcStreamHandle(const LXIrcStreamHandle &) = delete;
    LXIrcStreamHandle &operator=(const LXIrcStreamHandle &) = delete;

    IRCConnectionController &cc() const { return *m_cc; }
    // May be set or cleared from any thread.
    void setOnMessage(MessageCallback callback);

    void clientHasReceivedBytes(const QList<IRCMessage> &messages) override;
    void disconnect();

private:
    std::unique_ptr<IRCConnectionController> m_cc;
    QMutex m_mutex;
    MessageCallback m_onMessage;
};
