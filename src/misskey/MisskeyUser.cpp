#include "MisskeyUser.h"

MisskeyUser::MisskeyUser(std::shared_ptr<LXMisskeyUser> misskeyUser) : m_misskeyUser(std::move(misskeyUser))
{
    if (!m_misskeyUser) {
        return;
    }
    setUserID(m_misskeyUser->userID());
    setUsername(m_misskeyUser->username());
    setScreenName(m_misskeyUser->displayName());
    setProfileImageURL(m_misskeyUser->profileImageURL());
    m_attributedScreenName = m_misskeyUser->attributedScreenName();
}
