#include "LXMisskeyStreamHandle.h"

#include "LXMisskeyAccount.h"
#include "LXMisskeyClient.h"
#include "LXMisskeyStatus.h"
#include "MisskeyLogging.h"

#include <QJsonDocument>
#include <QUuid>

namespace {

// What a stream has of Misskey: its errors' domain, its log, one channel subscription per
// stream source once open, and its frames: channel events, some of which carry a note. The
// sources are read at the handshake, so a change made since the stream was created takes effect.
WebSocketStream::Service misskeyService(const std::shared_ptr<LXMisskeyAccount> &account)
{
    return {.errorDomain = QString::fromLatin1(LXMisskeyStreamHandle::streamErrorDomain),
            .logCategory = &lcMisskey,
            .tokenStepDeadline = false,
            .subscriptionMessages =
                [account] {
                    // The subscription ids are not kept: channels are never unsubscribed one by one.
                    QStringList messages;
                    const QList<LXMisskeyStreamSource> sources =
                        account ? account->streamSources() : QList<LXMisskeyStreamSource>();
                    for (const LXMisskeyStreamSource &source : sources) {
                        messages << LXMisskeyStreamHandle::connectMessage(
                            source.channelForAPI(), QUuid::createUuid().toString(QUuid::WithoutBraces),
                            source.connectParams());
                    }
                    return messages;
                },
            .parseFrame = [](const QString &message) -> WebSocketStream::Frame {
                LXMisskeyStreamHandle::Parsed parsed = LXMisskeyStreamHandle::parseMessage(message);
                WebSocketStream::Frame frame;
                frame.status = std::move(parsed.note);
                frame.error = std::move(parsed.error);
                return frame;
            }};
}

} // namespace

LXMisskeyStreamHandle::LXMisskeyStreamHandle(std::shared_ptr<LXMisskeyAccount> account, CallbackQueue &queue,
                                             Clock &clock)
    : WebSocketStream(misskeyService(account), queue, clock), m_account(std::move(account))
{}

void LXMisskeyStreamHandle::setOnStatus(StatusCallback callback)
{
    if (!callback) {
        WebSocketStream::setOnStatus(nullptr);
        return;
    }
    // Built only when someone listens; the adapter renders it.
    WebSocketStream::setOnStatus([account = m_account, callback = std::move(callback)](const QJsonObject &note) {
        callback(std::make_shared<LXMisskeyStatus>(note, account));
    });
}

bool LXMisskeyStreamHandle::isAuthenticationFailure(const Error &error)
{
    return error.domain() == QLatin1String(streamErrorDomain) && error.code() == AuthenticationRejected;
}

LXMisskeyStreamHandle::State LXMisskeyStreamHandle::state() const
{
    switch (WebSocketStream::state()) {
    case WebSocketStream::State::WaitingForToken:
        return State::Idle;
    case WebSocketStream::State::Connecting:
        return State::Connecting;
    case WebSocketStream::State::Open:
        return State::Open;
    case WebSocketStream::State::Ended:
        break;
    }
    return State::Ended;
}

std::shared_ptr<LXMisskeyAccount> LXMisskeyStreamHandle::account() const
{
    return m_account;
}

QUrl LXMisskeyStreamHandle::streamingURL(const QString &hostName, const QString &accessToken)
{
    // Encoded so that only unreserved characters stay literal ("+", "&" and "=" in a token too).
    return webSocketURL(hostName, QStringLiteral("/streaming"),
                        QStringLiteral("i=") + QString::fromLatin1(QUrl::toPercentEncoding(accessToken)));
}

QString LXMisskeyStreamHandle::connectMessage(const QString &channel, const QString &id, const QJsonObject &params)
{
    const QJsonObject message{
        {QStringLiteral("type"), QStringLiteral("connect")},
        {QStringLiteral("body"), QJsonObject{{QStringLiteral("channel"), channel},
                                             {QStringLiteral("id"), id},
                                             {QStringLiteral("params"), params}}},
    };
    return QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

LXMisskeyStreamHandle::Parsed LXMisskeyStreamHandle::parseMessage(const QString &message)
{
    const WebSocketStream::Frame frame =
        parseObjectFrame(message, QString::fromLatin1(LXMisskeyClient::errorDomain), &noteOfEvent);
    return {.note = frame.status, .error = frame.error};
}

std::optional<QJsonObject> LXMisskeyStreamHandle::noteOfEvent(const QJsonObject &event)
{
    if (event.value(QLatin1String("type")).toString() != QLatin1String("channel")) {
        return std::nullopt;
    }
    const QJsonValue body = event.value(QLatin1String("body"));
    if (!body.isObject()) {
        return std::nullopt;
    }
    const QString type = body.toObject().value(QLatin1String("type")).toString();
    if (type != QLatin1String("note") && type != QLatin1String("reply") && type != QLatin1String("mention") &&
        type != QLatin1String("renote")) {
        return std::nullopt;
    }
    // An event without a note object has nothing to show.
    const QJsonValue note = body.toObject().value(QLatin1String("body"));
    if (!note.isObject()) {
        return std::nullopt;
    }
    return note.toObject();
}
