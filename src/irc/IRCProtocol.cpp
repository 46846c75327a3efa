/*
 * Builds the text of outgoing registration and join lines, and cuts received text into records by
 * plain searches for CR LF and single spaces. `parse` finds the bounds of each line and hands the
 * non-empty ones to `parseLine`, which works on views and copies out just the parts it keeps.
 * Nothing is remembered between calls, so a line split over two reads must be joined before it
 * gets here.
 */
#include "IRCProtocol.h"

IRCProtocol &IRCProtocol::sharedInstance()
{
    static IRCProtocol instance;
    return instance;
}

QString IRCProtocol::craftHandshakePacket(const QString &nick, const QString &password, int mode,
                                          const QString &realName) const
{
    QString packet;
    // IRC expects PASS before NICK and USER, so it has to open the packet.
    if (!password.isEmpty()) {
        packet = QStringLiteral("PASS ") + password + QStringLiteral("\r\n");
    }
    packet += QStringLiteral("NICK ") + nick + QStringLiteral("\r\nUSER ") + nick + QLatin1Char(' ') +
              QString::number(mode) + QStringLiteral(" * :") + realName;
    return packet;
}

QString IRCProtocol::craftJoinPacket(const QString &channel) const
{
    return QStringLiteral("JOIN ") + channel;
}

QList<IRCMessage> IRCProtocol::parse(const QString &text) const
{
    QList<IRCMessage> messages;
    const QStringView view(text);
    qsizetype start = 0;
    while (start < view.size()) {
        qsizetype end = view.indexOf(u"\r\n", start);
        if (end < 0) {
            // The last line may lack its line end. Taking the end of the text also pushes `start`
            // past the size below, which ends the loop.
            end = view.size();
        }
        if (end > start) {
            messages.append(parseLine(view.sliced(start, end - start).toString()));
        }
        start = end + 2;
    }
    return messages;
}

IRCMessage IRCProtocol::parseLine(const QString &line) const
{
    IRCMessage message;
    // Only the first three tokens matter, so the line is never split further than that.
    const QStringView view(line);
    // ":a!b@c PRIVMSG #x :hi you" gives prefix "a!b@c", command "PRIVMSG", params "#x" and
    // trailing "hi you". Without a space only `prefix` and `rawString` are set.
    const qsizetype firstSpace = view.indexOf(QLatin1Char(' '));
    QStringView prefix = firstSpace < 0 ? view : view.first(firstSpace);
    if (prefix.startsWith(QLatin1Char(':'))) {
        prefix = prefix.sliced(1);
    }
    message.prefix = prefix.toString();
    if (firstSpace >= 0) {
        const qsizetype secondSpace = view.indexOf(QLatin1Char(' '), firstSpace + 1);
        const qsizetype commandEnd = secondSpace < 0 ? view.size() : secondSpace;
        message.command = view.sliced(firstSpace + 1, commandEnd - firstSpace - 1).toString();
        if (secondSpace >= 0) {
            const qsizetype thirdSpace = view.indexOf(QLatin1Char(' '), secondSpace + 1);
            const qsizetype paramsEnd = thirdSpace < 0 ? view.size() : thirdSpace;
            const QStringView params = view.sliced(secondSpace + 1, paramsEnd - secondSpace - 1);
            message.params = params.toString();
            // The trailing text follows the first "<params> :" anywhere in the line.
            const QString marker = params.toString() + QStringLiteral(" :");
            const qsizetype at = view.indexOf(marker);
            // ":s MODE #x +o bob" has no "#x :", so its trailing part stays unset rather than
            // empty.
            if (at >= 0) {
                message.trailing = view.sliced(at + marker.size()).toString();
            }
        }
    }
    message.rawString = line;
    return message;
}
