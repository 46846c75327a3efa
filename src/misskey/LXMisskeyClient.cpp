#include "LXMisskeyClient.h"

#include "BuildInfo.h"
#include "Clock.h"
#include "Dispatch.h"
#include "Keychain.h"
#include "LXMisskeyStreamHandle.h"
#include "LXMisskeyUser.h"
#include "MisskeyLogging.h"
#include "NetworkLimits.h"
#include "NetworkQueue.h"
#include "UserDefaults.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUuid>

namespace {

// The emoji list of a large server runs to several megabytes, far beyond any other reply.
constexpr qint64 EmojiListBytes = 16LL * 1024 * 1024;

QString tr(const char *text)
{
    return QCoreApplication::translate("LXMisskeyClient", text);
}

Error unexpectedForm(const QJsonDocument &document)
{
    return Error(QString::fromLatin1(LXMisskeyClient::errorDomain), 0,
                 {{QStringLiteral("response"), document.toVariant()},
                  {QStringLiteral("description"),
                   QCoreApplication::translate("LXMisskeyClient", "The server's reply has an unexpected form.")}});
}

} // namespace

LXMisskeyClient::LXMisskeyClient(Keychain &keychain, UserDefaults &defaults, Clock &clock, QString iconURL)
    : m_keychain(keychain)
    , m_defaults(defaults)
    , m_clock(clock)
    , m_iconURL(std::move(iconURL))
    , m_transferTimeout(NetworkLimits::TransferTimeout)
    , m_network(QStringLiteral("LXMisskeyClient"))
{}

LXMisskeyClient::LXMisskeyClient(Keychain &keychain, UserDefaults &defaults)
    : LXMisskeyClient(keychain, defaults, Clock::system(), QString::fromLatin1(QUILLFEN_ICON_URL))
{}

LXMisskeyClient::~LXMisskeyClient() = default;

LXMisskeyClient &LXMisskeyClient::shared()
{
    // Never destroyed: streams may still hold it while the process exits.
    static auto *client = new LXMisskeyClient(Keychain::system(), UserDefaults::standard());
    return *client;
}

LXMisskeyAccount::Stores LXMisskeyClient::stores() const
{
    return {.keychain = &m_keychain, .defaults = &m_defaults};
}

QUrl LXMisskeyClient::urlWithHostName(const QString &hostName, const QString &path)
{
    return NetworkQueue::urlWithHostName(hostName, path);
}

QUrl LXMisskeyClient::authURLWithHost(const QUrl &host) const
{
    QUrl url = host;
    url.setPath(QStringLiteral("/miauth/") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    // Every value encoded as a query value, so only unreserved characters stay literal; the
    // permission list is one item, commas and all.
    const auto item = [](const char *name, const QString &value) -> QString {
        return QString::fromLatin1(name) + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value));
    };
    const QStringList query{
        item("name", QStringLiteral("Quillfen")),
        item("icon", m_iconURL),
        item("callback", QString::fromLatin1(callbackURL)),
        item("permission", QString::fromLatin1(permission)),
    };
    url.setQuery(query.join(QLatin1Char('&')), QUrl::StrictMode);
    url.setFragment(QString());
    return url;
}

void LXMisskeyClient::send(const QUrl &url, const QByteArray &method, const QByteArray &body, qint64 sizeCap,
                           JsonCompletion completion)
{
    QNetworkRequest request(url);
    // The reads carry the account's token in their body ("i").
    NetworkLimits::keepToOrigin(request, m_transferTimeout);
    if (!body.isEmpty()) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    }
    m_network.sendForJson(request, method, body, sizeCap, lcMisskey(), std::move(completion));
}

void LXMisskeyClient::newAccountWithHost(const QUrl &host, const QString &sessionId, AccountCompletion completion)
{
    // The server's base URL as the account keeps it: scheme, host and port.
    const QString hostName =
        host.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
    const QUrl url = urlWithHostName(
        hostName, QStringLiteral("/api/miauth/%1/check").arg(QString::fromUtf8(QUrl::toPercentEncoding(sessionId))));
    send(url, "POST", {}, NetworkLimits::RestReplyBytes,
         [this, hostName, completion = std::move(completion)](const std::optional<QJsonDocument> &document,
                                                              const std::optional<Error> &error) {
             if (!document) {
                 completion(nullptr, error);
                 return;
             }
             if (!document->isObject()) {
                 qCWarning(lcMisskey) << "Decode error: the check reply is not an object";
                 completion(nullptr, unexpectedForm(*document));
                 return;
             }
             const QJsonObject object = document->object();
             if (object.contains(QLatin1String("error"))) {
                 completion(nullptr, Error(QString::fromLatin1(errorDomain), 0,
                                           {{QStringLiteral("response"), object.toVariantMap()}}));
                 return;
             }
             const QJsonValue token = object.value(QLatin1String("token"));
             const QJsonValue userJSON = object.value(QLatin1String("user"));
             const QString userId = userJSON.toObject().value(QLatin1String("id")).toString();
             if (!token.isString() || token.toString().isEmpty() || !userJSON.isObject() || userId.isEmpty()) {
                 // The request was not approved (the server answers "ok": false). The reply itself
                 // stays out of the error: it may carry a token after all.
                 completion(nullptr, Error(QString::fromLatin1(errorDomain), 0,
                                           {{QStringLiteral("ok"), object.value(QLatin1String("ok")).toVariant()},
                                            {QStringLiteral("description"), tr("The server did not grant access.")}}));
                 return;
             }
             auto user = std::make_shared<LXMisskeyUser>(userJSON.toObject(), nullptr);
             auto account =
                 LXMisskeyAccount::newAccount(hostName, token.toString(), user->userID(), user->username(), stores());
             user->setAccount(account);
             account->saveSigningIn();
             completion(account, std::nullopt);
         });
}

void LXMisskeyClient::getSources(const std::shared_ptr<LXMisskeyAccount> &account, const QString &path, int limit,
                                 unsigned type, SourcesCompletion completion)
{
    const QJsonObject body{{QStringLiteral("limit"), limit}, {QStringLiteral("i"), account->accessToken()}};
    send(urlWithHostName(account->hostName(), path), "POST", QJsonDocument(body).toJson(QJsonDocument::Compact),
         NetworkLimits::RestReplyBytes,
         [type, completion = std::move(completion)](const std::optional<QJsonDocument> &document,
                                                    const std::optional<Error> &error) {
             if (!document) {
                 completion(std::nullopt, error);
                 return;
             }
             if (!document->isArray()) {
                 // Reported as an error, not as an empty success: an error object is a refusal.
                 qCWarning(lcMisskey) << "Decode error: the reply is not an array";
                 completion(std::nullopt, unexpectedForm(*document));
                 return;
             }
             QList<LXMisskeyStreamSource> sources;
             const QJsonArray array = document->array();
             for (const QJsonValue &value : array) {
                 const QJsonObject element = value.toObject();
                 const QString id = element.value(QLatin1String("id")).toString();
                 const QString name = element.value(QLatin1String("name")).toString();
                 LXMisskeyStreamSource source(type);
                 switch (type) {
                 case LXMisskeyStreamSource::Antenna:
                     source.setAntennaId(id);
                     source.setAntennaName(name);
                     break;
                 case LXMisskeyStreamSource::UserList:
                     source.setUserListId(id);
                     source.setUserListName(name);
                     break;
                 default:
                     source.setChannelId(id);
                     source.setChannelName(name);
                     break;
                 }
                 sources.append(source);
             }
             completion(sources, std::nullopt);
         });
}

void LXMisskeyClient::getAntennaSourcesWithAccount(const std::shared_ptr<LXMisskeyAccount> &account,
                                                   SourcesCompletion completion)
{
    getSources(account, QStringLiteral("/api/antennas/list"), 999, LXMisskeyStreamSource::Antenna,
               std::move(completion));
}

void LXMisskeyClient::getUserListSourcesWithAccount(const std::shared_ptr<LXMisskeyAccount> &account,
                                                    SourcesCompletion completion)
{
    getSources(account, QStringLiteral("/api/users/lists/list"), 999, LXMisskeyStreamSource::UserList,
               std::move(completion));
}

void LXMisskeyClient::getChannelSourcesWithAccount(const std::shared_ptr<LXMisskeyAccount> &account,
                                                   SourcesCompletion completion)
{
    getSources(account, QStringLiteral("/api/channels/followed"), 100, LXMisskeyStreamSource::Channel,
               std::move(completion));
}

void LXMisskeyClient::getEmojiListWithAccount(const std::shared_ptr<LXMisskeyAccount> &account,
                                              EmojiCompletion completion)
{
    send(urlWithHostName(account->hostName(), QStringLiteral("/api/emojis")), "GET", {}, EmojiListBytes,
         [completion = std::move(completion)](const std::optional<QJsonDocument> &document,
                                              const std::optional<Error> &error) {
             if (!document) {
                 completion(std::nullopt, error);
                 return;
             }
             if (!document->isObject()) {
                 qCWarning(lcMisskey) << "Decode error: the emoji reply is not an object";
                 completion(std::nullopt, unexpectedForm(*document));
                 return;
             }
             LXMisskeyAccount::EmojiDict emojis;
             const QJsonArray array = document->object().value(QLatin1String("emojis")).toArray();
             for (const QJsonValue &value : array) {
                 const LXMisskeyEmoji emoji(value.toObject());
                 emojis.insert(emoji.name(), emoji);
             }
             completion(emojis, std::nullopt);
         });
}

std::shared_ptr<LXMisskeyStreamHandle>
LXMisskeyClient::streamStatusWithAccount(const std::shared_ptr<LXMisskeyAccount> &account)
{
    auto handle = std::make_shared<LXMisskeyStreamHandle>(account, callbackQueue(), clock());
    // The connection starts on the caller's next event-loop turn, after the caller has set the
    // handle's callbacks: a connection refused at once on this machine would otherwise report
    // before anyone listens, and never be restarted.
    std::weak_ptr<LXMisskeyStreamHandle> weak = handle;
    auto start = [this, weak, account] {
        // The handle is owned on this thread, so locking it here never makes us its last owner elsewhere.
        const std::shared_ptr<LXMisskeyStreamHandle> handle = weak.lock();
        // A handle stopped before its turn came opens nothing and loads nothing.
        if (!handle || !account || handle->state() != LXMisskeyStreamHandle::State::Idle) {
            return;
        }
        handle->open(LXMisskeyStreamHandle::streamingURL(account->hostName(), account->accessToken()));
        // A failed load keeps whatever an earlier stream loaded; codes then fall back to the
        // server's emoji paths.
        getEmojiListWithAccount(
            account, [account](const std::optional<LXMisskeyAccount::EmojiDict> &emojis, const std::optional<Error> &) {
                if (emojis) {
                    account->setEmojiDict(*emojis);
                }
            });
    };
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance()) {
        QMetaObject::invokeMethod(dispatcher, std::move(start), Qt::QueuedConnection);
    } else {
        start();
    }
    return handle;
}
