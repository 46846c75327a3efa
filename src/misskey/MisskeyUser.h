#pragma once

#include "LXMisskeyUser.h"
#include "RichText.h"
#include "User.h"

#include <memory>

// A Misskey author as the rest of the program sees it. Its rich display name (escaped, with emoji
// codes as images) is rendered once, when the adapter is built on the client's callback queue.
class MisskeyUser : public User
{
public:
    // Null: an author with no id, names or picture (a note without a "user" object).
    explicit MisskeyUser(std::shared_ptr<LXMisskeyUser> misskeyUser);

    std::shared_ptr<LXMisskeyUser> misskeyUser() const { return m_misskeyUser; }
    RichText attributedScreenName() const override { return m_attributedScreenName; }

private:
    std::shared_ptr<LXMisskeyUser> m_misskeyUser;
    RichText m_attributedScreenName;
};
