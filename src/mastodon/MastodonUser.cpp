#include "MastodonUser.h"

MastodonUser::MastodonUser(std::shared_ptr<LXMastodonUser> mastodonUser) : m_mastodonUser(std::move(mastodonUser))
{
    setUserID(m_mastodonUser->userID());
    // The "acct" form names the user unambiguously across servers.
    setUsername(m_mastodonUser->accountName());
    setScreenName(m_mastodonUser->displayName());
    setProfileImageURL(m_mastodonUser->profileImageURL());
    m_attributedScreenName = m_mastodonUser->attributedScreenName();
}
