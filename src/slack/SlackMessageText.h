#pragma once

#include "RichText.h"

#include <QHash>
#include <QString>
#include <QStringList>

class SlackInfoCache;
struct SlackCachedUser;

// Slack message markup, as the Web API and the relay deliver it, turned into HTML and rich text:
// user, channel and group mentions become names, special words and dates their labels, link tokens
// links, and ":name:" of the workspace's custom emoji inline images. Slack's formatting ("*bold*",
// "_italic_", "~strike~" at the edges of words, "`code`" and "```" blocks, "&gt;" quotes and "- "
// list items) becomes the elements we write ourselves, a quote bar and a bullet. Everything else is
// text: Slack sends "<", ">" and "&" typed by people as entities, and every character of the
// message is escaped, so nothing of it is ever read as HTML markup.
//
// Names come from the caller's maps first, then from the workspace cache, and fall back to the ID.
// Stateless; every operation may run on any thread (cache lookups are thread-safe and each
// conversion builds its own document). A null `cache` means SlackInfoCache::shared().
class SlackMessageText
{
public:
    using NameMap = QHash<QString, QString>;

    static RichText renderAttributed(const QString &text, const QString &teamId, const NameMap &userNames,
                                     const NameMap &channelNames, const NameMap &userGroupNames,
                                     SlackInfoCache *cache = nullptr);
    // An HTML fragment: escaped text, <br> for line feeds, <a href> for links, <img src> for emoji,
    // <b>, <i>, <s> and <code> for formatting.
    static QString renderHTML(const QString &text, const QString &teamId, const NameMap &userNames,
                              const NameMap &channelNames, const NameMap &userGroupNames,
                              SlackInfoCache *cache = nullptr);

    // The IDs of the unlabelled tokens whose target starts with `prefix` ("@", "#", "!subteam^"),
    // each once, in order of first appearance.
    static QStringList referencedIds(const QString &text, const QString &prefix);
    // Mentioned users that neither the map nor the cache can name; the author (when given and not
    // mentioned) comes first, since the author's name is shown too.
    static QStringList missingUserIds(const QString &text, const QString &authorId, const QString &teamId,
                                      const NameMap &userNames, SlackInfoCache *cache = nullptr);
    static QStringList missingChannelIds(const QString &text, const QString &teamId, const NameMap &channelNames,
                                         SlackInfoCache *cache = nullptr);
    static QStringList missingUserGroupIds(const QString &text, const QString &teamId, const NameMap &userGroupNames,
                                           SlackInfoCache *cache = nullptr);

    // Slack's three entities ("&lt;", "&gt;", "&amp;") back to their characters, in that order.
    static QString decodeEntities(const QString &text);
    // Text for HTML content: "&", "<", ">" as entities, a line feed as <br>.
    static QString escapeHTML(const QString &text);
    // Text for a double-quoted HTML attribute.
    static QString escapeAttribute(const QString &text);
    // The name a person goes by: the display name, else the real name, else the user name.
    static QString preferredName(const SlackCachedUser &user);
    static SlackInfoCache &cacheOrShared(SlackInfoCache *cache);
};
