#include "LXMisskeyStatus.h"

#include "LXMisskeyAccount.h"

#include <QJsonArray>

#include <algorithm>
#include <vector>

namespace {

QString textMember(const QJsonObject &json, const char *name)
{
    const QJsonValue value = json.value(QLatin1String(name));
    return value.isString() ? value.toString() : QString();
}

} // namespace

LXMisskeyStatus::LXMisskeyStatus(const QJsonObject &json, std::shared_ptr<LXMisskeyAccount> account)
    : LXMisskeyStatus(json, account, nullptr)
{
    // The renoted notes are built innermost first, so a hostile chain of nested renotes never
    // recurses on the stack.
    std::vector<QJsonObject> chain;
    for (QJsonValue next = json.value(QLatin1String("renote")); next.isObject();
         next = next.toObject().value(QLatin1String("renote"))) {
        chain.push_back(next.toObject());
    }
    std::shared_ptr<LXMisskeyStatus> renote;
    std::reverse(chain.begin(), chain.end());
    for (const QJsonObject &object : chain) {
        renote = std::shared_ptr<LXMisskeyStatus>(new LXMisskeyStatus(object, account, renote));
    }
    m_renote = std::move(renote);
}

LXMisskeyStatus::LXMisskeyStatus(const QJsonObject &json, std::shared_ptr<LXMisskeyAccount> account,
                                 std::shared_ptr<LXMisskeyStatus> renote)
    : m_account(std::move(account))
    , m_statusID(json.value(QLatin1String("id")).toString())
    , m_text(textMember(json, "text"))
    , m_contentWarning(textMember(json, "cw"))
    , m_renote(std::move(renote))
{
    const QJsonValue user = json.value(QLatin1String("user"));
    if (user.isObject()) {
        m_user = std::make_shared<LXMisskeyUser>(user.toObject(), m_account);
    }
    const QJsonValue emojis = json.value(QLatin1String("emojis"));
    if (emojis.isArray()) {
        QList<LXMisskeyEmoji> list;
        const QJsonArray array = emojis.toArray();
        list.reserve(array.size());
        for (const QJsonValue &emoji : array) {
            list.append(LXMisskeyEmoji(emoji.toObject()));
        }
        m_emojis = std::move(list);
    }
    // Later maps win: the note's own pictures over its author's over its reactions'.
    m_emojiURLs = LXMisskeyEmoji::urlMap(json.value(QLatin1String("reactionEmojis")));
    if (m_user) {
        m_emojiURLs.insert(m_user->emojiURLs());
    }
    if (emojis.isObject()) {
        m_emojiURLs.insert(LXMisskeyEmoji::urlMap(emojis));
    }
    if (m_account) {
        QUrl url(m_account->hostName());
        // The id is one path segment whatever it holds.
        url.setPath(QStringLiteral("/notes/") + QString::fromUtf8(QUrl::toPercentEncoding(m_statusID)),
                    QUrl::StrictMode);
        url.setQuery(QString());
        url.setFragment(QString());
        m_url = url;
    }
    const QJsonValue uri = json.value(QLatin1String("uri"));
    m_uri = uri.isString() && !uri.toString().isEmpty() ? uri.toString() : m_url.toString();
}

std::optional<QString> LXMisskeyStatus::authorHost() const
{
    return m_user ? m_user->host() : std::nullopt;
}

RichText LXMisskeyStatus::attributedStringWithEmojisReplaced() const
{
    return LXMisskeyAccount::attributedString(m_account.get(), m_text, authorHost(), m_emojis, m_emojiURLs);
}

RichText LXMisskeyStatus::attributedContentWarningWithEmojisReplaced() const
{
    return LXMisskeyAccount::attributedString(m_account.get(), m_contentWarning, authorHost(), m_emojis, m_emojiURLs);
}
