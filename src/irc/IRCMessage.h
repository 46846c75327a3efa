#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// One line received from an IRC server, cut into its parts by IRCProtocol::parse. A plain value;
// every part may be absent.
//
// It is read two ways. The first five fields keep the listening layout: the first word of the line
// is the prefix even when the line has none ("PING :x" gives prefix "PING", command ":x"), and
// `trailing` is the line's last parameter, the message text, with or without its colon. The
// other three read the line as servers mean it: `source` only when the line has one, then the
// command or numeric and every parameter; the connection's protocol handling uses those.
struct IRCMessage
{
    std::optional<QString> prefix;
    std::optional<QString> command;
    std::optional<QString> params; // the first parameter only
    std::optional<QString> trailing;
    std::optional<QString> rawString; // the whole line

    std::optional<QString> source; // "nick!user@host" or a server name, without its colon
    QString verb;                  // the command or the three-digit numeric; empty for an empty line
    QStringList parameters;        // every parameter in order, the colon-led last one included

    bool operator==(const IRCMessage &) const = default;
};
