#pragma once

#include "IRCMessage.h"

#include <QList>

// Receives what an IRCConnectionController parsed from each read, on the connection's thread.
class IRCConnectionControllerDelegate
{
public:
    virtual ~IRCConnectionControllerDelegate() = default;

    // The records of one read, in the order of their lines.
    virtual void clientHasReceivedBytes(const QList<IRCMessage> &messages) = 0;
};
