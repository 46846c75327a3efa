#pragma once

#include "SlackAPIError.h"
#include "SlackRecords.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

class QNetworkAccessManager;
class QThreadPool;
class QuillfenSlackAccount;
class UserDefaults;

// A value or the error that stopped it.
template<typename T>
class SlackResult
{
public:
    SlackResult(T value) : m_value(std::move(value)) {}
    SlackResult(SlackAPIError error) : m_value(std::move(error)) {}

    bool ok() const { return std::holds_alternative<T>(m_value); }
    const T &value() const { return std::get<T>(m_value); }
    T &value() { return std::get<T>(m_value); }
    const SlackAPIError &error() const { return std::get<SlackAPIError>(m_value); }

private:
    std::variant<T, SlackAPIError> m_value;
};

// Calls of the public Slack Web API with one workspace's token. A client is made for one job and
// used by one thread at a time; its calls block that thread until the answer is read, so they run
// off the GUI thread (a worker of Slack's own thread pool, see `run`). The HTTP session is made on
// the calling thread at the first call and reused by the later ones of the same client.
//
// A rate-limited answer (429) is asked again after its Retry-After wait (at most `maxRetryAfterS`
// seconds) up to `maxRateLimitRetries` times; then the call fails with http(429).
class SlackAPIClient
{
public:
    static constexpr int timeoutMs = 60 * 1000;
    static constexpr int maxRateLimitRetries = 3;
    static constexpr int maxRetryAfterS = 60;
    static constexpr int maxAliasLookups = 10;
    // 200 channels a page: far more than anyone is a member of.
    static constexpr int maxChannelPages = 50;

    // The user defaults key of the API root, and its default.
    static constexpr const char *baseURLKey = "slackAPIBaseURL";
    static constexpr const char *defaultBaseURL = "https://slack.com/api/";
    // The API root: the stored override when it is an http(s) URL, else the default; always ends
    // with "/". `defaults` is the process's store when null.
    static QUrl baseURL(UserDefaults *defaults = nullptr);

    // An empty `baseURL` means baseURL().
    explicit SlackAPIClient(QString accessToken, QUrl baseURL = {});
    ~SlackAPIClient();
    SlackAPIClient(const SlackAPIClient &) = delete;
    SlackAPIClient &operator=(const SlackAPIClient &) = delete;

    // A client with the account's token; none when it has no token or an empty one.
    static std::unique_ptr<SlackAPIClient> forAccount(const QuillfenSlackAccount &account, QUrl baseURL = {});

    const QString &accessToken() const { return m_accessToken; }
    const QUrl &apiBaseURL() const { return m_baseURL; }

    SlackResult<SlackIdentity> testAuth();
    SlackResult<SlackCachedUser> userInfo(const QString &userId);
    // Sorted by name; aliases resolved.
    SlackResult<QList<SlackCachedEmoji>> listEmoji();
    // Every page, in order, up to maxChannelPages of them. A cursor that comes round again would
    // repeat the same pages for ever: the list then fails with malformedResponse.
    SlackResult<QList<SlackChannel>> listMemberChannels();
    SlackResult<SlackChannel> conversationInfo(const QString &channelId);
    SlackResult<QList<SlackUserGroup>> listUserGroups();

    using Parameters = QList<std::pair<QString, QString>>;
    // The request of a method: the root followed by the method, the parameters (plain text, encoded
    // here) as the query.
    QNetworkRequest makeRequest(const QString &method, const Parameters &parameters) const;

    // --- Reading answers (pure; exposed for tests and fuzzing) ---
    // The object of an "ok" answer of a body with a success status.
    static SlackResult<QJsonObject> readAnswer(int status, const QByteArray &body);
    static std::optional<SlackIdentity> identityFrom(const QJsonObject &answer);
    static std::optional<SlackCachedUser> userFrom(const QJsonObject &answer);
    static std::optional<QList<SlackCachedEmoji>> emojiFrom(const QJsonObject &answer);
    // One page's channels (elements without text id and name skipped) and its next cursor.
    static QList<SlackChannel> channelsFrom(const QJsonObject &answer);
    static QString nextCursorFrom(const QJsonObject &answer);
    static std::optional<SlackChannel> channelFrom(const QJsonObject &answer);
    static std::optional<QList<SlackUserGroup>> userGroupsFrom(const QJsonObject &answer);

    // Runs `work` on threadPool() and hands its result to `completion` on the thread of `context`
    // (the main thread when null); dropped when `context` is gone by then.
    template<typename T>
    static void run(std::function<T()> work, std::function<void(T)> completion, QObject *context = nullptr);

    // The workers of Slack's blocking calls, apart from the process's shared pool: a call may wait
    // minutes on rate limits, and the shared pool decodes every picture meanwhile.
    static QThreadPool &threadPool();
    static constexpr int threadPoolSize = 4;

private:
    SlackResult<QJsonObject> call(const QString &method, const Parameters &parameters = {});
    static void runDetached(std::function<std::function<void()>()> work, QObject *context);

    QString m_accessToken;
    QUrl m_baseURL;
    std::unique_ptr<QNetworkAccessManager> m_session;
};

template<typename T>
void SlackAPIClient::run(std::function<T()> work, std::function<void(T)> completion, QObject *context)
{
    runDetached(
        [work = std::move(work), completion = std::move(completion)]() -> std::function<void()> {
            auto result = std::make_shared<T>(work());
            return [result, completion] { completion(std::move(*result)); };
        },
        context);
}
