#pragma once

#include <QString>

#include <optional>

// One line received from an IRC server, cut into its parts by IRCProtocol::parse. A plain value;
// every part may be absent.
struct IRCMessage
{
    std::optional<QString> prefix;
    std::optional<QString> command;
    std::optional<QString> params; // the first parameter only
    std::optional<QString> trailing;
    std::optional<QString> rawString; // the whole line

    bool operator==(const IRCMessage &) const = default;
};
