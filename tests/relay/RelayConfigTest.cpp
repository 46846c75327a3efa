/*
 * Feeds configuration text to RelayConfig::parse and configuration files to RelayConfig::load, and
 * checks what comes back. Both return a variant holding either a finished RelayConfig or a QString
 * with the problem, so the tests ask which alternative is held before taking the value out. Good
 * input is compared value by value, given keys as well as defaults. Parse problems are compared
 * with their exact wording, so rewording a message in the parser means changing it here too.
 */
#include "RelayConfig.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Covers the syntax as well as the keys: comments starting with ; and with #, a comment after a
// value, a bracketed IPv6 address and a quoted value. The semicolon inside the quotes has to
// survive, while the one after the listen address starts a comment.
const char *const fullConfig = R"(; an operator's file
[server]
listen = 0.0.0.0:9100          ; REST and log-in pages
realtime_listen = [::1]:9101
public_url = https://relay.example.org

[database]
url = sqlite:///srv/relay/relay.db

[slack]
client_id = 123.456
client_secret = "s3cret ; with a semicolon"
app_token = xapp-1-A0-abc
signing_secret = 8f14e45f
api_url = http://127.0.0.1:7000/api
authorize_url = http://127.0.0.1:7000/oauth/v2/authorize

[secrets]
# created on first start
key_file = /srv/relay/secret.key

[program]
enforced_lowest_build = 120
recommended_lowest_build = 140
oauth_user_agent = RelayBrowser/2.0
)";

QString minimal(const QString &extra = {})
{
    return QStringLiteral("[server]\npublic_url = https://relay.example.org\n"
                          "[slack]\nclient_id = id\nclient_secret = secret\napp_token = xapp-1\n") +
           extra;
}

} // namespace

TEST(RelayConfigTest, ReadsEveryKeyAndDefaultsTheRest)
{
    const auto parsed = RelayConfig::parse(QString::fromUtf8(fullConfig));
    ASSERT_TRUE(std::holds_alternative<RelayConfig>(parsed)) << std::get<QString>(parsed).toStdString();
    const RelayConfig &config = std::get<RelayConfig>(parsed);
    // The outer parentheses keep the preprocessor from splitting the macro argument at the comma
    // between the braces.
    EXPECT_EQ(config.listen, (RelayConfig::Endpoint{QHostAddress(QHostAddress::AnyIPv4), 9100}));
    EXPECT_EQ(config.realtimeListen, (RelayConfig::Endpoint{QHostAddress(QHostAddress::LocalHostIPv6), 9101}));
    EXPECT_EQ(config.publicUrl, QUrl(QStringLiteral("https://relay.example.org")));
    EXPECT_EQ(config.databaseUrl, QStringLiteral("sqlite:///srv/relay/relay.db"));
    EXPECT_EQ(config.slackClientId, QStringLiteral("123.456"));
    EXPECT_EQ(config.slackClientSecret, QStringLiteral("s3cret ; with a semicolon"));
    EXPECT_EQ(config.slackAppToken, QStringLiteral("xapp-1-A0-abc"));
    EXPECT_EQ(config.slackSigningSecret, QStringLiteral("8f14e45f"));
    EXPECT_EQ(config.slackApiUrl, QUrl(QStringLiteral("http://127.0.0.1:7000/api")));
    EXPECT_EQ(config.keyFile, QStringLiteral("/srv/relay/secret.key"));
    // Both an app token and a signing secret are given, and the app token decides: Socket Mode
    // wins.
    EXPECT_EQ(config.delivery(), RelayConfig::Delivery::SocketMode);
    EXPECT_EQ(config.enforcedLowestBuild, 120);
    EXPECT_EQ(config.recommendedLowestBuild, 140);
    EXPECT_EQ(config.oauthUserAgent, QStringLiteral("RelayBrowser/2.0"));

    const auto defaults = RelayConfig::parse(minimal());
    ASSERT_TRUE(std::holds_alternative<RelayConfig>(defaults));
    const RelayConfig &d = std::get<RelayConfig>(defaults);
    EXPECT_EQ(d.listen, (RelayConfig::Endpoint{QHostAddress(QHostAddress::LocalHost), 8100}));
    EXPECT_EQ(d.realtimeListen, (RelayConfig::Endpoint{QHostAddress(QHostAddress::LocalHost), 8101}));
    EXPECT_EQ(d.databaseUrl, QStringLiteral("sqlite:///var/lib/quillfen-relay/relay.db"));
    EXPECT_EQ(d.slackApiUrl, QUrl(QStringLiteral("https://slack.com/api")));
    EXPECT_EQ(d.slackAuthorizeUrl, QUrl(QStringLiteral("https://slack.com/oauth/v2/authorize")));
    EXPECT_EQ(d.keyFile, QStringLiteral("/var/lib/quillfen-relay/secret.key"));

    // Without an app token the signing secret is enough and selects the Events API. The plain http
    // address shows that public_url need not be https.
    const auto events = RelayConfig::parse(
        QStringLiteral("[server]\npublic_url = http://relay.lan\n[slack]\nclient_id = a\nclient_secret = b\n"
                       "signing_secret = c\n"));
    ASSERT_TRUE(std::holds_alternative<RelayConfig>(events));
    EXPECT_EQ(std::get<RelayConfig>(events).delivery(), RelayConfig::Delivery::EventsApi);
}

// Whatever is wrong stops the start with one line that names the key.
TEST(RelayConfigTest, AMissingOrWrongValueIsOneLineNamingTheKey)
{
    // Several rows append a second [server] or [slack] block to the minimal text. Repeating a
    // section continues it, while repeating a key inside it is an error, as the row with client_id
    // = again shows. Port 70000 fails because ports end at 65535, and example.org:80 fails because
    // it has a host name where an address is expected.
    const struct
    {
        QString text;
        const char *problem;
    } cases[] = {
        {QStringLiteral("[slack]\nclient_id = a\nclient_secret = b\napp_token = xapp-1\n"),
         "[server] public_url is missing"},
        {minimal().replace(QStringLiteral("client_id = id\n"), QString()), "[slack] client_id is missing"},
        {minimal().replace(QStringLiteral("client_secret = secret\n"), QString()), "[slack] client_secret is missing"},
        {minimal().replace(QStringLiteral("app_token = xapp-1\n"), QString()),
         "[slack] app_token (Socket Mode) or signing_secret (Events API) is missing"},
        {minimal().replace(QStringLiteral("xapp-1"), QStringLiteral("xoxb-1")),
         "[slack] app_token is not an app-level token (xapp-…)"},
        {minimal(QStringLiteral("[server]\n"))
             .replace(QStringLiteral("public_url = https://relay.example.org"),
                      QStringLiteral("public_url = relay.example.org")),
         "[server] public_url is not an http or https URL"},
        {minimal(QStringLiteral("[server]\nlisten = 127.0.0.1\n")),
         "[server] listen is not host:port (e.g. 127.0.0.1:8100)"},
        {minimal(QStringLiteral("[server]\nlisten = 127.0.0.1:70000\n")),
         "[server] listen is not host:port (e.g. 127.0.0.1:8100)"},
        {minimal(QStringLiteral("[server]\nrealtime_listen = example.org:80\n")),
         "[server] realtime_listen is not host:port (e.g. 127.0.0.1:8100)"},
        {minimal(QStringLiteral("[server]\nlisten = 127.0.0.1:8100\nrealtime_listen = 127.0.0.1:8100\n")),
         "[server] realtime_listen must differ from listen: the real-time endpoint has a port of its own (a reverse "
         "proxy can put both behind one address)"},
        {minimal(QStringLiteral("[database]\nurl = mysql://db\n")),
         "[database] url is neither sqlite:///path nor postgresql://user@host/database"},
        {minimal(QStringLiteral("[program]\nenforced_lowest_build = -1\n")),
         "[program] enforced_lowest_build is not a build number (0 or more)"},
        {minimal(QStringLiteral("[slack]\nclient_secre = typo\n")),
         "[slack] client_secre is not a key the relay knows"},
        {minimal(QStringLiteral("[slak]\nclient_id = x\n")), "[slak] is not a section the relay knows"},
        {minimal(QStringLiteral("[slack]\nclient_id = again\n")), "[slack] client_id is given twice"},
        {minimal(QStringLiteral("[secrets]\nkey_file =\n")), "[secrets] key_file is empty"},
        {QStringLiteral("public_url = x\n"), "line 1: a key outside any section"},
        {minimal(QStringLiteral("[server\n")), "line 7: a section name lacks its ']'"},
        {minimal(QStringLiteral("just words\n")), "line 7: expected key = value"},
    };
    for (const auto &c : cases) {
        // Adds the row's text to a failure, since the ASSERT below would not say which row broke.
        SCOPED_TRACE(c.text.toStdString());
        const auto parsed = RelayConfig::parse(c.text);
        ASSERT_TRUE(std::holds_alternative<QString>(parsed));
        EXPECT_EQ(std::get<QString>(parsed).toStdString(), c.problem);
    }
}

TEST(RelayConfigTest, AFileThatCannotBeReadOrIsWrongIsNamed)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("absent.ini"));
    const auto absent = RelayConfig::load(missing);
    ASSERT_TRUE(std::holds_alternative<QString>(absent));
    // The path prefix is pinned down, the reason that follows it is not.
    EXPECT_TRUE(std::get<QString>(absent).startsWith(missing + QStringLiteral(": ")));

    const QString wrong = dir.filePath(QStringLiteral("relay.ini"));
    QFile file(wrong);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[server]\npublic_url = ftp://x\n");
    // Closing writes out the buffered text before load() opens the same path.
    file.close();
    const auto parsed = RelayConfig::load(wrong);
    ASSERT_TRUE(std::holds_alternative<QString>(parsed));
    // The [slack] keys are absent too, yet the bad public_url is the one problem reported. load()
    // puts the path in front of the wording parse() uses.
    EXPECT_EQ(std::get<QString>(parsed), wrong + QStringLiteral(": [server] public_url is not an http or https URL"));
}
