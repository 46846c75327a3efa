#include "SlackAPIClient.h"

#include "Dispatch.h"

#include "NetworkLimits.h"
#include "QuillfenSlackAccount.h"
#include "QuillfenUserAgent.h"
#include "SlackLogging.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSet>
#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace {

// An emoji list of a large workspace runs to a few megabytes.
constexpr qint64 ReplyBytes = 16LL * 1024 * 1024;
constexpr int DefaultRetryAfterS = 1;

const QString aliasPrefix = QStringLiteral("alias:");

std::optional<QString> textAt(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<QString> nonEmptyTextAt(const QJsonObject &object, const QString &key)
{
    auto text = textAt(object, key);
    if (text && text->isEmpty())
        return std::nullopt;
    return text;
}

// Slack's URLs are absolute; anything else is not one.
std::optional<QUrl> readURL(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid() || url.isRelative())
        return std::nullopt;
    return url;
}

std::optional<SlackChannel> channelFromElement(const QJsonObject &element)
{
    const auto id = textAt(element, QStringLiteral("id"));
    const auto name = textAt(element, QStringLiteral("name"));
    if (!id || !name)
        return std::nullopt;
    return SlackChannel{*id, *name, element.value(QStringLiteral("is_private")).toBool(false),
                        element.value(QStringLiteral("is_member")).toBool(true)};
}

// The seconds a rate-limited answer asks us to wait, capped.
int retryAfterSeconds(const QNetworkReply *reply)
{
    bool ok = false;
    const int seconds = QString::fromLatin1(reply->rawHeader("Retry-After")).trimmed().toInt(&ok);
    if (!ok || seconds < 0)
        return DefaultRetryAfterS;
    return std::min(seconds, SlackAPIClient::maxRetryAfterS);
}

} // namespace

QUrl SlackAPIClient::baseURL(UserDefaults *defaults)
{
    UserDefaults &store = defaults ? *defaults : UserDefaults::standard();
    QUrl url(store.stringForKey(QString::fromLatin1(baseURLKey)), QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        url = QUrl(QString::fromLatin1(defaultBaseURL));
    if (!url.path().endsWith(QLatin1Char('/')))
        url.setPath(url.path() + QLatin1Char('/'));
    return url;
}

SlackAPIClient::SlackAPIClient(QString accessToken, QUrl baseURL)
    : m_accessToken(std::move(accessToken)), m_baseURL(baseURL.isEmpty() ? SlackAPIClient::baseURL() : baseURL)
{
    if (!m_baseURL.path().endsWith(QLatin1Char('/')))
        m_baseURL.setPath(m_baseURL.path() + QLatin1Char('/'));
}

SlackAPIClient::~SlackAPIClient() = default;

std::unique_ptr<SlackAPIClient> SlackAPIClient::forAccount(const QuillfenSlackAccount &account, QUrl baseURL)
{
    const std::optional<QString> token = account.accessToken();
    if (!token || token->isEmpty())
        return nullptr;
    return std::make_unique<SlackAPIClient>(*token, std::move(baseURL));
}

QNetworkRequest SlackAPIClient::makeRequest(const QString &method, const Parameters &parameters) const
{
    QUrl url = m_baseURL;
    url.setPath(m_baseURL.path() + method);
    url.setFragment(QString());
    QByteArrayList items;
    for (const auto &[name, value] : parameters)
        items.append(QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value));
    url.setQuery(items.isEmpty() ? QString() : QString::fromLatin1(items.join('&')), QUrl::StrictMode);
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs);
    // The token goes to the API's own origin only, never along a redirect elsewhere.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setRawHeader("Authorization", "Bearer " + m_accessToken.toUtf8());
    request.setRawHeader("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
    request.setRawHeader("User-Agent", QuillfenUserAgent::string().toUtf8());
    return request;
}

SlackResult<QJsonObject> SlackAPIClient::call(const QString &method, const Parameters &parameters)
{
    if (!m_session)
        m_session = std::make_unique<QNetworkAccessManager>();
    const QNetworkRequest request = makeRequest(method, parameters);
    for (int attempt = 0;; ++attempt) {
        QNetworkReply *reply = m_session->get(request);
        NetworkLimits::capReplySize(reply, ReplyBytes);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (!reply->isFinished())
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        // Finished and outside its signals: safe to delete now, and a worker thread may have no
        // event loop left to run a later deletion.
        const std::unique_ptr<QNetworkReply> owner(reply);

        if (NetworkLimits::exceededSizeCap(reply)) {
            qCWarning(lcSlack).noquote() << "Quillfen: Slack's answer to" << method << "is too large";
            return SlackAPIError(SlackAPIError::malformedResponse);
        }
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            return SlackAPIError::makeNetwork(reply->errorString());
        const int code = status.toInt();
        if (code == 429 && attempt < maxRateLimitRetries) {
            const int wait = retryAfterSeconds(reply);
            qCInfo(lcSlack).noquote()
                << QStringLiteral("Quillfen: Slack limits %1, asking again in %2 s").arg(method).arg(wait);
            QThread::sleep(static_cast<unsigned long>(wait));
            continue;
        }
        return readAnswer(code, reply->readAll());
    }
}

SlackResult<QJsonObject> SlackAPIClient::readAnswer(int status, const QByteArray &body)
{
    if (status < 200 || status > 299)
        return SlackAPIError::makeHttp(status);
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return SlackAPIError::makeJson(parseError.errorString());
    if (!document.isObject())
        return SlackAPIError(SlackAPIError::malformedResponse);
    QJsonObject answer = document.object();
    const QJsonValue ok = answer.value(QStringLiteral("ok"));
    if (ok.isBool() && ok.toBool())
        return answer;
    return SlackAPIError::makeApi(textAt(answer, QStringLiteral("error")).value_or(QStringLiteral("unknown")));
}

std::optional<SlackIdentity> SlackAPIClient::identityFrom(const QJsonObject &answer)
{
    const auto teamId = textAt(answer, QStringLiteral("team_id"));
    const auto userId = textAt(answer, QStringLiteral("user_id"));
    if (!teamId || !userId)
        return std::nullopt;
    std::optional<QUrl> url;
    if (const auto text = textAt(answer, QStringLiteral("url")))
        url = readURL(*text);
    return SlackIdentity{*teamId, textAt(answer, QStringLiteral("team")).value_or(*teamId), *userId,
                         textAt(answer, QStringLiteral("user")), url};
}

std::optional<SlackCachedUser> SlackAPIClient::userFrom(const QJsonObject &answer)
{
    const QJsonValue userValue = answer.value(QStringLiteral("user"));
    if (!userValue.isObject())
        return std::nullopt;
    const QJsonObject user = userValue.toObject();
    const auto id = textAt(user, QStringLiteral("id"));
    if (!id)
        return std::nullopt;
    const QJsonObject profile = user.value(QStringLiteral("profile")).toObject();
    SlackCachedUser result;
    result.id = *id;
    result.name = textAt(user, QStringLiteral("name")).value_or(*id);
    result.realName = textAt(user, QStringLiteral("real_name"));
    if (!result.realName)
        result.realName = textAt(profile, QStringLiteral("real_name"));
    result.displayName = nonEmptyTextAt(profile, QStringLiteral("display_name"));
    auto avatar = textAt(profile, QStringLiteral("image_192"));
    if (!avatar)
        avatar = textAt(profile, QStringLiteral("image_72"));
    if (avatar)
        result.avatarURL = readURL(*avatar);
    return result;
}

std::optional<QList<SlackCachedEmoji>> SlackAPIClient::emojiFrom(const QJsonObject &answer)
{
    const QJsonValue emojiValue = answer.value(QStringLiteral("emoji"));
    if (!emojiValue.isObject())
        return std::nullopt;
    const QJsonObject table = emojiValue.toObject();
    for (auto it = table.begin(); it != table.end(); ++it) {
        if (!it.value().isString())
            return std::nullopt;
    }
    QList<SlackCachedEmoji> result;
    result.reserve(table.size());
    for (auto it = table.begin(); it != table.end(); ++it) {
        QString value = it.value().toString();
        bool resolved = true;
        for (int lookups = 0; value.startsWith(aliasPrefix); ++lookups) {
            const QString target = value.mid(aliasPrefix.size());
            if (lookups == maxAliasLookups || !table.contains(target)) {
                resolved = false;
                break;
            }
            value = table.value(target).toString();
        }
        if (!resolved)
            continue;
        if (const auto url = readURL(value))
            result.append(SlackCachedEmoji{it.key(), *url});
    }
    // QJsonObject iterates its keys sorted already; sorting states the order this list promises.
    std::sort(result.begin(), result.end(),
              [](const SlackCachedEmoji &a, const SlackCachedEmoji &b) { return a.name < b.name; });
    return result;
}

QList<SlackChannel> SlackAPIClient::channelsFrom(const QJsonObject &answer)
{
    QList<SlackChannel> result;
    const QJsonArray channels = answer.value(QStringLiteral("channels")).toArray();
    for (const QJsonValue &element : channels) {
        if (const auto channel = channelFromElement(element.toObject()))
            result.append(*channel);
    }
    return result;
}

QString SlackAPIClient::nextCursorFrom(const QJsonObject &answer)
{
    return answer.value(QStringLiteral("response_metadata")).toObject().value(QStringLiteral("next_cursor")).toString();
}

std::optional<SlackChannel> SlackAPIClient::channelFrom(const QJsonObject &answer)
{
    const QJsonValue channel = answer.value(QStringLiteral("channel"));
    if (!channel.isObject())
        return std::nullopt;
    return channelFromElement(channel.toObject());
}

std::optional<QList<SlackUserGroup>> SlackAPIClient::userGroupsFrom(const QJsonObject &answer)
{
    const QJsonValue groupsValue = answer.value(QStringLiteral("usergroups"));
    if (!groupsValue.isArray())
        return std::nullopt;
    const QJsonArray groups = groupsValue.toArray();
    QList<SlackUserGroup> result;
    for (const QJsonValue &element : groups) {
        if (!element.isObject())
            return std::nullopt;
        const QJsonObject group = element.toObject();
        const auto id = textAt(group, QStringLiteral("id"));
        if (!id)
            continue;
        const auto handle = nonEmptyTextAt(group, QStringLiteral("handle"));
        const QString name = textAt(group, QStringLiteral("name")).value_or(handle.value_or(*id));
        result.append(SlackUserGroup{*id, name, handle});
    }
    return result;
}

namespace {

template<typename T>
SlackResult<T> decoded(const SlackResult<QJsonObject> &answer, std::optional<T> (*decode)(const QJsonObject &))
{
    if (!answer.ok())
        return answer.error();
    std::optional<T> value = decode(answer.value());
    if (!value)
        return SlackAPIError(SlackAPIError::malformedResponse);
    return std::move(*value);
}

} // namespace

SlackResult<SlackIdentity> SlackAPIClient::testAuth()
{
    return decoded<SlackIdentity>(call(QStringLiteral("auth.test")), &identityFrom);
}

SlackResult<SlackCachedUser> SlackAPIClient::userInfo(const QString &userId)
{
    return decoded<SlackCachedUser>(call(QStringLiteral("users.info"), {{QStringLiteral("user"), userId}}), &userFrom);
}

SlackResult<QList<SlackCachedEmoji>> SlackAPIClient::listEmoji()
{
    return decoded<QList<SlackCachedEmoji>>(call(QStringLiteral("emoji.list")), &emojiFrom);
}

SlackResult<QList<SlackChannel>> SlackAPIClient::listMemberChannels()
{
    QList<SlackChannel> channels;
    QSet<QString> seenCursors;
    QString cursor;
    for (int pages = 0;; ++pages) {
        if (pages == maxChannelPages) {
            qCWarning(lcSlack).noquote()
                << QStringLiteral("Quillfen: Slack's channel list goes on past %1 pages; keeping those").arg(pages);
            break;
        }
        Parameters parameters{{QStringLiteral("limit"), QStringLiteral("200")},
                              {QStringLiteral("types"), QStringLiteral("public_channel,private_channel")},
                              {QStringLiteral("exclude_archived"), QStringLiteral("true")}};
        if (!cursor.isEmpty())
            parameters.append({QStringLiteral("cursor"), cursor});
        const SlackResult<QJsonObject> page = call(QStringLiteral("users.conversations"), parameters);
        if (!page.ok())
            return page.error();
        channels.append(channelsFrom(page.value()));
        cursor = nextCursorFrom(page.value());
        if (cursor.isEmpty())
            break;
        if (seenCursors.contains(cursor)) {
            qCWarning(lcSlack) << "Quillfen: Slack's channel list leads back to a page it has given";
            return SlackAPIError(SlackAPIError::malformedResponse);
        }
        seenCursors.insert(cursor);
    }
    return channels;
}

SlackResult<SlackChannel> SlackAPIClient::conversationInfo(const QString &channelId)
{
    return decoded<SlackChannel>(call(QStringLiteral("conversations.info"), {{QStringLiteral("channel"), channelId}}),
                                 &channelFrom);
}

SlackResult<QList<SlackUserGroup>> SlackAPIClient::listUserGroups()
{
    return decoded<QList<SlackUserGroup>>(
        call(QStringLiteral("usergroups.list"), {{QStringLiteral("include_disabled"), QStringLiteral("true")}}),
        &userGroupsFrom);
}

namespace {

class SlackThreadPool : public QThreadPool
{
public:
    SlackThreadPool()
    {
        setObjectName(QStringLiteral("slack"));
        setMaxThreadCount(SlackAPIClient::threadPoolSize);
        // Its work uses the application (network sessions, deliveries to the main thread): it
        // finishes while the application still exists, as the shared pool's does.
        qAddPostRoutine([] { SlackAPIClient::threadPool().waitForDone(); });
    }
};

} // namespace

QThreadPool &SlackAPIClient::threadPool()
{
    static SlackThreadPool pool;
    return pool;
}

void SlackAPIClient::runDetached(std::function<std::function<void()>()> work, QObject *context)
{
    // The delivery is made here, on the caller's thread, so a context destroyed before the work
    // ends simply drops it.
    auto result = std::make_shared<std::function<void()>>();
    auto *delivery = new ContextDelivery(context ? context : QCoreApplication::instance(), [result] {
        if (*result)
            (*result)();
    });
    threadPool().start([work = std::move(work), result, delivery] {
        *result = work();
        delivery->deliver();
    });
}
