// The relay link's pure parts: addresses, User-Agent, wire records and errors.
#include "QuillfenServerEnvironment.h"
#include "QuillfenServerError.h"
#include "QuillfenUserAgent.h"
#include "QuillfenWireRecords.h"
#include "UserDefaults.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Parses a JSON literal for the decoders under test. Text that is not an object fails the test
// with that text. Without this check a typing error in a rejection case would give an empty
// object, which the decoder refuses too, and the case would pass for the wrong reason.
QJsonObject object(const char *json)
{
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json));
    EXPECT_TRUE(document.isObject()) << json;
    return document.object();
}

// The order of the members matters. The settings need the folder and the environment holds a
// pointer to the settings, so they are built in that order and destroyed in reverse, and the
// settings' last write still finds its folder.
class EnvironmentTest : public ::testing::Test
{
protected:
    QTemporaryDir m_dir;
    UserDefaults m_defaults{m_dir.filePath(QStringLiteral("defaults.json"))};
    QuillfenServerEnvironment m_environment{QuillfenServerEnvironment::production, &m_defaults};
};

TEST_F(EnvironmentTest, DefaultsAreTheBuildsHttpsHosts)
{
    for (const auto value : {QuillfenServerEnvironment::production, QuillfenServerEnvironment::staging}) {
        const QuillfenServerEnvironment environment(value, &m_defaults);
        EXPECT_EQ(environment.serverURL().scheme(), QStringLiteral("https"));
        // The stream address is kept as https; only webSocketURL changes the scheme.
        EXPECT_EQ(environment.streamURL().scheme(), QStringLiteral("https"));
        EXPECT_EQ(environment.webSocketURL().scheme(), QStringLiteral("wss"));
        EXPECT_EQ(environment.keychainServer(), environment.serverURL().host());
    }
    EXPECT_NE(QuillfenServerEnvironment::defaultServerURL(QuillfenServerEnvironment::production),
              QuillfenServerEnvironment::defaultServerURL(QuillfenServerEnvironment::staging));
}

// Changes the stored server address step by step and checks that serverURL and keychainServer move
// together, so that keyring items stay with the server they belong to.
TEST_F(EnvironmentTest, ServerOverrideAppliesOnlyWhenItIsAUrl)
{
    const QUrl fallback = QuillfenServerEnvironment::defaultServerURL(QuillfenServerEnvironment::production);
    // The refused rows fail in different ways: no value, empty text, text without a scheme, an
    // IPv6 bracket that is never closed, and a number instead of text.
    const struct
    {
        QVariant stored;
        QString expected; // empty: the default
    } cases[] = {
        {QVariant(), {}},
        {QStringLiteral(""), {}},
        {QStringLiteral("not a url"), {}},
        {QStringLiteral("http://[::1"), {}},
        {42, {}},
        {QStringLiteral("http://127.0.0.1:8100"), QStringLiteral("http://127.0.0.1:8100")},
        {QStringLiteral("https://relay.example.org/base"), QStringLiteral("https://relay.example.org/base")},
    };
    for (const auto &c : cases) {
        // The same environment object serves every row, so it has to read the setting on each
        // call. An address remembered from an earlier row would fail the next one. The invalid
        // QVariant of the first row leaves the key unset.
        m_defaults.setValue(QString::fromLatin1(QuillfenServerEnvironment::serverURLKey), c.stored);
        const QUrl expected = c.expected.isEmpty() ? fallback : QUrl(c.expected);
        EXPECT_EQ(m_environment.serverURL(), expected) << c.stored.toString().toStdString();
        EXPECT_EQ(m_environment.keychainServer(), expected.host()) << c.stored.toString().toStdString();
    }
    // A different server has its own log-in page and keyring items.
    m_defaults.setValue(QString::fromLatin1(QuillfenServerEnvironment::serverURLKey),
                        QStringLiteral("https://relay.example.org/base"));
    // The log-in path is added to the path of the base: /base stays in front. A base without a
    // path, as below, gets the log-in path alone.
    EXPECT_EQ(m_environment.logInURL(), QUrl(QStringLiteral("https://relay.example.org/base/users/log-in-with-slack")));
    m_defaults.setValue(QString::fromLatin1(QuillfenServerEnvironment::serverURLKey), QStringLiteral("http://h:1"));
    EXPECT_EQ(m_environment.logInURL(), QUrl(QStringLiteral("http://h:1/users/log-in-with-slack")));
}

TEST_F(EnvironmentTest, KeychainServerOfAUrlWithoutHostIsTheProductionHost)
{
    // This parses as the scheme "relay" with the path "8100", not as host and port. It therefore
    // counts as a URL and replaces the default, but has no host to file keyring items under.
    m_defaults.setValue(QString::fromLatin1(QuillfenServerEnvironment::serverURLKey), QStringLiteral("relay:8100"));
    EXPECT_TRUE(m_environment.serverURL().host().isEmpty());
    EXPECT_EQ(m_environment.keychainServer(),
              QuillfenServerEnvironment::defaultServerURL(QuillfenServerEnvironment::production).host());
}

// The socket address takes host and port from the stream setting and replaces the rest. Only http
// becomes ws; https and even ftp become wss. Path, query and fragment give way to the fixed path,
// so /some/path?x=1#f leaves no trace, while port 21 stays.
TEST_F(EnvironmentTest, WebSocketUrlFromTheStreamBase)
{
    const struct
    {
        const char *stream;
        const char *expected;
    } cases[] = {
        {"http://127.0.0.1:8000", "ws://127.0.0.1:8000/connection/websocket"},
        {"https://stream.example.org/some/path?x=1#f", "wss://stream.example.org/connection/websocket"},
        {"ftp://stream.example.org:21/", "wss://stream.example.org:21/connection/websocket"},
        {"", nullptr}, // the default
        {"not a url", nullptr},
    };
    for (const auto &c : cases) {
        m_defaults.setValue(QString::fromLatin1(QuillfenServerEnvironment::streamURLKey), QString::fromUtf8(c.stream));
        QUrl expected;
        if (c.expected != nullptr) {
            expected = QUrl(QString::fromUtf8(c.expected));
        } else {
            // The expected default is derived from the default stream address by the same two
            // replacements, so the test does not depend on the host name.
            expected = QuillfenServerEnvironment::defaultStreamURL(QuillfenServerEnvironment::production);
            expected.setScheme(QStringLiteral("wss"));
            expected.setPath(QStringLiteral("/connection/websocket"));
        }
        EXPECT_EQ(m_environment.webSocketURL(), expected) << c.stream;
        EXPECT_FALSE(m_environment.webSocketURL().hasQuery()) << c.stream;
    }
}

TEST(QuillfenUserAgentTest, NamesVersionBuildSystemAndArchitecture)
{
    const QString agent = QuillfenUserAgent::string();
    // The anchors at both ends allow nothing before or after the four parts. The third group
    // accepts only three numbers with dots, so a raw kernel release such as 6.1.0-18-amd64 would
    // not match.
    const QRegularExpression form(
        QStringLiteral("^Quillfen (\\S+) \\(build (\\S+); Linux (\\d+\\.\\d+\\.\\d+); (\\S+)\\)$"));
    const QRegularExpressionMatch match = form.match(agent);
    ASSERT_TRUE(match.hasMatch()) << agent.toStdString();
    // The third group is not compared, as it depends on the machine running the test. The table
    // below checks that part with fixed input.
    EXPECT_EQ(match.captured(1), QuillfenUserAgent::appVersion());
    EXPECT_EQ(match.captured(2), QuillfenUserAgent::buildNumber());
    EXPECT_EQ(match.captured(4), QSysInfo::buildCpuArchitecture());

    // A kernel release is cut down to three numbers. The suffix "-18-amd64" goes, missing numbers
    // become zero (5.15 gives 5.15.0), leading zeros are dropped (06.01.02 gives 6.1.2), and text
    // without a number at the start gives 0.0.0.
    const std::pair<const char *, const char *> kernels[] = {
        {"6.1.0-18-amd64", "6.1.0"}, {"5.15", "5.15.0"}, {"6", "6.0.0"},
        {"06.01.02", "6.1.2"},       {"", "0.0.0"},      {"weird", "0.0.0"},
    };
    for (const auto &[kernel, expected] : kernels) {
        EXPECT_EQ(QuillfenUserAgent::systemVersion(QString::fromLatin1(kernel)), QString::fromLatin1(expected))
            << kernel;
    }
}

struct RecordCase
{
    const char *name;
    const char *json;
    bool decodes;
};

// Lets GoogleTest name the case in its messages instead of printing the struct's bytes.
void PrintTo(const RecordCase &c, std::ostream *os)
{
    *os << c.name;
}

class MembershipRecordTest : public ::testing::TestWithParam<RecordCase>
{};

// Looks only at whether decoding succeeds: fromJson gives an optional, which stays empty as soon
// as one member does not fit.
TEST_P(MembershipRecordTest, RequiredMembersAndTypesDecide)
{
    const RecordCase &c = GetParam();
    EXPECT_EQ(QuillfenChannelMembership::fromJson(object(c.json)).has_value(), c.decodes) << c.json;
}

// The cases set three rules. The name may be null or absent, but a value of another type spoils
// the record. The channel is required, so missing and null both fail. The linkage_id must be a
// whole number within range: 1.0 passes, since JSON does not tell it from 1, while 1.5, 1e300, "1"
// and true fail. Unknown members are ignored, so a server may add some without breaking the
// decoder.
INSTANTIATE_TEST_SUITE_P(
    Cases, MembershipRecordTest,
    ::testing::Values(
        RecordCase{"complete", R"({"linkage_id":1,"team_id":"T","channel_id":"C","name":"general","channel":"x"})",
                   true},
        RecordCase{"nameNull", R"({"linkage_id":1,"team_id":"T","channel_id":"C","name":null,"channel":"x"})", true},
        RecordCase{"nameAbsent", R"({"linkage_id":1,"team_id":"T","channel_id":"C","channel":"x"})", true},
        RecordCase{"unknownMembers", R"({"linkage_id":1,"team_id":"T","channel_id":"C","channel":"x","new":[1]})",
                   true},
        RecordCase{"integralDouble", R"({"linkage_id":1.0,"team_id":"T","channel_id":"C","channel":"x"})", true},
        RecordCase{"channelMissing", R"({"linkage_id":1,"team_id":"T","channel_id":"C","name":"general"})", false},
        RecordCase{"channelNull", R"({"linkage_id":1,"team_id":"T","channel_id":"C","channel":null})", false},
        RecordCase{"nameNumber", R"({"linkage_id":1,"team_id":"T","channel_id":"C","name":5,"channel":"x"})", false},
        RecordCase{"idText", R"({"linkage_id":"1","team_id":"T","channel_id":"C","channel":"x"})", false},
        RecordCase{"idFraction", R"({"linkage_id":1.5,"team_id":"T","channel_id":"C","channel":"x"})", false},
        RecordCase{"idHuge", R"({"linkage_id":1e300,"team_id":"T","channel_id":"C","channel":"x"})", false},
        RecordCase{"idBool", R"({"linkage_id":true,"team_id":"T","channel_id":"C","channel":"x"})", false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(WireRecordTest, SessionOverviewReadsNestedRecordsAndFindsLinkages)
{
    // Linkages 2 and 3 share team T1 and user U2, so a search by that pair has to choose between
    // them. They also leave out display_name and the workspace's name, which are therefore
    // optional. Memberships nested here carry no linkage_id or team_id, unlike the flat records
    // above.
    const char *json = R"({"session":{"id":7,"user_agent":null},"slack":{"linkages":[
        {"id":1,"slack_user_id":"U1","display_name":"one","workspace":{"team_id":"T1","name":"Team"},
         "memberships":[{"channel_id":"C1","name":null,"channel":"c1"}]},
        {"id":2,"slack_user_id":"U2","workspace":{"team_id":"T1"},"memberships":[]},
        {"id":3,"slack_user_id":"U2","workspace":{"team_id":"T1"},"memberships":[]}]}})";
    const std::optional<QuillfenSessionOverview> overview = QuillfenSessionOverview::fromJson(object(json));
    ASSERT_TRUE(overview);
    EXPECT_EQ(overview->session.id, 7);
    EXPECT_FALSE(overview->session.userAgent);
    // Asserted because the lines below index into the list, which must not happen on a short one.
    ASSERT_EQ(overview->slack.linkages.size(), 3);
    // Calling value(0) gives a default record when the list is empty, so a lost membership fails
    // the comparison instead of ending the program.
    EXPECT_EQ(overview->slack.linkages[0].memberships.value(0).channel, QStringLiteral("c1"));
    EXPECT_EQ(overview->slack.linkages[0].workspace.name, QStringLiteral("Team"));
    EXPECT_EQ(overview->linkageFor(QStringLiteral("T1"), QStringLiteral("U2"))->id, 2); // the first in order
    EXPECT_FALSE(overview->linkageFor(QStringLiteral("t1"), QStringLiteral("U2")));     // exact comparison
    EXPECT_FALSE(overview->linkageFor(QStringLiteral("T1"), QStringLiteral("U3")));

    // One bad nested member spoils the whole answer.
    const char *broken[] = {
        R"({"session":{"id":7},"slack":{"linkages":[{"id":1,"slack_user_id":"U1","workspace":{},"memberships":[]}]}})",
        R"({"session":{"id":7},"slack":{"linkages":[{"id":1,"slack_user_id":"U1","workspace":{"team_id":"T"},"memberships":[{"channel_id":"C"}]}]}})",
        R"({"session":{"id":7},"slack":{"linkages":[1]}})",
        R"({"session":{},"slack":{"linkages":[]}})",
        R"({"session":{"id":7},"slack":{}})",
        R"({"session":{"id":7},"slack":[]})",
        R"({"session":{"id":7}})",
    };
    // Each row lacks or distorts one thing, in this order: the workspace's team_id, a membership's
    // channel, a linkage that is a number, the session's id, the linkages list, slack as an array,
    // and slack missing altogether.
    for (const char *b : broken) {
        EXPECT_FALSE(QuillfenSessionOverview::fromJson(object(b))) << b;
    }
}

// An update must hold all four lists and a removal both of its members, each of the right type.
// One incomplete entry inside a list is enough to refuse the answer.
TEST(WireRecordTest, MembershipUpdateAndRemovalNeedEveryRequiredMember)
{
    const char *update =
        R"({"memberships":[{"linkage_id":1,"team_id":"T","channel_id":"C","channel":"c"}],"added":[],"removed":[],
            "rejected":[{"linkage_id":1,"channel_id":"C9","error":"bot_not_in_channel","detail":null,"help_url":"https://h"}]})";
    const auto decoded = QuillfenChannelMembershipUpdate::fromJson(object(update));
    ASSERT_TRUE(decoded);
    // The size is asserted first because the next lines read entry 0.
    ASSERT_EQ(decoded->rejected.size(), 1);
    EXPECT_EQ(decoded->rejected[0].error, QStringLiteral("bot_not_in_channel"));
    EXPECT_EQ(decoded->rejected[0].helpUrl, QStringLiteral("https://h"));
    // An empty list and a missing one are different things: three empty lists are fine, but
    // without "rejected" the answer is refused.
    EXPECT_FALSE(QuillfenChannelMembershipUpdate::fromJson(object(R"({"memberships":[],"added":[],"removed":[]})")));
    // This rejection has no "error", the code that says why the channel was refused.
    EXPECT_FALSE(QuillfenChannelMembershipUpdate::fromJson(
        object(R"({"memberships":[],"added":[],"removed":[],"rejected":[{"linkage_id":1,"channel_id":"C"}]})")));

    const auto removal = QuillfenLinkageRemoval::fromJson(
        object(R"({"linkage":{"id":4,"team_id":"T","slack_user_id":"U"},"session_deleted":true})"));
    ASSERT_TRUE(removal);
    EXPECT_TRUE(removal->sessionDeleted);
    EXPECT_EQ(removal->linkage.id, 4);
    // The number 1 does not pass for true.
    EXPECT_FALSE(QuillfenLinkageRemoval::fromJson(
        object(R"({"linkage":{"id":4,"team_id":"T","slack_user_id":"U"},"session_deleted":1})")));
    // Here the linkage lacks its slack_user_id.
    EXPECT_FALSE(
        QuillfenLinkageRemoval::fromJson(object(R"({"linkage":{"id":4,"team_id":"T"},"session_deleted":false})")));
    // An object in place of the array is refused rather than read as an empty list.
    EXPECT_FALSE(QuillfenChannelMembershipList::fromJson(object(R"({"memberships":{}})")));
}

TEST(WireRecordTest, MembershipRequestIsTheWantedPairs)
{
    const QuillfenChannelMembershipRequest request{{{1, QStringLiteral("C1")}, {2, QStringLiteral("C2")}}};
    // The bytes can be compared directly because QJsonObject keeps its keys sorted, which puts
    // channel_id before linkage_id whatever order the code inserts them in.
    EXPECT_EQ(request.toJsonBytes(),
              QByteArray(R"({"memberships":[{"channel_id":"C1","linkage_id":1},{"channel_id":"C2","linkage_id":2}]})"));
    // Three pairs go in and two stay, which needs equality and hash to agree: equal pairs must
    // have equal hashes, or the set would keep both. Pairs that share only the linkage remain
    // distinct.
    const QSet<QuillfenChannelMembershipPair> pairs{
        {1, QStringLiteral("C1")}, {1, QStringLiteral("C1")}, {1, QStringLiteral("C2")}};
    EXPECT_EQ(pairs.size(), 2);
    // Encoding and decoding must undo each other for a single pair.
    EXPECT_EQ(QuillfenChannelMembershipPair::fromJson(request.memberships[1].toJson()), request.memberships[1]);
}

// One answer of the server with the error it should become and the exact text the user gets to
// see.
struct ErrorCase
{
    const char *name;
    int status;
    QByteArray body;
    QuillfenServerError expected;
    const char *description;
};

void PrintTo(const ErrorCase &c, std::ostream *os)
{
    *os << c.name;
}

class ServerErrorTest : public ::testing::TestWithParam<ErrorCase>
{};

// Checks the error value and its text separately, since two different errors could read alike. On
// a mismatch the message shows debugDescription, which leaves out the answer's body.
TEST_P(ServerErrorTest, ErrorAnswerBecomesTheErrorWithItsDescription)
{
    const ErrorCase &c = GetParam();
    const QuillfenServerError error = QuillfenServerError::fromResponse(c.status, c.body);
    EXPECT_EQ(error, c.expected) << error.debugDescription().toStdString();
    EXPECT_EQ(error.localizedDescription(), QString::fromUtf8(c.description));
}

// The body decides first: if it is not a JSON object with a text under "error", the result is the
// plain HTTP error, even for 401. Such an error keeps the body as text, or an empty text if it is
// not UTF-8. With a readable code, 401 always means unauthorized. Otherwise the code counts and
// not the status: slack_error gives the same kind of error for 500 and 400. The detail is shown
// for slack_error only; an unknown code such as "quota" is shown without it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerErrorTest,
    ::testing::Values(
        ErrorCase{"unauthorizedWhateverTheCode", 401, R"({"error":"not_linked"})", QuillfenServerError::unauthorized,
                  "This Quillfen session is no longer valid, please log in again."},
        ErrorCase{"unauthorizedNotJson", 401, "Unauthorized", QuillfenServerError::makeHttp(401, "Unauthorized"),
                  "The Quillfen server answered with 401: Unauthorized"},
        ErrorCase{"serverErrorWithoutBody", 502, "", QuillfenServerError::makeHttp(502, ""),
                  "The Quillfen server answered with 502: "},
        ErrorCase{"bodyNotUtf8", 500, QByteArray("\xff\xfe\x80", 3), QuillfenServerError::makeHttp(500, ""),
                  "The Quillfen server answered with 500: "},
        ErrorCase{"errorNotText", 500, R"({"error":5})", QuillfenServerError::makeHttp(500, R"({"error":5})"),
                  R"(The Quillfen server answered with 500: {"error":5})"},
        ErrorCase{"slackErrorWithoutDetail", 500, R"({"error":"slack_error"})",
                  QuillfenServerError::makeSlackRefused(std::nullopt), "Slack refused the request: unknown"},
        ErrorCase{"slackErrorWithDetail", 400, R"({"error":"slack_error","detail":"ratelimited"})",
                  QuillfenServerError::makeSlackRefused(QStringLiteral("ratelimited")),
                  "Slack refused the request: ratelimited"},
        ErrorCase{"unknownCodeHidesDetail", 403, R"({"error":"quota","detail":"secret detail"})",
                  QuillfenServerError::makeRefused(QStringLiteral("quota")),
                  "The Quillfen server refused the request: quota"},
        ErrorCase{"workspace", 404, R"({"error":"workspace_not_found"})", QuillfenServerError::unknownWorkspace,
                  "The Quillfen server does not know this Slack workspace."},
        ErrorCase{"notLinked", 404, R"({"error":"not_linked"})", QuillfenServerError::notLinked,
                  "This Slack workspace is not linked to this Quillfen session, please log in again."},
        ErrorCase{"notAMember", 403, R"({"error":"not_a_member"})", QuillfenServerError::notAMember,
                  "You are not a member of this Slack channel, please join it in Slack first."},
        ErrorCase{"bot", 403, R"({"error":"bot_not_in_channel"})", QuillfenServerError::botNotInChannel,
                  "Please invite the Quillfen bot to this channel first."},
        ErrorCase{"upstream", 503, R"({"error":"upstream_error","detail":"x"})", QuillfenServerError::upstream,
                  "The Quillfen server could not reach Slack, please try again later."}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ServerErrorDescriptionTest, EveryOtherCaseHasItsText)
{
    EXPECT_EQ(QuillfenServerError(QuillfenServerError::noSession).localizedDescription(),
              QStringLiteral("Please log in to Quillfen with Slack first."));
    EXPECT_EQ(QuillfenHTTPError().localizedDescription(),
              QStringLiteral("The server sent a response Quillfen could not read."));
    EXPECT_EQ(RelayAPIError(QuillfenHTTPError()).localizedDescription(), QuillfenHTTPError().localizedDescription());
    // The log form never carries the body.
    EXPECT_FALSE(QuillfenServerError::makeHttp(500, QStringLiteral("body text"))
                     .debugDescription()
                     .contains(QStringLiteral("body")));
    const RelayAPIError answered(QuillfenServerError::makeHttp(502, QStringLiteral("<html>gateway page</html>")));
    EXPECT_TRUE(answered.localizedDescription().contains(QStringLiteral("gateway page")));
    EXPECT_FALSE(answered.logDescription().contains(QStringLiteral("gateway page")));
    EXPECT_EQ(RelayAPIError(QuillfenServerError(QuillfenServerError::upstream)).logDescription(),
              QuillfenServerError(QuillfenServerError::upstream).localizedDescription());
    // Rejections map with the same codes.
    EXPECT_EQ(QuillfenServerError::fromCode(QStringLiteral("bot_not_in_channel"), std::nullopt),
              QuillfenServerError(QuillfenServerError::botNotInChannel));
}

} // namespace
