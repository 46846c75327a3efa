#pragma once

#include <QString>

#include <array>
#include <optional>

// The timeline a Mastodon-family account streams, stored in the account as an unsigned number and
// persisted by its stream name. The values are fixed: they are what saved accounts hold.
enum class LXMastodonStreamSource : unsigned
{
    Public = 0,
    PublicLocal = 1,
    PublicRemote = 2,
    Hashtag = 3,
    HashtagLocal = 4,
    User = 5,
    UserNotification = 6,
    List = 7,
    Direct = 8,
};

namespace MastodonStreamSources {

// The source of a new account.
inline constexpr unsigned defaultSource = static_cast<unsigned>(LXMastodonStreamSource::User);

// The stream name the server expects in the "stream" query item, indexed by source value.
inline constexpr std::array<const char *, 9> streamNames = {
    "public", "public:local",      "public:remote", "hashtag", "hashtag:local",
    "user",   "user:notification", "list",          "direct",
};

// The stream name of a source value; none above 8.
inline std::optional<QString> queryParameterForStreamSource(unsigned source)
{
    if (source >= streamNames.size())
        return std::nullopt;
    return QString::fromLatin1(streamNames[source]);
}

// True for the two hashtag sources, which carry a "tag" query item.
inline bool usesHashtag(unsigned source)
{
    return source == static_cast<unsigned>(LXMastodonStreamSource::Hashtag) ||
           source == static_cast<unsigned>(LXMastodonStreamSource::HashtagLocal);
}

// True for the list source, which carries a "list" query item.
inline bool usesList(unsigned source)
{
    return source == static_cast<unsigned>(LXMastodonStreamSource::List);
}

} // namespace MastodonStreamSources
