#pragma once

#include "IRCMessage.h"

#include <QList>
#include <QString>
#include <QStringList>

// Builds the client lines the connection sends and cuts server text into IRCMessage records.
// Stateless, so one shared instance serves every connection on every thread.
class IRCProtocol
{
public:
    static IRCProtocol &sharedInstance();

    // "PASS :<password>\r\nNICK <nick>\r\nUSER <nick> <mode> * :<realName>" without the final line
    // end; the PASS line is left out when the password is absent or empty. The password is the
    // last parameter, so one with spaces arrives whole. No part can start a line of its own: line
    // ends and NUL are left out of every part, and spaces out of nick.
    QString craftHandshakePacket(const QString &nick, const QString &password, int mode, const QString &realName) const;
    QString craftJoinPacket(const QString &channel) const;
    QString craftNickPacket(const QString &nick) const;
    // The AUTHENTICATE lines of a SASL PLAIN answer for `account` and `password`: the base64 of
    // "account NUL account NUL password" in pieces of 400 characters, and "AUTHENTICATE +" after a
    // last piece of exactly 400 (or for nothing at all), so the server knows the answer is complete.
    QStringList craftSaslPlainPackets(const QString &account, const QString &password) const;

    // Splits at CR LF (empty lines skipped) and parses every line with parseLine().
    QList<IRCMessage> parse(const QString &text) const;
    // One line without its line end. The listening layout cuts it at single spaces and always takes
    // the first word as the prefix; `source`, `verb` and `parameters` follow the grammar of IRC
    // lines: optional IRCv3 tags (skipped), optional ":source", the command, then the parameters,
    // of which one that starts with a colon is the last and takes the rest of the line.
    IRCMessage parseLine(const QString &line) const;

    // A nick taken from a "nick!user@host" source.
    static QString nickOfSource(const QString &source);
};
