#include "LXIrcStreamHandle.h"

#include "IRCConnectionController.h"
#include "IRCProtocol.h"
#include "IrcLogging.h"

namespace {

constexpr QChar CtcpDelimiter(0x01);

} // namespace

LXIrcStreamHandle::LXIrcStreamHandle(std::unique_ptr<IRCConnectionController> cc) : m_cc(std::move(cc))
{
    m_cc->setDelegate(this);
}

LXIrcStreamHandle::~LXIrcStreamHandle()
{
    // The connection thread calls back into this object until it has ended.
    disconnect();
}

void LXIrcStreamHandle::clientHasReceivedBytes(const QList<IRCMessage> &messages)
{
    for (const IRCMessage &message : messages) {
        qCDebug(lcIrc) << "messageArray" << message.rawString.value_or(QString()) << message.command.value_or(QString())
                       << message.trailing.value_or(QString());
        if (!message.trailing ||
            (message.verb != QLatin1String("PRIVMSG") && message.verb != QLatin1String("NOTICE"))) {
            continue;
        }
        if (const std::optional<QString> text = textOfMessage(message.source.value_or(QString()), *message.trailing)) {
            m_callbacks.reportStatus(*text);
        }
    }
}

std::optional<QString> LXIrcStreamHandle::textOfMessage(const QString &source, const QString &text)
{
    if (!text.startsWith(CtcpDelimiter)) {
        return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    }
    // "\x01COMMAND arguments\x01"; the closing delimiter is sometimes left out.
    QStringView ctcp = QStringView(text).sliced(1);
    if (ctcp.endsWith(CtcpDelimiter)) {
        ctcp.chop(1);
    }
    const qsizetype space = ctcp.indexOf(QLatin1Char(' '));
    const QStringView command = space < 0 ? ctcp : ctcp.first(space);
    if (command.compare(QLatin1String("ACTION"), Qt::CaseInsensitive) != 0) {
        return std::nullopt; // a request to our client or a reply to someone's, not something said
    }
    const QString nick = IRCProtocol::nickOfSource(source);
    QString action = QStringLiteral("*");
    if (!nick.isEmpty()) {
        action += QLatin1Char(' ') + nick;
    }
    if (space >= 0 && space + 1 < ctcp.size()) {
        action += QLatin1Char(' ') + ctcp.sliced(space + 1);
    }
    return action;
}

void LXIrcStreamHandle::clientDidConnect()
{
    m_callbacks.reportConnected();
}

void LXIrcStreamHandle::clientDidDisconnect()
{
    m_callbacks.reportDisconnected();
}

void LXIrcStreamHandle::clientDidFail(const IRCFailure &failure)
{
    ErrorCode code = ConnectionFailed;
    switch (failure.kind) {
    case IRCFailure::Kind::Connection:
        code = ConnectionFailed;
        break;
    case IRCFailure::Kind::AuthenticationRejected:
        code = AuthenticationRejected;
        break;
    case IRCFailure::Kind::NickRefused:
        code = NickRefused;
        // Why no connection comes of it, for the user; the error only says that it failed.
        m_callbacks.reportStatus(failure.description);
        break;
    }
    m_callbacks.reportError(
        Error(QString::fromLatin1(errorDomain), code, {{QStringLiteral("description"), failure.description}}));
}

bool LXIrcStreamHandle::isAuthenticationFailure(const Error &error)
{
    return error.domain() == QLatin1String(errorDomain) && error.code() == AuthenticationRejected;
}

void LXIrcStreamHandle::disconnect()
{
    m_cc->endConnection();
}
