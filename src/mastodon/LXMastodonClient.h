// Streaming half implemented in LXMastodonClientStreaming.cpp.
#pragma once

#include "Error.h"
#include "LXMastodonAccount.h"
#include "LXMastodonInstanceInfo.h"
#include "LXMastodonList.h"
#include "LXMastodonOAuthResult.h"
#include "NetworkQueue.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class CallbackQueue;
class Clock;
class Keychain;
class LXMastodonApp;
class LXMastodonEmoji;
class LXMastodonStatus;
class LXMastodonStreamHandle;
class QNetworkAccessManager;
class QNetworkReply;
class RichText;
class UserDefaults;

// The one client of Mastodon-family servers: app registration, OAuth token exchange and refresh,
// account verification, the status actions and list reads (this file's .cpp), and one WebSocket
// stream per account. It owns a serial callback queue (a worker thread) on which its network
// access manager and sockets live; every completion runs there unless documented otherwise.
// The process uses `shared()`; tests build their own with their own stores.
class LXMastodonClient
{
public:
    static constexpr const char *errorDomain = "NSCocoaErrorDomain";

    using AppCompletion = std::function<void(std::shared_ptr<LXMastodonApp>, std::optional<Error>)>;
    using OAuthCompletion = std::function<void(std::optional<LXMastodonOAuthResult>, std::optional<Error>)>;
    using AccountCompletion = std::function<void(std::shared_ptr<LXMastodonAccount>, std::optional<Error>)>;
    using InstanceInfoCompletion = std::function<void(std::optional<LXMastodonInstanceInfo>, std::optional<Error>)>;
    using StatusCompletion = std::function<void(std::shared_ptr<LXMastodonStatus>, std::optional<Error>)>;
    using ActionCompletion = std::function<void(std::optional<Error>)>;
    using ListsCompletion = std::function<void(std::optional<QList<LXMastodonList>>, std::optional<Error>)>;
    using TokenCompletion = std::function<void(std::optional<QString>, std::optional<Error>)>;
    using RequestCompletion = std::function<void(std::optional<QNetworkRequest>, std::optional<Error>)>;

    // `website` is sent at registration; `clock` gives "now" for token expiry.
    LXMastodonClient(Keychain &keychain, UserDefaults &defaults, Clock &clock, QString website);
    LXMastodonClient(Keychain &keychain, UserDefaults &defaults);
    ~LXMastodonClient();
    LXMastodonClient(const LXMastodonClient &) = delete;
    LXMastodonClient &operator=(const LXMastodonClient &) = delete;

    // The process's client over the system keyring, preferences and clock, made on first use.
    static LXMastodonClient &shared();

    CallbackQueue &callbackQueue() const { return m_network.queue(); }
    // Lives on the callback queue's thread; use it only there.
    QNetworkAccessManager *urlSession() const { return m_network.network(); }
    Keychain &keychain() const { return m_keychain; }
    UserDefaults &defaults() const { return m_defaults; }
    Clock &clock() const { return m_clock; }
    // The stores the accounts this client makes are kept in.
    LXMastodonAccount::Stores stores() const;
    // How long a REST request may go without a byte moving before it fails. Set it before the
    // first request (tests shorten it).
    void setTransferTimeout(std::chrono::milliseconds timeout) { m_transferTimeout = timeout; }

    // --- REST ---

    // Reuses the stored registration for `hostName` (completing at once, on the caller's thread)
    // or registers the program there and stores the result.
    void registerAppFor(const QString &hostName, AppCompletion completion);
    void getAccessTokenWithApp(const std::shared_ptr<LXMastodonApp> &app, const QString &code,
                               OAuthCompletion completion);
    void refreshAccessTokenWithApp(const std::shared_ptr<LXMastodonApp> &app,
                                   const std::optional<QString> &refreshToken, OAuthCompletion completion);
    // Verifies the new tokens and returns the saved account (renewed when it existed already).
    void verifyAccountWithApp(const std::shared_ptr<LXMastodonApp> &app, const LXMastodonOAuthResult &oauthResult,
                              AccountCompletion completion);
    void getInstanceInfoWithApp(const std::shared_ptr<LXMastodonApp> &app, InstanceInfoCompletion completion);
    // The account's instance information, for its stream: the copy the account keeps (at once, on
    // the caller's thread), or asked of the server ("/api/v2/instance", then "/api/v1/instance",
    // which servers before Mastodon 4 alone have, when the first announces no streaming address)
    // and kept with the account. When neither answers, nothing is kept and the next stream asks again.
    void instanceInfoWithAccount(const std::shared_ptr<LXMastodonAccount> &account, InstanceInfoCompletion completion);
    void replyToStatusWithText(const std::shared_ptr<LXMastodonStatus> &status, const QString &text,
                               StatusCompletion completion);
    void bookmarkStatus(const std::shared_ptr<LXMastodonStatus> &status, ActionCompletion completion);
    void favouriteStatus(const std::shared_ptr<LXMastodonStatus> &status, ActionCompletion completion);
    void reblogStatus(const std::shared_ptr<LXMastodonStatus> &status, ActionCompletion completion);
    void getListsWithAccount(const std::shared_ptr<LXMastodonAccount> &account, ListsCompletion completion);

    // A form body: "name=value" pairs joined by "&", values percent-encoded so that only letters,
    // digits and "-._~" stay literal.
    static QByteArray httpBodyWithParams(const QMap<QString, QString> &params);

    // A valid access token for the account: at once on the caller's thread while the stored one
    // has not expired, otherwise after a refresh (which renews and saves the account) on the queue.
    void accessTokenWithAccount(const std::shared_ptr<LXMastodonAccount> &account, TokenCompletion completion);
    // A request for `url` carrying the account's token; the caller sets method and body.
    void baseRequestWithURL(const QUrl &url, const std::shared_ptr<LXMastodonAccount> &account,
                            RequestCompletion completion);
    static QNetworkRequest requestWithURL(const QUrl &url, const QString &accessToken);

    // `path` resolved against a server's base URL, replacing any path it carried.
    static QUrl urlWithHostName(const QString &hostName, const QString &path);

    // --- Streaming (LXMastodonClientStreaming.cpp) ---

    // A new handle at once; the connection opens once the access token is known.
    std::shared_ptr<LXMastodonStreamHandle>
    streamingStatusesWithAccount(const std::shared_ptr<LXMastodonAccount> &account);
    // The status object a stream event carries, if any.
    static std::optional<QJsonObject> findStatusDictionaryFromStreamEvent(const QJsonObject &event);
    // The stream name of a source; nothing above 8.
    static std::optional<QString> queryParameterForStreamSource(unsigned source);

private:
    // The reply-reading rules shared by every request: transport error, JSON parse, "error" object.
    enum class Expect
    {
        Object,
        Array,
    };
    using JsonCompletion = std::function<void(std::optional<QJsonDocument>, std::optional<Error>)>;
    void send(const QNetworkRequest &request, const QByteArray &method, const QByteArray &body, Expect expect,
              bool logResponseError, JsonCompletion completion);
    void postStatusAction(const std::shared_ptr<LXMastodonStatus> &status, const QString &action,
                          std::function<void(LXMastodonStatus &)> mark, ActionCompletion completion);
    QMap<QString, QString> tokenParams(const LXMastodonApp &app) const;
    void postTokenRequest(const LXMastodonApp &app, const QMap<QString, QString> &params, OAuthCompletion completion);

    Keychain &m_keychain;
    UserDefaults &m_defaults;
    Clock &m_clock;
    QString m_website;
    std::chrono::milliseconds m_transferTimeout;
    NetworkQueue m_network; // the callback queue and the access manager that lives on it

    // State of the streaming half (the connection-to-handle map, …), defined and created once, on
    // first use, in LXMastodonClientStreaming.cpp; a shared_ptr so this file needs no complete type.
    struct StreamingState;
    std::once_flag m_streamingOnce;
    std::shared_ptr<StreamingState> m_streaming;
};
