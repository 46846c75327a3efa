#include "LXMastodonStreamHandle.h"

#include "LXMastodonAccount.h"
#include "LXMastodonApp.h"
#include "LXMastodonClient.h"
#include "LXMastodonStatus.h"
#include "LXMastodonStreamSource.h"
#include "MastodonLogging.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace {

Error authenticationRejected(const QString &description, const QVariantMap &details = {})
{
    QVariantMap userInfo = details;
    userInfo.insert(QStringLiteral("description"), description);
    return Error(QString::fromLatin1(LXMastodonStreamHandle::streamErrorDomain),
                 LXMastodonStreamHandle::AuthenticationRejected, userInfo);
}

// A token step that failed because the server answered the refresh with an OAuth error (invalid
// grant, client, scope, …) will fail the same way every time; anything else (no answer, a page
// that is no JSON) may pass later.
Error tokenError(const Error &error)
{
    if (error.domain() != QLatin1String(LXMastodonClient::errorDomain)) {
        return error;
    }
    const QVariant oauthError =
        error.userInfo().value(QStringLiteral("response")).toMap().value(QStringLiteral("error"));
    static const QStringList refusals{QStringLiteral("invalid_request"),        QStringLiteral("invalid_client"),
                                      QStringLiteral("invalid_grant"),          QStringLiteral("unauthorized_client"),
                                      QStringLiteral("unsupported_grant_type"), QStringLiteral("invalid_scope"),
                                      QStringLiteral("invalid_token"),          QStringLiteral("access_denied")};
    if (oauthError.typeId() == QMetaType::QString && refusals.contains(oauthError.toString())) {
        return authenticationRejected(QStringLiteral("The server refused to refresh the access token."),
                                      {{QStringLiteral("oauthError"), oauthError}});
    }
    return error;
}

// What a stream has of Mastodon: its errors' domain, its log, a token step that can stall (a
// refresh), and its frames: one JSON event each, the status in its payload, which the user's
// filters may hide. It subscribes through its address, so it sends nothing once open.
WebSocketStream::Service mastodonService(unsigned source)
{
    return {.errorDomain = QString::fromLatin1(LXMastodonStreamHandle::streamErrorDomain),
            .logCategory = &lcMastodon,
            .tokenStepDeadline = true,
            .subscriptionMessages = {},
            .parseFrame = [source](const QString &message) {
                WebSocketStream::Frame read;
                WebSocketStream::Frame frame = WebSocketStream::parseObjectFrame(
                    message, QString::fromLatin1(LXMastodonClient::errorDomain), [&](const QJsonObject &event) {
                        read = LXMastodonStreamHandle::frameFromStreamEvent(event, source);
                        return read.status;
                    });
                frame.edited = read.edited;
                frame.deletedStatusID = read.deletedStatusID;
                return frame;
            }};
}

} // namespace

LXMastodonStreamHandle::LXMastodonStreamHandle(std::shared_ptr<LXMastodonAccount> account, CallbackQueue &queue,
                                               Clock &clock)
    : WebSocketStream(mastodonService(account ? account->source() : 0), queue, clock)
    , m_account(std::move(account))
    , m_source(m_account ? m_account->source() : 0)
{}

void LXMastodonStreamHandle::setOnStatus(StatusCallback callback)
{
    if (!callback) {
        WebSocketStream::setOnStatus(nullptr);
        return;
    }
    // Built only when someone listens; the adapter renders it.
    WebSocketStream::setOnStatus([account = m_account, callback = std::move(callback)](const QJsonObject &status) {
        callback(std::make_shared<LXMastodonStatus>(status, account));
    });
}

void LXMastodonStreamHandle::setOnStatusEdited(StatusCallback callback)
{
    if (!callback) {
        WebSocketStream::setOnStatusEdited(nullptr);
        return;
    }
    WebSocketStream::setOnStatusEdited(
        [account = m_account, callback = std::move(callback)](const QJsonObject &status) {
            callback(std::make_shared<LXMastodonStatus>(status, account));
        });
}

void LXMastodonStreamHandle::openWithAccessToken(const QString &accessToken)
{
    const std::variant<QUrl, Error> address = addressWithToken(m_account, m_source, accessToken);
    if (const QUrl *url = std::get_if<QUrl>(&address)) {
        open(*url);
    } else {
        failWithError(std::get<Error>(address));
    }
}

LXMastodonStreamHandle::TokenCompletion LXMastodonStreamHandle::tokenCompletion() const
{
    // Holds the stream and the account only weakly, so a late token never makes this thread the
    // last owner of either.
    return [opener = weakOpener(), weakAccount = std::weak_ptr<LXMastodonAccount>(m_account),
            source = m_source](const std::optional<QString> &token, const std::optional<Error> &error) {
        if (token && !error) {
            opener(addressWithToken(weakAccount.lock(), source, *token));
        } else {
            opener(error ? tokenError(*error) : Error(QString::fromLatin1(streamErrorDomain), NoAccessToken));
        }
    };
}

std::variant<QUrl, Error> LXMastodonStreamHandle::addressWithToken(const std::shared_ptr<LXMastodonAccount> &account,
                                                                   unsigned source, const QString &accessToken)
{
    if (!account || !account->app()) {
        return Error(QString::fromLatin1(streamErrorDomain), NoServer);
    }
    const std::optional<LXMastodonInstanceInfo> info = account->instanceInfo();
    return streamingURL(account->app()->hostName(), source, account->sourceHashtag(), account->sourceListId(),
                        accessToken, info ? info->streamingURL() : QUrl());
}

bool LXMastodonStreamHandle::isAuthenticationFailure(const Error &error)
{
    return error.domain() == QLatin1String(streamErrorDomain) && error.code() == AuthenticationRejected;
}

std::shared_ptr<LXMastodonAccount> LXMastodonStreamHandle::account() const
{
    return m_account;
}

QUrl LXMastodonStreamHandle::streamingBase(const QString &hostName, const QUrl &announcedStreamingURL)
{
    QUrl own(hostName);
    own.setPath(QString());
    if (announcedStreamingURL.isEmpty()) {
        return own;
    }
    static const QStringList secureSchemes{QStringLiteral("wss"), QStringLiteral("https")};
    static const QStringList plainSchemes{QStringLiteral("ws"), QStringLiteral("http")};
    const QString scheme = announcedStreamingURL.scheme().toLower();
    const bool secure = secureSchemes.contains(scheme);
    if (!announcedStreamingURL.isValid() || announcedStreamingURL.host().isEmpty() ||
        !(secure || plainSchemes.contains(scheme))) {
        qCWarning(lcMastodon) << "The server" << hostName << "announces a streaming address that is no web address";
        return own;
    }
    // The token travels in the address's query: a server reached over TLS never sends it elsewhere
    // in plain text.
    if (!secure && !plainSchemes.contains(own.scheme().toLower())) {
        qCWarning(lcMastodon) << "The server" << hostName << "announces a streaming address without TLS; not using it";
        return own;
    }
    QUrl base = announcedStreamingURL.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    QString prefix = base.path();
    while (prefix.endsWith(QLatin1Char('/'))) {
        prefix.chop(1);
    }
    base.setPath(prefix);
    return base;
}

QUrl LXMastodonStreamHandle::streamingURL(const QString &hostName, unsigned source, const QString &hashtag,
                                          const QString &listId, const QString &accessToken,
                                          const QUrl &announcedStreamingURL)
{
    // Values encoded so that only unreserved characters stay literal ("+" and "&" in a hashtag too).
    auto item = [](const char *name, const QString &value) -> QString {
        return QString::fromLatin1(name) + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value));
    };
    QStringList query{item("access_token", accessToken)};
    if (const std::optional<QString> stream = MastodonStreamSources::queryParameterForStreamSource(source)) {
        query << item("stream", *stream);
    } else {
        query << QStringLiteral("stream");
    }
    if (MastodonStreamSources::usesHashtag(source) && !hashtag.isEmpty()) {
        query << item("tag", hashtag);
    }
    if (MastodonStreamSources::usesList(source) && !listId.isEmpty()) {
        query << item("list", listId);
    }
    const QUrl base = streamingBase(hostName, announcedStreamingURL);
    return webSocketURL(base.toString(), base.path() + QStringLiteral("/api/v1/streaming"),
                        query.join(QLatin1Char('&')));
}

std::optional<QJsonObject> LXMastodonStreamHandle::findStatusDictionaryFromStreamEvent(const QJsonObject &event)
{
    const QJsonValue name = event.value(QLatin1String("event"));
    const QJsonValue payloadText = event.value(QLatin1String("payload"));
    if (!name.isString() || !payloadText.isString()) {
        return std::nullopt;
    }
    QJsonParseError parseError{};
    const QJsonDocument payloadDocument = QJsonDocument::fromJson(payloadText.toString().toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !payloadDocument.isObject()) {
        return std::nullopt;
    }
    const QJsonObject payload = payloadDocument.object();
    QJsonValue status;
    if (name.toString() == QLatin1String("update")) {
        status = payload;
    } else if (name.toString() == QLatin1String("notification")) {
        const QString type = payload.value(QLatin1String("type")).toString();
        if (type == QLatin1String("status") || type == QLatin1String("mention")) {
            status = payload.value(QLatin1String("status"));
        }
    } else if (name.toString() == QLatin1String("conversation")) {
        status = payload.value(QLatin1String("last_status"));
    }
    if (!status.isObject()) {
        return std::nullopt;
    }
    return status.toObject();
}

QString LXMastodonStreamHandle::filterContextOfStreamEvent(const QString &event, unsigned source)
{
    if (event == QLatin1String("notification")) {
        return QStringLiteral("notifications");
    }
    if (event == QLatin1String("conversation")) {
        return QStringLiteral("thread");
    }
    switch (static_cast<LXMastodonStreamSource>(source)) {
    case LXMastodonStreamSource::Public:
    case LXMastodonStreamSource::PublicLocal:
    case LXMastodonStreamSource::PublicRemote:
    case LXMastodonStreamSource::Hashtag:
    case LXMastodonStreamSource::HashtagLocal:
        return QStringLiteral("public");
    case LXMastodonStreamSource::UserNotification:
        return QStringLiteral("notifications");
    case LXMastodonStreamSource::Direct:
        return QStringLiteral("thread");
    case LXMastodonStreamSource::User:
    case LXMastodonStreamSource::List:
    default:
        return QStringLiteral("home");
    }
}

std::optional<QJsonObject> LXMastodonStreamHandle::statusToShowFromStreamEvent(const QJsonObject &event,
                                                                               unsigned source)
{
    const std::optional<QJsonObject> status = findStatusDictionaryFromStreamEvent(event);
    if (!status) {
        return std::nullopt;
    }
    const QJsonObject filtered = LXMastodonStatus::withFilterResultsForContext(
        *status, filterContextOfStreamEvent(event.value(QLatin1String("event")).toString(), source));
    if (LXMastodonStatus::filterVerdictOf(filtered).action == LXMastodonStatus::FilterAction::Hide) {
        return std::nullopt;
    }
    return filtered;
}

WebSocketStream::Frame LXMastodonStreamHandle::frameFromStreamEvent(const QJsonObject &event, unsigned source)
{
    const QString name = event.value(QLatin1String("event")).toString();
    WebSocketStream::Frame frame;
    if (name == QLatin1String("delete")) {
        const QString id = event.value(QLatin1String("payload")).toString();
        if (!id.isEmpty()) {
            frame.deletedStatusID = id;
        }
        return frame;
    }
    if (name == QLatin1String("status.update")) {
        // The payload is the whole status as it is now, as an "update" carries it.
        QJsonObject asUpdate = event;
        asUpdate.insert(QLatin1String("event"), QStringLiteral("update"));
        frame.status = statusToShowFromStreamEvent(asUpdate, source);
        frame.edited = true;
        return frame;
    }
    frame.status = statusToShowFromStreamEvent(event, source);
    return frame;
}
