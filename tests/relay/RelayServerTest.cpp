// The relay contract server's REST side and log-in page, over HTTP as the program will use them.
#include "RelayServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

RelayDatabase::Location sqliteAt(const QString &path)
{
    RelayDatabase::Location location;
    location.path = path;
    return location;
}

// A copy of what one HTTP exchange returned. It owns its bytes, so a test can still read it after
// the network reply has been scheduled for deletion.
struct Answer
{
    // Stays 0 when no HTTP status arrived, for instance after a refused connection, because an
    // unset attribute converts to 0. That matches none of the codes the tests expect.
    int status = 0;
    QByteArray body;
    QByteArray location;
    // A body that is not a JSON object parses to an empty object. Lookups then give undefined
    // values and the expectation fails instead of the test crashing.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

class RelayServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.listen());
        RelayStore::Session &session = *m_server.store().createSession();
        m_token = session.token;
        RelayStore::Linkage linkage;
        linkage.teamId = QStringLiteral("T1");
        linkage.teamName = QStringLiteral("Team One");
        linkage.slackUserId = QStringLiteral("U1");
        linkage.channels = {{QStringLiteral("C1"), QStringLiteral("general")},
                            {QStringLiteral("C2"), QStringLiteral("random")}};
        linkage.memberships = {QStringLiteral("C1")};
        m_linkageId = m_server.store().addLinkage(session.key, linkage)->id;
    }

    // Sends one request and blocks until it finishes. The path may carry a query string, since it
    // is appended to the base URL before parsing. An empty token sends no Authorization header at
    // all, which is how the tests express a missing session.
    Answer request(const QByteArray &method, const QString &path, const QString &token = {},
                   const QByteArray &body = {})
    {
        QNetworkRequest request(QUrl(m_server.baseUrl() + path));
        if (!token.isEmpty()) {
            request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        }
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        // Redirects are left unfollowed so that the 302 and its Location header reach the test.
        // The log-in flow ends in a URL with a custom scheme, which the network manager could not
        // fetch.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply *reply = m_network.sendCustomRequest(request, method, body);
        // Waiting this way keeps the event loop running, which the reply needs in order to
        // progress. The check is EXPECT because a fatal assertion can't be used in a function that
        // returns a value; after ten seconds the test is marked failed but continues.
        EXPECT_TRUE(QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000));
        Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
                      reply->rawHeader("Location")};
        reply->deleteLater();
        return answer;
    }

    RelayServer m_server;
    QNetworkAccessManager m_network;
    QString m_token;
    qint64 m_linkageId = 0;
};

TEST_F(RelayServerTest, UnknownOrMissingSessionIsUnauthorizedWithAnErrorBody)
{
    // The empty string covers a request without the header, and "nobody" covers a well-formed
    // header with an unknown token. Each is tried on four endpoints, so eight requests must all be
    // turned away.
    for (const QString &token : {QString(), QStringLiteral("nobody")}) {
        for (const auto &[method, path] :
             QList<std::pair<QByteArray, QString>>{{"GET", QStringLiteral("/api/session")},
                                                   {"GET", QStringLiteral("/api/slack/channel_memberships")},
                                                   {"PUT", QStringLiteral("/api/slack/channel_memberships")},
                                                   {"DELETE", QStringLiteral("/api/slack/linkages/1")}}) {
            // The body is valid JSON for the PUT, so a 401 there comes from the session check and
            // not from a complaint about the body.
            const Answer answer = request(method, path, token, "{\"memberships\":[]}");
            EXPECT_EQ(answer.status, 401) << path.toStdString();
            EXPECT_EQ(answer.json().value(QStringLiteral("error")).toString(), QStringLiteral("invalid_app_session"));
        }
    }
    // The system constants need no session.
    const Answer constants = request("GET", QStringLiteral("/api/system_constants"));
    EXPECT_EQ(constants.status, 200);
    EXPECT_TRUE(constants.json().value(QStringLiteral("slack")).toObject().value(QStringLiteral("enabled")).toBool());
    EXPECT_TRUE(constants.json().value(QStringLiteral("enforced-lowest-build")).isDouble());
    EXPECT_TRUE(constants.json().value(QStringLiteral("recommended-lowest-build")).isDouble());
}

TEST_F(RelayServerTest, SessionOverviewAndMembershipsCarryTheRecords)
{
    const QJsonObject overview = request("GET", QStringLiteral("/api/session"), m_token).json();
    EXPECT_TRUE(overview.value(QStringLiteral("session")).toObject().value(QStringLiteral("id")).isDouble());
    const QJsonArray linkages =
        overview.value(QStringLiteral("slack")).toObject().value(QStringLiteral("linkages")).toArray();
    // Fatal, because the next line indexes the first element.
    ASSERT_EQ(linkages.size(), 1);
    const QJsonObject linkage = linkages[0].toObject();
    EXPECT_EQ(linkage.value(QStringLiteral("id")).toInteger(), m_linkageId);
    EXPECT_EQ(linkage.value(QStringLiteral("slack_user_id")).toString(), QStringLiteral("U1"));
    EXPECT_EQ(linkage.value(QStringLiteral("workspace")).toObject().value(QStringLiteral("team_id")).toString(),
              QStringLiteral("T1"));
    const QJsonObject membership = linkage.value(QStringLiteral("memberships")).toArray()[0].toObject();
    EXPECT_EQ(membership.value(QStringLiteral("channel_id")).toString(), QStringLiteral("C1"));
    EXPECT_FALSE(membership.value(QStringLiteral("channel")).toString().isEmpty());

    // The team filter is tested from both sides: T1 lists the single C1 membership, and T9, which
    // has no linkage, gives an empty list.
    const QJsonArray listed = request("GET", QStringLiteral("/api/slack/channel_memberships?team_id=T1"), m_token)
                                  .json()
                                  .value(QStringLiteral("memberships"))
                                  .toArray();
    ASSERT_EQ(listed.size(), 1);
    for (const char *key : {"linkage_id", "team_id", "channel_id", "name", "channel"}) {
        EXPECT_TRUE(listed[0].toObject().contains(QLatin1String(key))) << key;
    }
    EXPECT_TRUE(request("GET", QStringLiteral("/api/slack/channel_memberships?team_id=T9"), m_token)
                    .json()
                    .value(QStringLiteral("memberships"))
                    .toArray()
                    .isEmpty());
}

TEST_F(RelayServerTest, PutAnswersTheWholeSetAndTheRefusals)
{
    // Three entries take three paths. C2 is a known channel of the linkage and is accepted, C404
    // is not among its channels, and linkage 999 does not exist. arg() fills both %1 markers with
    // the real linkage ID.
    const QByteArray body = QStringLiteral("{\"memberships\":[{\"linkage_id\":%1,\"channel_id\":\"C2\"},"
                                           "{\"linkage_id\":%1,\"channel_id\":\"C404\"},"
                                           "{\"linkage_id\":999,\"channel_id\":\"C1\"}]}")
                                .arg(m_linkageId)
                                .toUtf8();
    const Answer answer = request("PUT", QStringLiteral("/api/slack/channel_memberships"), m_token, body);
    ASSERT_EQ(answer.status, 200);
    const QJsonObject update = answer.json();
    const auto channelIds = [&](const char *key) {
        QStringList ids;
        for (const QJsonValue &value : update.value(QLatin1String(key)).toArray()) {
            ids << value.toObject().value(QStringLiteral("channel_id")).toString();
        }
        return ids;
    };
    // The PUT replaces the set instead of adding to it. Starting from {C1} with C2 accepted, the
    // result is {C2}, with C2 added and C1 removed. The two refused entries don't stop the
    // accepted one.
    EXPECT_EQ(channelIds("memberships"), QStringList{QStringLiteral("C2")});
    EXPECT_EQ(channelIds("added"), QStringList{QStringLiteral("C2")});
    EXPECT_EQ(channelIds("removed"), QStringList{QStringLiteral("C1")});
    const QJsonArray rejected = update.value(QStringLiteral("rejected")).toArray();
    ASSERT_EQ(rejected.size(), 2);
    // Refusals come back in the order of the request, so C404 is first and linkage 999 second.
    EXPECT_EQ(rejected[0].toObject().value(QStringLiteral("error")).toString(), QStringLiteral("bot_not_in_channel"));
    EXPECT_EQ(rejected[1].toObject().value(QStringLiteral("error")).toString(), QStringLiteral("not_linked"));

    const Answer broken = request("PUT", QStringLiteral("/api/slack/channel_memberships"), m_token, "not json");
    EXPECT_EQ(broken.status, 400);
    EXPECT_EQ(broken.json().value(QStringLiteral("error")).toString(), QStringLiteral("invalid_request"));
}

TEST_F(RelayServerTest, DeletingTheLastLinkageEndsTheSession)
{
    // Done before the real deletion, while the session still exists. Afterwards the same token
    // would give 401 instead of 404.
    const Answer missing = request("DELETE", QStringLiteral("/api/slack/linkages/999"), m_token);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.json().value(QStringLiteral("error")).toString(), QStringLiteral("not_linked"));

    const Answer removed = request("DELETE", QStringLiteral("/api/slack/linkages/%1").arg(m_linkageId), m_token);
    ASSERT_EQ(removed.status, 200);
    EXPECT_EQ(removed.json().value(QStringLiteral("linkage")).toObject().value(QStringLiteral("team_id")).toString(),
              QStringLiteral("T1"));
    EXPECT_TRUE(removed.json().value(QStringLiteral("session_deleted")).toBool());
    // The session had only this linkage, so its token must stop working as soon as the linkage is
    // gone.
    EXPECT_EQ(request("GET", QStringLiteral("/api/session"), m_token).status, 401);
}

TEST_F(RelayServerTest, LogInPageEndsInTheCallbackUrl)
{
    // The log-in pages receive the session token in the query, not in a header, so no third
    // argument is passed here.
    const Answer page = request("GET", QStringLiteral("/users/log-in-with-slack?token=%1&team=T1").arg(m_token));
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.body.contains("/users/log-in-with-slack/authorize"));

    const Answer done =
        request("GET", QStringLiteral("/users/log-in-with-slack/authorize?token=%1&team=T1").arg(m_token));
    EXPECT_EQ(done.status, 302);
    // The result travels entirely in the Location header: the scheme hands the URL to the program,
    // and the query carries the session token, an access token and an ID.
    const QUrl callback(QString::fromUtf8(done.location));
    EXPECT_EQ(callback.scheme(), QStringLiteral("quillfen"));
    const QUrlQuery items(callback);
    EXPECT_EQ(items.queryItemValue(QStringLiteral("token")), m_token);
    EXPECT_FALSE(items.queryItemValue(QStringLiteral("slack_access_token")).isEmpty());
    EXPECT_FALSE(items.queryItemValue(QStringLiteral("id")).isEmpty());

    // A stale token also ends in a redirect, with the error code in the query, so the program
    // learns of the failure the same way it learns of success.
    const Answer unknown = request("GET", QStringLiteral("/users/log-in-with-slack?token=stale"));
    EXPECT_EQ(unknown.status, 302);
    EXPECT_EQ(QUrlQuery(QUrl(QString::fromUtf8(unknown.location))).queryItemValue(QStringLiteral("error")),
              QStringLiteral("invalid_app_session"));
}

// A restart finds every session by its token and every linkage with its tokens, while the file
// holds neither a session token nor a Slack token in the clear.
TEST(RelayStoreTest, KeepsSessionsInItsDatabaseWithoutAnyTokenInTheClear)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("relay.db"));
    const RelaySecrets secrets = RelaySecrets::withRandomKey();
    QString token;
    {
        RelayDatabase database(sqliteAt(path));
        RelayStore store(&database, secrets);
        ASSERT_TRUE(store.problem().isEmpty()) << store.problem().toStdString();
        RelayStore::Session &session = *store.createSession({}, QStringLiteral("Quillfen/1.0"));
        token = session.token;
        RelayStore::Linkage linkage;
        linkage.teamId = QStringLiteral("T1");
        linkage.teamName = QStringLiteral("Trials");
        linkage.accessToken = QStringLiteral("xoxp-user-secret");
        linkage.botToken = QStringLiteral("xoxb-bot-secret");
        linkage.channels.insert(QStringLiteral("C1"), QStringLiteral("general"));
        linkage.memberships = {QStringLiteral("C2"), QStringLiteral("C1")};
        store.addLinkage(session.key, linkage);
        store.createSession(); // a second session, removed again
        store.removeSession(store.sessions().last()->token);
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_FALSE(bytes.contains(token.toUtf8()));
    EXPECT_FALSE(bytes.contains("xoxp-user-secret"));
    EXPECT_FALSE(bytes.contains("xoxb-bot-secret"));
    EXPECT_EQ(QFile::permissions(path) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());

    RelayDatabase database(sqliteAt(path));
    RelayStore again(&database, secrets);
    ASSERT_EQ(again.sessions().size(), 1);
    RelayStore::Session *session = again.session(token);
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(session->token.isEmpty()); // never stored
    EXPECT_EQ(session->userAgent, QStringLiteral("Quillfen/1.0"));
    ASSERT_EQ(session->linkages.size(), 1);
    const RelayStore::Linkage &linkage = session->linkages[0];
    EXPECT_EQ(linkage.teamName, QStringLiteral("Trials"));
    EXPECT_EQ(linkage.accessToken, QStringLiteral("xoxp-user-secret"));
    EXPECT_EQ(linkage.botToken, QStringLiteral("xoxb-bot-secret"));
    EXPECT_EQ(linkage.channels.value(QStringLiteral("C1")), QStringLiteral("general"));
    EXPECT_EQ(linkage.memberships, (QStringList{QStringLiteral("C2"), QStringLiteral("C1")}));
    EXPECT_EQ(again.session(QStringLiteral("not a token")), nullptr);
    // A new session does not reuse an ID from the file.
    EXPECT_GT(again.createSession()->id, session->id);

    // Another key cannot open the Slack tokens: those linkages are left out, the sessions stay.
    RelayStore otherKey(&database, RelaySecrets::withRandomKey());
    ASSERT_NE(otherKey.session(token), nullptr);
    EXPECT_TRUE(otherKey.session(token)->linkages.isEmpty());
}

TEST(RelayStoreTest, AFileThatIsNoDatabaseIsAProblem)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("relay.db"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    RelayDatabase database(sqliteAt(path));
    RelayStore store(&database);
    EXPECT_TRUE(store.problem().startsWith(path + QStringLiteral(": not a database"))) << store.problem().toStdString();
}

} // namespace

namespace {

// A database a relay of the first schema made: migrated in place, its sessions kept.
TEST(RelayDatabaseTest, AnOlderSQLiteDatabaseIsMigratedAndKeepsItsRecords)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("relay.db"));
    const QString key = RelayStore::keyOf(QStringLiteral("older-session"));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("older"));
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        for (const char *statement :
             {"CREATE TABLE sessions (id INTEGER PRIMARY KEY, token_hash TEXT NOT NULL UNIQUE, user_agent TEXT NOT "
              "NULL)",
              "CREATE TABLE linkages (id INTEGER PRIMARY KEY, session_id INTEGER NOT NULL REFERENCES sessions(id) ON "
              "DELETE CASCADE, team_id TEXT NOT NULL, team_name TEXT NOT NULL, slack_user_id TEXT NOT NULL, "
              "display_name TEXT NOT NULL, access_token BLOB NOT NULL, bot_token BLOB NOT NULL, bot_user_id TEXT NOT "
              "NULL)",
              "CREATE TABLE linkage_channels (linkage_id INTEGER NOT NULL REFERENCES linkages(id) ON DELETE CASCADE, "
              "channel_id TEXT NOT NULL, name TEXT NOT NULL, PRIMARY KEY (linkage_id, channel_id))",
              "CREATE TABLE memberships (linkage_id INTEGER NOT NULL REFERENCES linkages(id) ON DELETE CASCADE, "
              "channel_id TEXT NOT NULL, position INTEGER NOT NULL, PRIMARY KEY (linkage_id, channel_id))",
              "PRAGMA user_version = 1"}) {
            ASSERT_TRUE(query.exec(QString::fromLatin1(statement))) << statement;
        }
        query.prepare(
            QStringLiteral("INSERT INTO sessions (id, token_hash, user_agent) VALUES (7, ?, 'Quillfen/1.0')"));
        query.addBindValue(key);
        ASSERT_TRUE(query.exec());
    }
    QSqlDatabase::removeDatabase(QStringLiteral("older"));

    RelayDatabase database(sqliteAt(path));
    ASSERT_TRUE(database.problem().isEmpty()) << database.problem().toStdString();
    EXPECT_EQ(database.versionFound(), 1);
    EXPECT_EQ(database.version(), RelayDatabase::schemaVersion());
    RelayStore store(&database);
    const RelayStore::Session *session = store.sessionWithKey(key);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->id, 7);
    EXPECT_EQ(session->userAgent, QStringLiteral("Quillfen/1.0"));
    // Opened again: nothing left to migrate.
    RelayDatabase again(sqliteAt(path));
    EXPECT_EQ(again.versionFound(), RelayDatabase::schemaVersion());
}

TEST(RelayDatabaseTest, ReadsTheDatabaseAddresses)
{
    struct Case
    {
        const char *url;
        RelayDatabase::Engine engine;
        const char *shown; // the location for messages, or the problem's start
        bool valid;
    };
    const Case cases[] = {
        {"sqlite:///var/lib/relay.db", RelayDatabase::Engine::SQLite, "/var/lib/relay.db", true},
        {"/srv/relay.db", RelayDatabase::Engine::SQLite, "/srv/relay.db", true},
        {"postgresql://relay:pa%40ss@db.example.org:6543/quillfen?sslmode=require", RelayDatabase::Engine::PostgreSQL,
         "postgresql://relay@db.example.org:6543/quillfen", true},
        {"postgres://relay@db/quillfen", RelayDatabase::Engine::PostgreSQL, "postgresql://relay@db:5432/quillfen",
         true},
        {"postgresql://relay@db/", RelayDatabase::Engine::PostgreSQL, "wants a host and a database", false},
        {"postgresql://relay@db/quillfen?options=-c%20x", RelayDatabase::Engine::PostgreSQL,
         "has a query item the relay does not take: options", false},
        {"mysql://db/quillfen", RelayDatabase::Engine::SQLite, "is neither", false},
        {"sqlite://", RelayDatabase::Engine::SQLite, "is not sqlite:///path", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        const auto parsed = RelayDatabase::Location::parse(QString::fromLatin1(c.url));
        ASSERT_EQ(std::holds_alternative<RelayDatabase::Location>(parsed), c.valid);
        if (!c.valid) {
            EXPECT_TRUE(std::get<QString>(parsed).startsWith(QString::fromLatin1(c.shown)))
                << std::get<QString>(parsed).toStdString();
            continue;
        }
        const RelayDatabase::Location &location = std::get<RelayDatabase::Location>(parsed);
        EXPECT_EQ(location.engine, c.engine);
        // Never the password where an operator reads it.
        EXPECT_EQ(location.display(), QString::fromLatin1(c.shown));
    }
    const auto withPassword = std::get<RelayDatabase::Location>(RelayDatabase::Location::parse(
        QStringLiteral("postgresql://relay:pa%40ss@db.example.org:6543/quillfen?sslmode=require")));
    EXPECT_EQ(withPassword.password, QStringLiteral("pa@ss"));
    EXPECT_EQ(withPassword.connectOptions, QStringLiteral("sslmode=require"));
}

} // namespace
