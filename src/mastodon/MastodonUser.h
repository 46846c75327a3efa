#pragma once

#include "LXMastodonUser.h"
#include "RichText.h"
#include "User.h"

#include <memory>

// A Mastodon-family author as the rest of the program sees it. Its rich display name (with the
// custom emoji as images) is rendered once, when the adapter is built on the client's callback
// queue. Immutable afterwards.
class MastodonUser : public User
{
public:
    explicit MastodonUser(std::shared_ptr<LXMastodonUser> mastodonUser);

    std::shared_ptr<LXMastodonUser> mastodonUser() const { return m_mastodonUser; }
    RichText attributedScreenName() const override { return m_attributedScreenName; }

private:
    std::shared_ptr<LXMastodonUser> m_mastodonUser;
    RichText m_attributedScreenName;
};
