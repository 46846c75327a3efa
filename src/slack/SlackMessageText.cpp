#include "SlackMessageText.h"

#include "SlackInfoCache.h"
#include "SlackRecords.h"

#include <QSet>
#include <QStringView>

#include <optional>

namespace {

constexpr qsizetype MaxEmojiNameLength = 100;

const QString UserPrefix = QStringLiteral("@");
const QString ChannelPrefix = QStringLiteral("#");
const QString UserGroupPrefix = QStringLiteral("!subteam^");
const QString SpecialPrefix = QStringLiteral("!");
const QString SubteamWord = QStringLiteral("subteam^");
const QString DateWord = QStringLiteral("date^");
const QString SkinTonePrefix = QStringLiteral("skin-tone-");

// "<target|label>": the label counts only when it is not empty.
struct Token
{
    qsizetype close = 0; // index of the closing ">"
    QString target;
    QString label;
};

// Finds the token opened by each "<" in one forward pass over the text: the next ">" and the next
// "<" are remembered, so a text full of unclosed "<" costs linear time instead of quadratic.
class TokenFinder
{
public:
    explicit TokenFinder(const QString &text) : m_text(text) {}

    std::optional<Token> at(qsizetype open)
    {
        if (m_nextGreater != -1 && m_nextGreater <= open) {
            m_nextGreater = m_text.indexOf(QLatin1Char('>'), open + 1);
        }
        if (m_nextLess != -1 && m_nextLess <= open) {
            m_nextLess = m_text.indexOf(QLatin1Char('<'), open + 1);
        }
        if (m_nextGreater < 0 || m_nextGreater == open + 1) {
            return std::nullopt;
        }
        if (m_nextLess >= 0 && m_nextLess < m_nextGreater) {
            return std::nullopt;
        }
        const QStringView content = QStringView(m_text).mid(open + 1, m_nextGreater - open - 1);
        const qsizetype bar = content.indexOf(QLatin1Char('|'));
        Token token;
        token.close = m_nextGreater;
        token.target = (bar < 0 ? content : content.left(bar)).toString();
        if (bar >= 0) {
            token.label = content.mid(bar + 1).toString();
        }
        return token;
    }

private:
    const QString &m_text;
    // -1: none further on; -2: not looked for yet.
    qsizetype m_nextGreater = -2;
    qsizetype m_nextLess = -2;
};

bool isEmojiNameCharacter(QChar c)
{
    return c.isLetter() || c.isDigit() || c == QLatin1Char('_') || c == QLatin1Char('+') || c == QLatin1Char('-') ||
           c == QLatin1Char('\'') || c == QChar(0x2019);
}

// Pictures are only ever fetched over the web; a cache entry pointing elsewhere stays text.
bool isWebURL(const QUrl &url)
{
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

class Renderer
{
public:
    Renderer(const QString &teamId, const SlackMessageText::NameMap &userNames,
             const SlackMessageText::NameMap &channelNames, const SlackMessageText::NameMap &userGroupNames,
             SlackInfoCache &cache)
        : m_teamId(teamId)
        , m_userNames(userNames)
        , m_channelNames(channelNames)
        , m_userGroupNames(userGroupNames)
        , m_cache(cache)
    {}

    QString render(const QString &text)
    {
        QString html;
        html.reserve(text.size() + text.size() / 4);
        TokenFinder tokens(text);
        qsizetype pending = 0; // the plain run is text[pending, i)
        const auto flush = [&](qsizetype end) {
            if (end > pending) {
                html +=
                    SlackMessageText::escapeHTML(SlackMessageText::decodeEntities(text.mid(pending, end - pending)));
            }
        };
        const qsizetype length = text.size();
        qsizetype i = 0;
        while (i < length) {
            const QChar c = text.at(i);
            if (c == QLatin1Char(':')) {
                qsizetype end = 0;
                if (const std::optional<QString> emoji = emojiAt(text, i, end)) {
                    flush(i);
                    html += *emoji;
                    i = pending = end;
                } else {
                    ++i;
                }
            } else if (c == QLatin1Char('<')) {
                flush(i);
                if (const std::optional<Token> token = tokens.at(i)) {
                    html += tokenHTML(*token);
                    i = pending = token->close + 1;
                } else {
                    html += QLatin1String("&lt;");
                    i = pending = i + 1;
                }
            } else {
                ++i;
            }
        }
        flush(length);
        return html;
    }

private:
    // The emoji whose opening colon is at `colon`: its HTML (empty for a skin-tone modifier, which
    // disappears) and in `end` the index after its closing colon; none when nothing matches.
    std::optional<QString> emojiAt(const QString &text, qsizetype colon, qsizetype &end) const
    {
        const qsizetype start = colon + 1;
        qsizetype j = start;
        for (; j < text.size() && text.at(j) != QLatin1Char(':'); ++j) {
            if (!isEmojiNameCharacter(text.at(j)) || j - start >= MaxEmojiNameLength) {
                return std::nullopt;
            }
        }
        if (j >= text.size() || j == start) {
            return std::nullopt;
        }
        const QString name = text.mid(start, j - start);
        end = j + 1;
        if (name.size() == SkinTonePrefix.size() + 1 && name.startsWith(SkinTonePrefix)) {
            return QString();
        }
        const std::optional<QUrl> url = m_cache.emojiURL(name, m_teamId);
        if (!url || !isWebURL(*url)) {
            return std::nullopt;
        }
        return QLatin1String("<img src=\"") + SlackMessageText::escapeAttribute(url->toString(QUrl::FullyEncoded)) +
               QLatin1String("\">");
    }

    QString tokenHTML(const Token &token) const
    {
        const bool labelled = !token.label.isEmpty();
        if (token.target.startsWith(UserPrefix)) {
            return mention(labelled ? token.label : userName(token.target.mid(UserPrefix.size())), UserPrefix);
        }
        if (token.target.startsWith(ChannelPrefix)) {
            return mention(labelled ? token.label : channelName(token.target.mid(ChannelPrefix.size())), ChannelPrefix);
        }
        if (token.target.startsWith(SpecialPrefix)) {
            const QString word = token.target.mid(SpecialPrefix.size());
            if (word.startsWith(SubteamWord)) {
                return mention(labelled ? token.label : userGroupName(word.mid(SubteamWord.size())), UserPrefix);
            }
            if (word.startsWith(DateWord)) {
                return labelled ? mention(token.label, QString()) : QString();
            }
            return mention(labelled ? token.label : word, UserPrefix);
        }
        return link(token);
    }

    static QString mention(const QString &name, const QString &prefix)
    {
        QString shown = SlackMessageText::decodeEntities(name);
        if (!shown.startsWith(prefix)) {
            shown.prepend(prefix);
        }
        return SlackMessageText::escapeHTML(shown);
    }

    static QString link(const Token &token)
    {
        QString display = token.label;
        if (display.isEmpty()) {
            display = token.target;
            for (const QLatin1String scheme : {QLatin1String("mailto:"), QLatin1String("tel:")}) {
                if (display.startsWith(scheme)) {
                    display.remove(0, scheme.size());
                    break;
                }
            }
        }
        const QString shown = SlackMessageText::escapeHTML(SlackMessageText::decodeEntities(display));
        const QUrl url(SlackMessageText::decodeEntities(token.target), QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty()) {
            return shown;
        }
        return QLatin1String("<a href=\"") + SlackMessageText::escapeAttribute(url.toString(QUrl::FullyEncoded)) +
               QLatin1String("\">") + shown + QLatin1String("</a>");
    }

    QString userName(const QString &id) const
    {
        if (const auto it = m_userNames.constFind(id); it != m_userNames.constEnd()) {
            return *it;
        }
        if (const std::optional<SlackCachedUser> user = m_cache.cachedUser(id, m_teamId)) {
            return SlackMessageText::preferredName(*user);
        }
        return id;
    }

    QString channelName(const QString &id) const
    {
        if (const auto it = m_channelNames.constFind(id); it != m_channelNames.constEnd()) {
            return *it;
        }
        if (const std::optional<SlackChannel> channel = m_cache.cachedChannel(id, m_teamId)) {
            return channel->name;
        }
        return id;
    }

    QString userGroupName(const QString &id) const
    {
        if (const auto it = m_userGroupNames.constFind(id); it != m_userGroupNames.constEnd()) {
            return *it;
        }
        if (const std::optional<SlackUserGroup> group = m_cache.cachedUserGroup(id, m_teamId)) {
            return group->handle && !group->handle->isEmpty() ? *group->handle : group->name;
        }
        return id;
    }

    const QString &m_teamId;
    const SlackMessageText::NameMap &m_userNames;
    const SlackMessageText::NameMap &m_channelNames;
    const SlackMessageText::NameMap &m_userGroupNames;
    SlackInfoCache &m_cache;
};

template<typename Known>
QStringList unknown(const QStringList &ids, const SlackMessageText::NameMap &names, Known known)
{
    QStringList missing;
    for (const QString &id : ids) {
        if (!names.contains(id) && !known(id)) {
            missing << id;
        }
    }
    return missing;
}

} // namespace

SlackInfoCache &SlackMessageText::cacheOrShared(SlackInfoCache *cache)
{
    return cache ? *cache : SlackInfoCache::shared();
}

RichText SlackMessageText::renderAttributed(const QString &text, const QString &teamId, const NameMap &userNames,
                                            const NameMap &channelNames, const NameMap &userGroupNames,
                                            SlackInfoCache *cache)
{
    return RichText::fromHtml(renderHTML(text, teamId, userNames, channelNames, userGroupNames, cache));
}

QString SlackMessageText::renderHTML(const QString &text, const QString &teamId, const NameMap &userNames,
                                     const NameMap &channelNames, const NameMap &userGroupNames, SlackInfoCache *cache)
{
    return Renderer(teamId, userNames, channelNames, userGroupNames, cacheOrShared(cache)).render(text);
}

QStringList SlackMessageText::referencedIds(const QString &text, const QString &prefix)
{
    QStringList ids;
    QSet<QString> seen;
    TokenFinder tokens(text);
    qsizetype open = text.indexOf(QLatin1Char('<'));
    while (open >= 0) {
        const std::optional<Token> token = tokens.at(open);
        if (!token) {
            open = text.indexOf(QLatin1Char('<'), open + 1);
            continue;
        }
        if (token->label.isEmpty() && token->target.startsWith(prefix)) {
            const QString id = token->target.mid(prefix.size());
            if (!id.isEmpty() && !seen.contains(id)) {
                seen.insert(id);
                ids << id;
            }
        }
        open = text.indexOf(QLatin1Char('<'), token->close + 1);
    }
    return ids;
}

QStringList SlackMessageText::missingUserIds(const QString &text, const QString &authorId, const QString &teamId,
                                             const NameMap &userNames, SlackInfoCache *cache)
{
    QStringList ids = referencedIds(text, UserPrefix);
    if (!authorId.isEmpty() && !ids.contains(authorId)) {
        ids.prepend(authorId);
    }
    SlackInfoCache &lookup = cacheOrShared(cache);
    return unknown(ids, userNames, [&](const QString &id) { return lookup.cachedUser(id, teamId).has_value(); });
}

QStringList SlackMessageText::missingChannelIds(const QString &text, const QString &teamId, const NameMap &channelNames,
                                                SlackInfoCache *cache)
{
    SlackInfoCache &lookup = cacheOrShared(cache);
    return unknown(referencedIds(text, ChannelPrefix), channelNames,
                   [&](const QString &id) { return lookup.cachedChannel(id, teamId).has_value(); });
}

QStringList SlackMessageText::missingUserGroupIds(const QString &text, const QString &teamId,
                                                  const NameMap &userGroupNames, SlackInfoCache *cache)
{
    SlackInfoCache &lookup = cacheOrShared(cache);
    return unknown(referencedIds(text, UserGroupPrefix), userGroupNames,
                   [&](const QString &id) { return lookup.cachedUserGroup(id, teamId).has_value(); });
}

QString SlackMessageText::decodeEntities(const QString &text)
{
    if (!text.contains(QLatin1Char('&'))) {
        return text;
    }
    QString decoded = text;
    decoded.replace(QLatin1String("&lt;"), QLatin1String("<"));
    decoded.replace(QLatin1String("&gt;"), QLatin1String(">"));
    decoded.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return decoded;
}

namespace {

// `text` with each character that `replacement` names replaced, copying the runs between them in
// one piece; the text itself (shared, not copied) when nothing needs replacing.
template<typename Replacement>
QString escaped(const QString &text, Replacement replacement)
{
    QString result;
    qsizetype done = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QLatin1String by = replacement(text.at(i));
        if (by.isNull()) {
            continue;
        }
        if (done == 0 && result.isNull()) {
            result.reserve(text.size() + text.size() / 8 + by.size());
        }
        result.append(QStringView(text).mid(done, i - done));
        result.append(by);
        done = i + 1;
    }
    if (done == 0) {
        return text;
    }
    result.append(QStringView(text).mid(done));
    return result;
}

} // namespace

QString SlackMessageText::escapeHTML(const QString &text)
{
    return escaped(text, [](QChar c) {
        switch (c.unicode()) {
        case u'&':
            return QLatin1String("&amp;");
        case u'<':
            return QLatin1String("&lt;");
        case u'>':
            return QLatin1String("&gt;");
        case u'\n':
            return QLatin1String("<br>");
        default:
            return QLatin1String();
        }
    });
}

QString SlackMessageText::escapeAttribute(const QString &text)
{
    // One pass gives what replacing "&", then the double quote, then "<" and ">" would give.
    return escaped(text, [](QChar c) {
        switch (c.unicode()) {
        case u'&':
            return QLatin1String("&amp;");
        case u'"':
            return QLatin1String("&quot;");
        case u'<':
            return QLatin1String("&lt;");
        case u'>':
            return QLatin1String("&gt;");
        default:
            return QLatin1String();
        }
    });
}

QString SlackMessageText::preferredName(const SlackCachedUser &user)
{
    if (user.displayName && !user.displayName->isEmpty()) {
        return *user.displayName;
    }
    if (user.realName && !user.realName->isEmpty()) {
        return *user.realName;
    }
    return user.name;
}
