#pragma once

#include "IRCMessage.h"

#include <QList>
#include <QString>

// Builds the client lines the connection sends and cuts server text into IRCMessage records.
// Stateless, so one shared instance serves every connection on every thread.
class IRCProtocol
{
public:
    static IRCProtocol &sharedInstance();

    // "PASS <password>\r\nNICK <nick>\r\nUSER <nick> <mode> * :<realName>" without the final line
    // end; the PASS line is left out when the password is absent or empty.
    QString craftHandshakePacket(const QString &nick, const QString &password, int mode, const QString &realName) const;
    QString craftJoinPacket(const QString &channel) const;

    // Splits at CR LF (empty lines skipped) and cuts every line at single spaces. The first token is
    // always taken as the prefix, even on a line that has none ("PING :x" gives prefix "PING" and
    // command ":x"); callers rely on that layout.
    QList<IRCMessage> parse(const QString &text) const;
    // One line without its line end.
    IRCMessage parseLine(const QString &line) const;
};
