#pragma once

#include <QHostAddress>
#include <QString>
#include <QUrl>

#include <variant>

// The relay's configuration, read from one INI file at start. Sections and keys:
//   [server]   listen, realtime_listen (host:port), public_url
//   [database] url (sqlite:///path, or postgresql://user[:password]@host[:port]/database for
//              several instances on one database)
//   [slack]    client_id, client_secret, app_token (Socket Mode) or signing_secret (Events API),
//              api_url, authorize_url
//   [secrets]  key_file
//   [program]  enforced_lowest_build, recommended_lowest_build, oauth_user_agent (what the relay's
//              system constants tell the program)
// ';' and '#' start a comment, at the start of a line or after a value. A key missing where there
// is no default, a value that does not parse, or a key the relay does not know stops the start
// with one line naming the key.
struct RelayConfig
{
    struct Endpoint
    {
        QHostAddress address;
        quint16 port = 0; // 0: any free port (tests)

        bool operator==(const Endpoint &) const = default;
    };

    // How Slack delivers events: over a Socket Mode WebSocket the relay opens (with the app token),
    // or as signed HTTP posts to the public URL (checked with the signing secret).
    enum class Delivery
    {
        SocketMode,
        EventsApi,
    };

    Endpoint listen{QHostAddress(QHostAddress::LocalHost), 8100};
    Endpoint realtimeListen{QHostAddress(QHostAddress::LocalHost), 8101};
    QUrl publicUrl;
    QString databaseUrl = QStringLiteral("sqlite:///var/lib/quillfen-relay/relay.db");
    QString slackClientId;
    QString slackClientSecret;
    QString slackAppToken;
    QString slackSigningSecret;
    QUrl slackApiUrl{QStringLiteral("https://slack.com/api")};
    QUrl slackAuthorizeUrl{QStringLiteral("https://slack.com/oauth/v2/authorize")};
    QString keyFile = QStringLiteral("/var/lib/quillfen-relay/secret.key");
    int enforcedLowestBuild = 0;
    int recommendedLowestBuild = 0;
    QString oauthUserAgent;

    // Socket Mode whenever an app token is set.
    Delivery delivery() const { return slackAppToken.isEmpty() ? Delivery::EventsApi : Delivery::SocketMode; }

    // The configuration, or the one line that says what is wrong ("[slack] client_id is missing").
    static std::variant<RelayConfig, QString> parse(const QString &text);
    // The same for a file; a file that cannot be read is named in the line.
    static std::variant<RelayConfig, QString> load(const QString &path);
};
