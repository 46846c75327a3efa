#pragma once

#include "RelaySecrets.h"
#include "SlackWebApi.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

// Signing a workspace in with Slack's OAuth v2: the address of Slack's authorisation page, the
// `state` that comes back with the browser, and the exchange of the code (oauth.v2.access) for the
// workspace's bot token and the signing-in user's token.
//
// The state is sealed with the relay's key: Slack and the browser carry it but can neither read
// the app session in it nor forge one, and it expires.
class SlackOAuth : public QObject
{
    Q_OBJECT
public:
    struct App
    {
        QString clientId;
        QString clientSecret;
        QUrl authorizeUrl; // "https://slack.com/oauth/v2/authorize"
        QUrl apiUrl;       // "https://slack.com/api"
        QUrl redirectUrl;  // the relay's callback, as Slack's app settings list it
    };

    // What a sign-in started with: the app session that asked (empty: a new one) and the workspace
    // it named.
    struct Start
    {
        QString appSessionToken;
        QString team;
        QString userAgent;
    };

    struct Grant
    {
        QString error; // Slack's error code; empty when the exchange succeeded
        QString teamId;
        QString teamName;
        QString botToken;
        QString botUserId;
        QString userId;
        QString userToken;
    };

    // Scopes the bot asks for (to read the channels it is in and their messages) and the ones the
    // user's token needs for what the program reads with it (names, emoji, channels, groups).
    static const QStringList BotScopes;
    static const QStringList UserScopes;
    static constexpr std::chrono::minutes StateLifetime{10};

    SlackOAuth(App app, const RelaySecrets &secrets, QObject *parent = nullptr);

    QUrl authorizationUrl(const Start &start, const QDateTime &now) const;
    // The sign-in a state came back from, or nothing when it is not ours, was altered or expired.
    std::optional<Start> openState(const QString &state, const QDateTime &now) const;

    // Exchanges the code; `done` runs on this object's thread.
    void exchange(const QString &code, std::function<void(const Grant &)> done);

private:
    const App m_app;
    const RelaySecrets &m_secrets;
    SlackWebApi m_slackApi;
};
