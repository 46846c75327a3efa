#include "LXMastodonStatus.h"

#include "MastodonEmojiRenderer.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>

namespace {

std::shared_ptr<LXMastodonUser> userFrom(const QJsonValue &value, const std::shared_ptr<LXMastodonAccount> &account)
{
    if (!value.isObject()) {
        return nullptr;
    }
    return std::make_shared<LXMastodonUser>(value.toObject(), account);
}

// A repost and the statuses it carries, outermost first. Walked, not recursed: a hostile chain of
// nested reposts stays off the stack.
QList<QJsonObject> repostChain(const QJsonObject &json)
{
    QList<QJsonObject> chain{json};
    while (chain.last().value(QLatin1String("reblog")).isObject()) {
        chain.append(chain.last().value(QLatin1String("reblog")).toObject());
    }
    return chain;
}

LXMastodonStatus::FilterAction actionOf(const QJsonObject &filter)
{
    const QString action = filter.value(QLatin1String("filter_action")).toString();
    if (action == QLatin1String("hide")) {
        return LXMastodonStatus::FilterAction::Hide;
    }
    // "blur" hides media behind a warning; the rain shows a status's text only.
    if (action == QLatin1String("blur")) {
        return LXMastodonStatus::FilterAction::None;
    }
    return LXMastodonStatus::FilterAction::Warn;
}

// The matched filters of one status object; results without a filter object say nothing.
QList<QJsonObject> matchedFilters(const QJsonObject &status)
{
    QList<QJsonObject> filters;
    const QJsonArray results = status.value(QLatin1String("filtered")).toArray();
    for (const QJsonValue &result : results) {
        const QJsonValue filter = result.toObject().value(QLatin1String("filter"));
        if (filter.isObject()) {
            filters.append(filter.toObject());
        }
    }
    return filters;
}

bool appliesIn(const QJsonObject &filter, const QString &context)
{
    const QJsonArray contexts = filter.value(QLatin1String("context")).toArray();
    return contexts.isEmpty() || contexts.contains(QJsonValue(context));
}

} // namespace

LXMastodonStatus::FilterVerdict LXMastodonStatus::filterVerdictOf(const QJsonObject &json)
{
    const QList<QJsonObject> chain = repostChain(json);
    QList<QJsonObject> filters = matchedFilters(chain.first());
    if (chain.size() > 1) {
        filters.append(matchedFilters(chain.last()));
    }
    FilterVerdict verdict;
    for (const QJsonObject &filter : std::as_const(filters)) {
        const FilterAction action = actionOf(filter);
        verdict.action = std::max(verdict.action, action);
        const QString title = filter.value(QLatin1String("title")).toString();
        if (action == FilterAction::Warn && !verdict.warningTitles.contains(title)) {
            verdict.warningTitles.append(title);
        }
    }
    return verdict;
}

QJsonObject LXMastodonStatus::withFilterResultsForContext(const QJsonObject &json, const QString &context)
{
    QList<QJsonObject> chain = repostChain(json);
    if (std::none_of(chain.cbegin(), chain.cend(),
                     [](const QJsonObject &status) { return status.value(QLatin1String("filtered")).isArray(); })) {
        return json; // the common case: nothing matched
    }
    for (QJsonObject &status : chain) {
        if (!status.value(QLatin1String("filtered")).isArray()) {
            continue;
        }
        QJsonArray kept;
        const QJsonArray results = status.value(QLatin1String("filtered")).toArray();
        for (const QJsonValue &result : results) {
            const QJsonValue filter = result.toObject().value(QLatin1String("filter"));
            if (!filter.isObject() || appliesIn(filter.toObject(), context)) {
                kept.append(result);
            }
        }
        status.insert(QLatin1String("filtered"), kept);
    }
    // Put back together from the innermost status outwards.
    for (qsizetype i = chain.size() - 1; i > 0; --i) {
        chain[i - 1].insert(QLatin1String("reblog"), chain[i]);
    }
    return chain.first();
}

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
    m_uri = status.value(QLatin1String("uri")).toString();
    m_favourited = status.value(QLatin1String("favourited")).toBool(false);
    m_bookmarked = status.value(QLatin1String("bookmarked")).toBool(false);
    m_reblogged = status.value(QLatin1String("reblogged")).toBool(false);
    m_emojis = LXMastodonEmoji::listFromJSON(status.value(QLatin1String("emojis")).toArray());
    m_filterVerdict = filterVerdictOf(json);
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
