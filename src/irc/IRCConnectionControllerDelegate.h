#pragma once

#include "IRCMessage.h"

#include <QList>
#include <QString>

// Why a connection ended before it was usable, or was refused.
struct IRCFailure
{
    enum class Kind
    {
        Connection,             // could not be opened, or ended before the server accepted it
        AuthenticationRejected, // the server refused the password (PASS or SASL) or banned the user
        NickRefused,            // the nick and every alternative were refused
    };
    Kind kind = Kind::Connection;
    // What happened, for the log and the error; for a refused nick a sentence for the user.
    QString description;
};

// Receives what an IRCConnectionController parsed from each read, and how the connection fares, on
// the connection's thread. A connection reports at most one of `clientDidConnect` followed by
// `clientDidDisconnect` (or, when the server refuses the user later, `clientDidFail`), or
// `clientDidFail`; a close it was asked for is not reported.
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
    // The connection could not be opened, ended before the server accepted the registration, or
    // the server refused the user.
    virtual void clientDidFail(const IRCFailure &failure) { Q_UNUSED(failure) }
};
