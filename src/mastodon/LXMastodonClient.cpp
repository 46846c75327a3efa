#include "LXMastodonClient.h"

#include "BuildInfo.h"
#include "Clock.h"
#include "Dispatch.h"
#include "Keychain.h"
#include "LXMastodonAccount.h"
#include "LXMastodonApp.h"
#include "MastodonLogging.h"
#include "NetworkLimits.h"
#include "NetworkQueue.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace {

const QString kScope = QStringLiteral("read write");

// Error descriptions reach the user below an alert's headline.
QString tr(const char *text)
{
    return QCoreApplication::translate("LXMastodonClient", text);
}

} // namespace

LXMastodonClient::LXMastodonClient(Keychain &keychain, UserDefaults &defaults, Clock &clock, QString website)
    : m_keychain(keychain)
    , m_defaults(defaults)
    , m_clock(clock)
    , m_website(std::move(website))
    , m_transferTimeout(NetworkLimits::TransferTimeout)
    , m_network(QStringLiteral("LXMastodonClient"))
{}

LXMastodonClient::LXMastodonClient(Keychain &keychain, UserDefaults &defaults)
    : LXMastodonClient(keychain, defaults, Clock::system(), QString::fromLatin1(QUILLFEN_WEB_PAGE_URL))
{}

LXMastodonClient::~LXMastodonClient() = default;

LXMastodonClient &LXMastodonClient::shared()
{
    // Never destroyed: streams may still hold it while the process exits.
    static auto *client = new LXMastodonClient(Keychain::system(), UserDefaults::standard());
    return *client;
}

LXMastodonAccount::Stores LXMastodonClient::stores() const
{
    return {.keychain = &m_keychain, .defaults = &m_defaults, .clock = &m_clock};
}

QUrl LXMastodonClient::urlWithHostName(const QString &hostName, const QString &path)
{
    return NetworkQueue::urlWithHostName(hostName, path);
}

QByteArray LXMastodonClient::httpBodyWithParams(const QMap<QString, QString> &params)
{
    QByteArrayList pairs;
    pairs.reserve(params.size());
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        // toPercentEncoding keeps exactly the unreserved set (letters, digits, "-._~") literal.
        pairs.append(it.key().toUtf8() + '=' + QUrl::toPercentEncoding(it.value()));
    }
    return pairs.join('&');
}

QNetworkRequest LXMastodonClient::requestWithURL(const QUrl &url, const QString &accessToken)
{
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
    return request;
}

QMap<QString, QString> LXMastodonClient::tokenParams(const LXMastodonApp &app) const
{
    return {
        {QStringLiteral("client_id"), app.clientId()},
        {QStringLiteral("client_secret"), app.clientSecret()},
        {QStringLiteral("redirect_uri"), QString::fromLatin1(LXMastodonApp::redirectUri)},
        {QStringLiteral("scope"), kScope},
    };
}

void LXMastodonClient::send(const QNetworkRequest &request, const QByteArray &method, const QByteArray &body,
                            Expect expect, bool logResponseError, JsonCompletion completion)
{
    QNetworkRequest prepared = request;
    // Registration, token and account requests all carry a secret of the account or the app.
    NetworkLimits::keepToOrigin(prepared, m_transferTimeout);
    if (!body.isEmpty() || method == "POST") {
        prepared.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    }
    m_network.sendForJson(
        prepared, method, body, NetworkLimits::RestReplyBytes, lcMastodon(),
        [expect, logResponseError, completion = std::move(completion)](const std::optional<QJsonDocument> &reply,
                                                                       const std::optional<Error> &failure) {
            if (!reply) {
                completion(std::nullopt, failure);
                return;
            }
            const QJsonDocument &document = *reply;
            if (document.isObject() && document.object().contains(QLatin1String("error"))) {
                if (logResponseError) {
                    // Only the server's error text: the rest of a reply body stays out of the log.
                    qCWarning(lcMastodon).noquote()
                        << "responseError:" << document.object().value(QLatin1String("error")).toVariant().toString();
                }
                completion(std::nullopt, Error(QString::fromLatin1(errorDomain), 0,
                                               {{QStringLiteral("response"), document.object().toVariantMap()}}));
                return;
            }
            const bool expected = expect == Expect::Object ? document.isObject() : document.isArray();
            if (!expected) {
                // Reported as an error, not as an empty success: callers would otherwise go on
                // with nothing in hand and nothing to tell the user.
                completion(std::nullopt,
                           Error(QString::fromLatin1(errorDomain), 0,
                                 {{QStringLiteral("response"), document.toVariant()},
                                  {QStringLiteral("description"), tr("The server's reply has an unexpected form.")}}));
                return;
            }
            completion(document, std::nullopt);
        });
}

void LXMastodonClient::registerAppFor(const QString &hostName, AppCompletion completion)
{
    if (auto app = LXMastodonApp::appWithHostname(hostName, m_keychain)) {
        completion(std::move(app), std::nullopt);
        return;
    }
    const QMap<QString, QString> params{
        {QStringLiteral("client_name"), QStringLiteral("Quillfen")},
        {QStringLiteral("redirect_uris"), QString::fromLatin1(LXMastodonApp::redirectUri)},
        {QStringLiteral("scopes"), kScope},
        {QStringLiteral("website"), m_website},
    };
    send(QNetworkRequest(urlWithHostName(hostName, QStringLiteral("/api/v1/apps"))), "POST", httpBodyWithParams(params),
         Expect::Object, true,
         [this, hostName, completion](const std::optional<QJsonDocument> &document, const std::optional<Error> &error) {
             if (!document) {
                 completion(nullptr, error);
                 return;
             }
             const QJsonObject object = document->object();
             const QString clientId = object.value(QLatin1String("client_id")).toString();
             const QString clientSecret = object.value(QLatin1String("client_secret")).toString();
             // A registration without both would be stored, replace a working one and fail every
             // sign-in after it.
             if (clientId.isEmpty() || clientSecret.isEmpty()) {
                 completion(nullptr, Error(QString::fromLatin1(errorDomain), 0,
                                           {{QStringLiteral("description"),
                                             tr("The server's registration reply has no client id and secret.")}}));
                 return;
             }
             auto app = std::make_shared<LXMastodonApp>(hostName, clientId, clientSecret);
             app->save(m_keychain);
             completion(std::move(app), std::nullopt);
         });
}

void LXMastodonClient::getAccessTokenWithApp(const std::shared_ptr<LXMastodonApp> &app, const QString &code,
                                             OAuthCompletion completion)
{
    QMap<QString, QString> params = tokenParams(*app);
    params.insert(QStringLiteral("grant_type"), QStringLiteral("authorization_code"));
    params.insert(QStringLiteral("code"), code);
    postTokenRequest(*app, params, std::move(completion));
}

void LXMastodonClient::refreshAccessTokenWithApp(const std::shared_ptr<LXMastodonApp> &app,
                                                 const std::optional<QString> &refreshToken, OAuthCompletion completion)
{
    QMap<QString, QString> params = tokenParams(*app);
    params.insert(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
    params.insert(QStringLiteral("refresh_token"), refreshToken.value_or(QString()));
    postTokenRequest(*app, params, std::move(completion));
}

void LXMastodonClient::postTokenRequest(const LXMastodonApp &app, const QMap<QString, QString> &params,
                                        OAuthCompletion completion)
{
    send(QNetworkRequest(urlWithHostName(app.hostName(), QStringLiteral("/oauth/token"))), "POST",
         httpBodyWithParams(params), Expect::Object, false,
         [completion = std::move(completion)](const std::optional<QJsonDocument> &document,
                                              const std::optional<Error> &error) {
             if (!document) {
                 completion(std::nullopt, error);
                 return;
             }
             const QJsonObject object = document->object();
             // A reply without an access token would overwrite the stored token with nothing.
             if (!object.value(QLatin1String("access_token")).isString()) {
                 completion(std::nullopt,
                            Error(QString::fromLatin1(errorDomain), 0,
                                  {{QStringLiteral("response"), object.toVariantMap()},
                                   {QStringLiteral("description"), tr("The server gave no access token.")}}));
                 return;
             }
             completion(LXMastodonOAuthResult(object), std::nullopt);
         });
}

void LXMastodonClient::verifyAccountWithApp(const std::shared_ptr<LXMastodonApp> &app,
                                            const LXMastodonOAuthResult &oauthResult, AccountCompletion completion)
{
    const QNetworkRequest request =
        requestWithURL(urlWithHostName(app->hostName(), QStringLiteral("/api/v1/accounts/verify_credentials")),
                       oauthResult.accessToken());
    send(request, "GET", {}, Expect::Object, false,
         [this, app, oauthResult, completion](const std::optional<QJsonDocument> &document,
                                              const std::optional<Error> &error) {
             if (!document) {
                 completion(nullptr, error);
                 return;
             }
             const QJsonObject object = document->object();
             const QString accountId = object.value(QLatin1String("id")).toVariant().toString();
             if (auto existing = LXMastodonAccount::accountWithApp(app, accountId, stores())) {
                 existing->renew(oauthResult);
                 completion(existing, std::nullopt);
                 return;
             }
             const QString url = object.value(QLatin1String("url")).toString();
             const QString displayName =
                 QStringLiteral("@%1@%2").arg(object.value(QLatin1String("acct")).toString(), QUrl(url).host());
             auto account =
                 std::make_shared<LXMastodonAccount>(app, accountId, url, displayName, oauthResult, stores());
             getInstanceInfoWithApp(app, [account, completion](const std::optional<LXMastodonInstanceInfo> &info,
                                                               const std::optional<Error> &) {
                 // A failed lookup leaves the software at Mastodon; the sign-in still succeeds.
                 if (info) {
                     account->setSoftware(info->software());
                 }
                 account->save();
                 completion(account, std::nullopt);
             });
         });
}

void LXMastodonClient::getInstanceInfoWithApp(const std::shared_ptr<LXMastodonApp> &app,
                                              InstanceInfoCompletion completion)
{
    send(QNetworkRequest(urlWithHostName(app->hostName(), QStringLiteral("/api/v1/instance"))), "GET", {},
         Expect::Object, true,
         [completion = std::move(completion)](const std::optional<QJsonDocument> &document,
                                              const std::optional<Error> &error) {
             if (!document) {
                 completion(std::nullopt, error);
                 return;
             }
             completion(LXMastodonInstanceInfo(document->object()), std::nullopt);
         });
}

void LXMastodonClient::instanceInfoWithAccount(const std::shared_ptr<LXMastodonAccount> &account,
                                               InstanceInfoCompletion completion)
{
    if (const std::optional<LXMastodonInstanceInfo> kept = account->instanceInfo()) {
        completion(kept, std::nullopt);
        return;
    }
    const std::shared_ptr<LXMastodonApp> app = account->app();
    // Not logged when refused: servers before Mastodon 4 answer this one with an error every time.
    send(QNetworkRequest(urlWithHostName(app->hostName(), QStringLiteral("/api/v2/instance"))), "GET", {},
         Expect::Object, false,
         [this, account, app, completion](const std::optional<QJsonDocument> &document, const std::optional<Error> &) {
             std::optional<LXMastodonInstanceInfo> second;
             if (document) {
                 second = LXMastodonInstanceInfo(document->object());
                 if (!second->streamingURL().isEmpty()) {
                     account->setInstanceInfo(*second);
                     completion(second, std::nullopt);
                     return;
                 }
             }
             getInstanceInfoWithApp(app,
                                    [account, second, completion](const std::optional<LXMastodonInstanceInfo> &first,
                                                                  const std::optional<Error> &error) {
                                        const std::optional<LXMastodonInstanceInfo> answer = first ? first : second;
                                        if (answer) {
                                            account->setInstanceInfo(*answer);
                                        }
                                        completion(answer, answer ? std::nullopt : error);
                                    });
         });
}

void LXMastodonClient::getListsWithAccount(const std::shared_ptr<LXMastodonAccount> &account,
                                           ListsCompletion completion)
{
    baseRequestWithURL(
        urlWithHostName(account->app()->hostName(), QStringLiteral("/api/v1/lists")), account,
        [this, completion](const std::optional<QNetworkRequest> &request, const std::optional<Error> &error) {
            if (!request) {
                completion(std::nullopt, error);
                return;
            }
            send(*request, "GET", {}, Expect::Array, false,
                 [completion](const std::optional<QJsonDocument> &document, const std::optional<Error> &error) {
                     if (!document) {
                         completion(std::nullopt, error);
                         return;
                     }
                     QList<LXMastodonList> lists;
                     const QJsonArray array = document->array();
                     for (const QJsonValue &value : array) {
                         lists.append(LXMastodonList(value.toObject()));
                     }
                     completion(lists, std::nullopt);
                 });
        });
}

void LXMastodonClient::accessTokenWithAccount(const std::shared_ptr<LXMastodonAccount> &account,
                                              TokenCompletion completion)
{
    if (account->expires().isValid() && account->expires() > m_clock.currentDateTime()) {
        completion(account->accessToken(), std::nullopt);
        return;
    }
    refreshAccessTokenWithApp(
        account->app(), account->refreshToken(),
        [account, completion](const std::optional<LXMastodonOAuthResult> &result, const std::optional<Error> &error) {
            if (!result) {
                // The stored tokens stay as they were.
                completion(std::nullopt, error);
                return;
            }
            account->renew(*result);
            completion(result->accessToken(), std::nullopt);
        });
}

void LXMastodonClient::baseRequestWithURL(const QUrl &url, const std::shared_ptr<LXMastodonAccount> &account,
                                          RequestCompletion completion)
{
    accessTokenWithAccount(account, [url, completion = std::move(completion)](const std::optional<QString> &token,
                                                                              const std::optional<Error> &error) {
        if (!token) {
            completion(std::nullopt, error);
            return;
        }
        completion(requestWithURL(url, *token), std::nullopt);
    });
}
