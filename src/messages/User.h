#pragma once

#include "RichText.h"

#include <QString>
#include <QUrl>

// The author of a status. Services that know custom emoji override `attributedScreenName`.
class User
{
public:
    User() = default;
    virtual ~User() = default;

    QString userID() const { return m_userID; }
    void setUserID(const QString &userID) { m_userID = userID; }
    // The handle, without a leading at-sign.
    QString username() const { return m_username; }
    void setUsername(const QString &username) { m_username = username; }
    // The display name; null when the service gave none.
    QString screenName() const { return m_screenName; }
    void setScreenName(const QString &screenName) { m_screenName = screenName; }
    QUrl profileImageURL() const { return m_profileImageURL; }
    void setProfileImageURL(const QUrl &url) { m_profileImageURL = url; }

    virtual RichText attributedScreenName() const;

private:
    QString m_userID;
    QString m_username;
    QString m_screenName;
    QUrl m_profileImageURL;
};
