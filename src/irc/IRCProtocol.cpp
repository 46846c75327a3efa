#include "IRCProtocol.h"

namespace {

// What a parameter may not hold: a line end or NUL would let it end the line and start another.
QString withoutLineBreaks(const QString &text)
{
    QString clean = text;
    clean.remove(QLatin1Char('\r'));
    clean.remove(QLatin1Char('\n'));
    clean.remove(QChar(u'\0'));
    return clean;
}

// A middle parameter ends at a space as well.
QString middleParameter(const QString &text)
{
    QString clean = withoutLineBreaks(text);
    clean.remove(QLatin1Char(' '));
    return clean;
}

// The line read by the grammar of IRC lines: tags, source, verb, parameters.
void parseGrammar(QStringView line, IRCMessage &message)
{
    qsizetype at = 0;
    const qsizetype size = line.size();
    auto skipSpaces = [&] {
        while (at < size && line.at(at) == QLatin1Char(' ')) {
            ++at;
        }
    };
    auto word = [&] {
        const qsizetype start = at;
        while (at < size && line.at(at) != QLatin1Char(' ')) {
            ++at;
        }
        return line.sliced(start, at - start);
    };
    skipSpaces();
    if (at < size && line.at(at) == QLatin1Char('@')) {
        word(); // IRCv3 message tags: nothing here asks for them
        skipSpaces();
    }
    if (at < size && line.at(at) == QLatin1Char(':')) {
        message.source = word().sliced(1).toString();
        skipSpaces();
    }
    message.verb = word().toString();
    while (true) {
        skipSpaces();
        if (at >= size) {
            break;
        }
        if (line.at(at) == QLatin1Char(':')) {
            message.parameters.append(line.sliced(at + 1).toString());
            break;
        }
        message.parameters.append(word().toString());
    }
}

} // namespace

IRCProtocol &IRCProtocol::sharedInstance()
{
    static IRCProtocol instance;
    return instance;
}

QString IRCProtocol::craftHandshakePacket(const QString &nick, const QString &password, int mode,
                                          const QString &realName) const
{
    QString packet;
    const QString pass = withoutLineBreaks(password);
    if (!pass.isEmpty()) {
        packet = QStringLiteral("PASS :") + pass + QStringLiteral("\r\n");
    }
    const QString name = middleParameter(nick);
    packet += QStringLiteral("NICK ") + name + QStringLiteral("\r\nUSER ") + name + QLatin1Char(' ') +
              QString::number(mode) + QStringLiteral(" * :") + withoutLineBreaks(realName);
    return packet;
}

QString IRCProtocol::craftJoinPacket(const QString &channel) const
{
    // A space may stay: "#channel key" joins a channel that has a key.
    return QStringLiteral("JOIN ") + withoutLineBreaks(channel);
}

QString IRCProtocol::craftNickPacket(const QString &nick) const
{
    return QStringLiteral("NICK ") + middleParameter(nick);
}

QStringList IRCProtocol::craftSaslPlainPackets(const QString &account, const QString &password) const
{
    constexpr qsizetype PieceLength = 400;
    const QByteArray name = account.toUtf8();
    const QByteArray plain = name + '\0' + name + '\0' + password.toUtf8();
    const QByteArray answer = plain.toBase64();
    QStringList packets;
    for (qsizetype at = 0; at < answer.size(); at += PieceLength) {
        packets.append(QStringLiteral("AUTHENTICATE ") + QString::fromLatin1(answer.mid(at, PieceLength)));
    }
    if (answer.size() % PieceLength == 0) {
        packets.append(QStringLiteral("AUTHENTICATE +"));
    }
    return packets;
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
    const QStringView view(line);
    parseGrammar(view, message);

    // The listening layout: only the first three words matter, so the line is never split further.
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
            message.params = view.sliced(secondSpace + 1, paramsEnd - secondSpace - 1).toString();
            // The text is the last parameter, with its colon ("PRIVMSG #c :hello world") or without
            // it ("PRIVMSG #c hello"); a lone parameter without a colon is a target, not a text.
            const qsizetype colon = view.indexOf(QLatin1String(" :"), secondSpace);
            if (!message.parameters.isEmpty() && (colon >= 0 || message.parameters.size() >= 2)) {
                message.trailing = message.parameters.last();
            }
        }
    }
    message.rawString = line;
    return message;
}

QString IRCProtocol::nickOfSource(const QString &source)
{
    const qsizetype bang = source.indexOf(QLatin1Char('!'));
    return bang < 0 ? source : source.first(bang);
}
