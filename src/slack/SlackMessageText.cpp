#include "SlackMessageText.h"

#include "SlackInfoCache.h"
#include "SlackRecords.h"

#include <QSet>
#include <QStringView>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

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

// Slack's formatting marks: "*bold*", "_italic_" and "~strike~" become these elements.
QLatin1String styleElement(QChar marker, bool closing)
{
    switch (marker.unicode()) {
    case u'*':
        return closing ? QLatin1String("</b>") : QLatin1String("<b>");
    case u'_':
        return closing ? QLatin1String("</i>") : QLatin1String("<i>");
    default:
        return closing ? QLatin1String("</s>") : QLatin1String("<s>");
    }
}

int styleIndex(QChar marker)
{
    return marker == QLatin1Char('*') ? 0 : marker == QLatin1Char('_') ? 1 : 2;
}

bool isStyleMarker(QChar c)
{
    return c == QLatin1Char('*') || c == QLatin1Char('_') || c == QLatin1Char('~');
}

// A mark only counts at the edge of a word: next to the text's start or end, white space or
// punctuation, never between letters or digits ("2*3*4", snake_case).
bool isWordEdge(QChar c)
{
    return !c.isLetterOrNumber();
}

// What a quoted line starts with in the message ("&gt;" is how Slack sends a typed ">").
const QLatin1String QuoteEntity("&gt;");
const QLatin1String RestQuoteEntity("&gt;&gt;&gt;");
// Drawn in front of a quoted line: the rain has one line, so the quote's bar is a character.
const QString QuoteBar = QStringLiteral("\u258E ");
const QString Bullet = QStringLiteral("\u2022 ");

// The message cut into what it is made of: plain text, formatting marks, Slack's <…> tokens, code
// spans and blocks, line breaks, and the quote bars and bullets at the start of lines. Built in
// linear time whatever the text: every search for a closing mark or fence either consumes what it
// passed or proves there is nothing further to find.
class Markup
{
public:
    struct Piece
    {
        enum Kind
        {
            text,
            mark,
            token,
            code, // [start, end) is the code; tokens [firstToken, endToken) lie in it
            newline,
            quote,
            bullet,
        };
        enum Role
        {
            literal,
            opens,
            closes,
        };
        Kind kind = text;
        qsizetype start = 0;
        qsizetype end = 0;
        std::size_t firstToken = 0; // token: the token; code: the first token inside
        std::size_t endToken = 0;
        bool canOpen = false;
        bool canClose = false;
        Role role = literal;
    };
    struct PlacedToken
    {
        qsizetype open = 0;
        Token token;
    };

    explicit Markup(const QString &text) : m_text(text)
    {
        findTokens();
        cut();
        pairMarks();
    }

    const std::vector<Piece> &pieces() const { return m_pieces; }
    const std::vector<PlacedToken> &tokens() const { return m_tokens; }

private:
    void findTokens()
    {
        TokenFinder finder(m_text);
        qsizetype open = m_text.indexOf(QLatin1Char('<'));
        while (open >= 0) {
            if (std::optional<Token> token = finder.at(open)) {
                const qsizetype close = token->close;
                m_tokens.push_back({open, std::move(*token)});
                open = m_text.indexOf(QLatin1Char('<'), close + 1);
            } else {
                open = m_text.indexOf(QLatin1Char('<'), open + 1);
            }
        }
    }

    bool at(qsizetype i, QLatin1String what) const { return QStringView(m_text).mid(i).startsWith(what); }
    bool lineGoesOn(qsizetype i) const { return i < m_text.size() && m_text.at(i) != QLatin1Char('\n'); }

    void addText(qsizetype start, qsizetype end)
    {
        if (start >= end) {
            return;
        }
        if (!m_pieces.empty() && m_pieces.back().kind == Piece::text && m_pieces.back().end == start) {
            m_pieces.back().end = end;
            return;
        }
        m_pieces.push_back({.kind = Piece::text, .start = start, .end = end});
    }

    // The length of the quote mark at `i` ("&gt;" or ">", thrice for the rest of the message), 0
    // without one.
    qsizetype quoteMarkAt(qsizetype i, bool &rest) const
    {
        const std::array<std::pair<QLatin1String, bool>, 4> marks{{
            {RestQuoteEntity, true},
            {QLatin1String(">>>"), true},
            {QuoteEntity, false},
            {QLatin1String(">"), false},
        }};
        for (const auto &[mark, quotesTheRest] : marks) {
            if (at(i, mark)) {
                rest = quotesTheRest;
                return mark.size();
            }
        }
        return 0;
    }

    // Quote bars and bullets; returns where the line's own text starts.
    qsizetype startLine(qsizetype i)
    {
        const qsizetype length = m_text.size();
        qsizetype p = i;
        bool quoted = m_restQuoted;
        bool rest = false;
        if (const qsizetype mark = m_restQuoted ? 0 : quoteMarkAt(p, rest)) {
            qsizetype after = p + mark;
            if (after < length && m_text.at(after) == QLatin1Char(' ')) {
                ++after;
            }
            // A mark with nothing after it stays what it is. ">>>" quotes the rest of the message,
            // which may begin on the next line (the line break is then part of the mark).
            const bool breakAfter = after < length && m_text.at(after) == QLatin1Char('\n');
            if (rest && after + (breakAfter ? 1 : 0) < length) {
                m_restQuoted = true;
                return startLine(breakAfter ? after + 1 : after);
            }
            if (!rest && lineGoesOn(after)) {
                quoted = true;
                p = after;
            }
        }
        if (quoted && lineGoesOn(p)) {
            m_pieces.push_back({.kind = Piece::quote, .start = p, .end = p});
        }
        qsizetype q = p;
        while (q < length && (m_text.at(q) == QLatin1Char(' ') || m_text.at(q) == QLatin1Char('\t'))) {
            ++q;
        }
        if (q + 1 < length && (m_text.at(q) == QLatin1Char('-') || m_text.at(q) == QLatin1Char('*')) &&
            m_text.at(q + 1) == QLatin1Char(' ')) {
            addText(p, q);
            m_pieces.push_back({.kind = Piece::bullet, .start = q, .end = q + 2});
            p = q + 2;
        }
        return p;
    }

    // Where the next `fence` outside tokens starts, from `from` on (on the same line when `oneLine`);
    // -1 without one. `token` is the first token at or after `from`, and after the search the first
    // at or after where it stopped.
    qsizetype findClosing(qsizetype from, QLatin1String fence, bool oneLine, std::size_t &token) const
    {
        const qsizetype length = m_text.size();
        for (qsizetype j = from; j < length;) {
            if (token < m_tokens.size() && m_tokens[token].open == j) {
                j = m_tokens[token].token.close + 1;
                ++token;
                continue;
            }
            if (oneLine && m_text.at(j) == QLatin1Char('\n')) {
                return -1;
            }
            if (at(j, fence)) {
                return j;
            }
            ++j;
        }
        return -1;
    }

    void cut()
    {
        const QLatin1String fence("```");
        const QLatin1String tick("`");
        const qsizetype length = m_text.size();
        std::size_t token = 0; // the first token at or after i
        bool lineStart = true;
        bool fencesLeft = true;
        qsizetype i = 0;
        while (i < length) {
            if (lineStart) {
                lineStart = false;
                i = startLine(i);
                continue;
            }
            const QChar c = m_text.at(i);
            if (token < m_tokens.size() && m_tokens[token].open == i) {
                m_pieces.push_back(
                    {.kind = Piece::token, .start = i, .end = m_tokens[token].token.close + 1, .firstToken = token});
                i = m_tokens[token].token.close + 1;
                ++token;
            } else if (c == QLatin1Char('\n')) {
                m_pieces.push_back({.kind = Piece::newline, .start = i, .end = i + 1});
                lineStart = true;
                ++i;
            } else if (c == QLatin1Char('`') && fencesLeft && at(i, fence)) {
                std::size_t inside = token;
                const qsizetype close = findClosing(i + fence.size(), fence, false, inside);
                if (close < 0) {
                    // Nothing further closes a block, so no later fence opens one either.
                    fencesLeft = false;
                    addText(i, i + fence.size());
                    i += fence.size();
                    continue;
                }
                // The line breaks right inside the fences only set the block apart.
                qsizetype start = i + fence.size();
                qsizetype end = close;
                if (start < end && m_text.at(start) == QLatin1Char('\n')) {
                    ++start;
                }
                if (start < end && m_text.at(end - 1) == QLatin1Char('\n')) {
                    --end;
                }
                m_pieces.push_back(
                    {.kind = Piece::code, .start = start, .end = end, .firstToken = token, .endToken = inside});
                token = inside;
                i = close + fence.size();
            } else if (c == QLatin1Char('`')) {
                std::size_t inside = token;
                const qsizetype close = findClosing(i + 1, tick, true, inside);
                if (close <= i + 1) {
                    addText(i, i + 1);
                    ++i;
                    continue;
                }
                m_pieces.push_back(
                    {.kind = Piece::code, .start = i + 1, .end = close, .firstToken = token, .endToken = inside});
                token = inside;
                i = close + 1;
            } else if (isStyleMarker(c)) {
                const bool edgeBefore = i == 0 || isWordEdge(m_text.at(i - 1));
                const bool edgeAfter = i + 1 >= length || isWordEdge(m_text.at(i + 1));
                Piece piece{.kind = Piece::mark, .start = i, .end = i + 1};
                piece.canOpen = edgeBefore && i + 1 < length && !m_text.at(i + 1).isSpace();
                piece.canClose = edgeAfter && i > 0 && !m_text.at(i - 1).isSpace();
                m_pieces.push_back(piece);
                ++i;
            } else {
                addText(i, i + 1);
                ++i;
            }
        }
    }

    // Each closing mark takes the nearest open mark of its kind on the same line, with something
    // between them; open marks above it are left as text, so the elements always nest.
    void pairMarks()
    {
        std::vector<std::size_t> open;
        std::array<int, 3> openOfStyle{};
        for (std::size_t index = 0; index < m_pieces.size(); ++index) {
            Piece &piece = m_pieces[index];
            if (piece.kind == Piece::newline) {
                open.clear();
                openOfStyle = {};
                continue;
            }
            if (piece.kind != Piece::mark) {
                continue;
            }
            const QChar marker = m_text.at(piece.start);
            const int style = styleIndex(marker);
            if (piece.canClose && openOfStyle[style] > 0) {
                auto opener = std::find_if(open.rbegin(), open.rend(), [&](std::size_t candidate) {
                    return m_text.at(m_pieces[candidate].start) == marker;
                });
                if (*opener + 1 < index) {
                    m_pieces[*opener].role = Piece::opens;
                    piece.role = Piece::closes;
                    for (auto it = open.rbegin(); it != std::next(opener); ++it) {
                        --openOfStyle[styleIndex(m_text.at(m_pieces[*it].start))];
                    }
                    open.erase(std::prev(opener.base()), open.end());
                    continue;
                }
            }
            if (piece.canOpen) {
                open.push_back(index);
                ++openOfStyle[style];
            }
        }
    }

    const QString &m_text;
    std::vector<PlacedToken> m_tokens;
    std::vector<Piece> m_pieces;
    bool m_restQuoted = false;
};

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
        const Markup markup(text);
        QString html;
        html.reserve(text.size() + text.size() / 4);
        // Plain text and the marks that stayed text, written out together so that an emoji name
        // may hold a mark's character.
        qsizetype runStart = 0;
        qsizetype runEnd = 0;
        const auto flush = [&] {
            if (runStart < runEnd) {
                html += plainHTML(text, runStart, runEnd);
            }
            runStart = runEnd = 0;
        };
        for (const Markup::Piece &piece : markup.pieces()) {
            if (piece.kind == Markup::Piece::text ||
                (piece.kind == Markup::Piece::mark && piece.role == Markup::Piece::literal)) {
                if (runStart == runEnd || runEnd != piece.start) {
                    flush();
                    runStart = piece.start;
                }
                runEnd = piece.end;
                continue;
            }
            flush();
            switch (piece.kind) {
            case Markup::Piece::mark:
                html += styleElement(text.at(piece.start), piece.role == Markup::Piece::closes);
                break;
            case Markup::Piece::token:
                html += tokenHTML(markup.tokens()[piece.firstToken].token);
                break;
            case Markup::Piece::code:
                html += QLatin1String("<code>") + codeHTML(text, piece, markup.tokens()) + QLatin1String("</code>");
                break;
            case Markup::Piece::newline:
                html += QLatin1String("<br>");
                break;
            case Markup::Piece::quote:
                html += QuoteBar;
                break;
            case Markup::Piece::bullet:
                html += Bullet;
                break;
            case Markup::Piece::text:
                break;
            }
        }
        flush();
        return html;
    }

private:
    // Text with the workspace's emoji in [start, end).
    QString plainHTML(const QString &text, qsizetype start, qsizetype end) const
    {
        QString html;
        qsizetype pending = start;
        for (qsizetype i = start; i < end;) {
            qsizetype after = 0;
            if (text.at(i) == QLatin1Char(':')) {
                if (const std::optional<QString> emoji = emojiAt(text, i, end, after)) {
                    html +=
                        SlackMessageText::escapeHTML(SlackMessageText::decodeEntities(text.mid(pending, i - pending)));
                    html += *emoji;
                    i = pending = after;
                    continue;
                }
            }
            ++i;
        }
        html += SlackMessageText::escapeHTML(SlackMessageText::decodeEntities(text.mid(pending, end - pending)));
        return html;
    }

    // Code shows its characters as they are, emoji names too; only Slack's tokens are resolved.
    QString codeHTML(const QString &text, const Markup::Piece &piece,
                     const std::vector<Markup::PlacedToken> &tokens) const
    {
        QString html;
        qsizetype pending = piece.start;
        for (std::size_t t = piece.firstToken; t < piece.endToken; ++t) {
            const Markup::PlacedToken &placed = tokens[t];
            html += SlackMessageText::escapeHTML(
                SlackMessageText::decodeEntities(text.mid(pending, placed.open - pending)));
            html += tokenHTML(placed.token);
            pending = placed.token.close + 1;
        }
        html += SlackMessageText::escapeHTML(SlackMessageText::decodeEntities(text.mid(pending, piece.end - pending)));
        return html;
    }

    // The emoji whose opening colon is at `colon`, closed before `limit`: its HTML (empty for a
    // skin-tone modifier, which disappears) and in `end` the index after its closing colon; none
    // when nothing matches.
    std::optional<QString> emojiAt(const QString &text, qsizetype colon, qsizetype limit, qsizetype &end) const
    {
        const qsizetype start = colon + 1;
        qsizetype j = start;
        for (; j < limit && text.at(j) != QLatin1Char(':'); ++j) {
            if (!isEmojiNameCharacter(text.at(j)) || j - start >= MaxEmojiNameLength) {
                return std::nullopt;
            }
        }
        if (j >= limit || j == start) {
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
