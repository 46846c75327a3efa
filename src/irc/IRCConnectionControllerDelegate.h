#pragma once

#include "IRCMessage.h"

#include <QList>
#include <QString>

// Receives what an IRCConnectionController parsed from each read, and how the connection fares, on
// the connection's thread. A connection reports at most one of `clientDidConnect` followed by
// `clientDidDisconnect`, or `clientDidFail`; a close it was asked for is not reported.
class IRCConnectionControllerDelegate
{
public:
    virtual ~IRCConnectionControllerDelegate() = default;

    // The records of one read, in the order of their lines.
    virtual void clientHasReceivedBytes(const QList<IRCMessage> &messages) = 0;

    // The server accepted the registration: the connection is usable.
    virtual void clientDidConnect() {}
    // A connection that was usable ended: the server closed it, or it went silent (no PONG).
    virtual void clientDidDisconnect() {}
    // The connection could not be opened or ended before the server accepted the registration.
    virtual void clientDidFail(const QString &description) { Q_UNUSED(description) }
};
