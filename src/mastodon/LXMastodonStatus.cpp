#include "LXMastodonStatus.h"

#include "MastodonEmojiRenderer.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace {

std::shared_ptr<LXMastodonUser> userFrom(const QJsonValue &value, const std::shared_ptr<LXMastodonAccount> &account)
{
    if (!value.isObject()) {
        return nullptr;
    }
    return std::make_shared<LXMastodonUser>(value.toObject(), account);
}

} // namespace

LXMastodonStatus::LXMastodonStatus(const QJsonObject &json, std::shared_ptr<LXMastodonAccount> account)
    : m_account(std::move(account))
{
    // A repost carries the reposted status under "reblog"; that one is what is shown. Walking down
    // instead of recursing keeps a hostile chain of nested reposts off the stack.
    QJsonObject status = json;
    while (status.value(QLatin1String("reblog")).isObject()) {
        status = status.value(QLatin1String("reblog")).toObject();
    }
    if (status != json) {
        m_rebloggedByUser = userFrom(json.value(QLatin1String("account")), m_account);
    }

    m_user = userFrom(status.value(QLatin1String("account")), m_account);
    m_statusID = status.value(QLatin1String("id")).toString();
    m_createdAt = parseDate(status.value(QLatin1String("created_at")).toString());
    m_text = status.value(QLatin1String("content")).toString();
    m_spoiler = status.value(QLatin1String("spoiler_text")).toString();
    m_url = QUrl(status.value(QLatin1String("url")).toString());
    m_favourited = status.value(QLatin1String("favourited")).toBool(false);
    m_bookmarked = status.value(QLatin1String("bookmarked")).toBool(false);
    m_reblogged = status.value(QLatin1String("reblogged")).toBool(false);
    m_emojis = LXMastodonEmoji::listFromJSON(status.value(QLatin1String("emojis")).toArray());
}

QDateTime LXMastodonStatus::parseDate(const QString &text)
{
    // Qt's ISO parser also takes dates without time or zone; the internet form requires both. One
    // expression per thread: statuses are parsed on several client threads.
    static thread_local const QRegularExpression internetDateTime(
        QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})$)"),
        QRegularExpression::CaseInsensitiveOption);
    if (!internetDateTime.match(text).hasMatch()) {
        return {};
    }
    QDateTime date = QDateTime::fromString(text, Qt::ISODateWithMs);
    return date.isValid() ? date.toUTC() : QDateTime();
}

RichText LXMastodonStatus::attributedStringWithEmojisReplaced() const
{
    return MastodonEmojiRenderer::attributedStringWithEmojisReplaced(m_text, m_emojis);
}

RichText LXMastodonStatus::attributedSpoilerWithEmojisReplaced() const
{
    return MastodonEmojiRenderer::attributedPlainTextWithEmojisReplaced(m_spoiler, m_emojis);
}
