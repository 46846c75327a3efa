#include "User.h"

RichText User::attributedScreenName() const
{
    return RichText(m_screenName);
}
