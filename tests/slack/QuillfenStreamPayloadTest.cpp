// The relay's stream payloads, the grouping of refused channels and the channels a linkage keeps
// after a channel-set request: tables of the edge cases.
#include "QuillfenStreamPayload.h"
#include "QuillfenChannelMembershipRejectionGroup.h"
#include "QuillfenWireRecords.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

struct PayloadCase
{
    const char *name;
    QByteArray data;
    // "unreadable", "message", "membership", "linkage", "session", "deletion"
    const char *outcome;
    // For messages: whether a Slack origin can be made of it.
    bool hasOrigin = false;
};

void PrintTo(const PayloadCase &c, std::ostream *os)
{
    *os << c.name;
}

class PayloadDecodingTest : public ::testing::TestWithParam<PayloadCase>
{};

TEST_P(PayloadDecodingTest, Decodes)
{
    const PayloadCase &c = GetParam();
    const auto payload = QuillfenStreamPayload::fromData(c.data);
    const std::string outcome = c.outcome;
    if (outcome == "unreadable") {
        EXPECT_FALSE(payload.has_value());
        return;
    }
    ASSERT_TRUE(payload.has_value());
    if (outcome == "message") {
        ASSERT_NE(payload->message(), nullptr);
        EXPECT_EQ(SlackMessageOrigin::fromMessage(*payload->message()).has_value(), c.hasOrigin);
        return;
    }
    ASSERT_NE(payload->event(), nullptr);
    const QuillfenStreamEvent::Kind kind = outcome == "membership" ? QuillfenStreamEvent::slackMembershipRemoved
                                           : outcome == "linkage"  ? QuillfenStreamEvent::linkageRemoved
                                           : outcome == "deletion" ? QuillfenStreamEvent::slackMessageDeleted
                                                                   : QuillfenStreamEvent::sessionRemoved;
    EXPECT_EQ(payload->event()->kind, kind);
}

const QByteArray slackMessage =
    R"({"type":"message","provider":"slack","text":"hi","slack":{"ts":"1.2","channel_id":"C1","team_id":"T1"}})";

INSTANTIATE_TEST_SUITE_P(
    Payloads, PayloadDecodingTest,
    ::testing::Values(
        PayloadCase{"NotJson", "hello", "unreadable"}, PayloadCase{"JsonArray", "[1,2]", "unreadable"},
        PayloadCase{"UnknownType", R"({"type":"notice"})", "unreadable"},
        PayloadCase{"NoType", R"({"provider":"slack","text":"x"})", "unreadable"},
        PayloadCase{"SlackMessage", slackMessage, "message", true},
        PayloadCase{"MessageWithoutProvider", R"({"type":"message","text":"x"})", "unreadable"},
        PayloadCase{"MessageWithEmptyProvider", R"({"type":"message","provider":"","text":"x"})", "unreadable"},
        PayloadCase{
            "OtherProvider",
            R"({"type":"message","provider":"teams","text":"x","teams":{"ts":"1","channel_id":"C","team_id":"T"}})",
            "message", false},
        PayloadCase{"OriginWithoutTs",
                    R"({"type":"message","provider":"slack","text":"x","slack":{"channel_id":"C1","team_id":"T1"}})",
                    "message", false},
        PayloadCase{
            "OriginWithEmptyTeam",
            R"({"type":"message","provider":"slack","text":"x","slack":{"ts":"1","channel_id":"C1","team_id":""}})",
            "message", false},
        PayloadCase{"ProviderDataNotAnObject", R"({"type":"message","provider":"slack","text":"x","slack":[1]})",
                    "message", false},
        PayloadCase{"MembershipRemoved",
                    R"({"type":"event","event":"slack:membership_removed","slack":{"team_id":"T1","channel_id":"C1"}})",
                    "membership"},
        PayloadCase{"MembershipRemovedWithoutChannel",
                    R"({"type":"event","event":"slack:membership_removed","slack":{"team_id":"T1"}})", "unreadable"},
        PayloadCase{"LinkageRemoved", R"({"type":"event","event":"linkage_removed","linkage_id":7})", "linkage"},
        PayloadCase{"LinkageRemovedWithoutId", R"({"type":"event","event":"linkage_removed"})", "unreadable"},
        PayloadCase{"LinkageRemovedWithTextId", R"({"type":"event","event":"linkage_removed","linkage_id":"7"})",
                    "unreadable"},
        PayloadCase{"SessionRemoved", R"({"type":"event","event":"session_removed"})", "session"},
        PayloadCase{
            "MessageDeleted",
            R"({"type":"event","event":"slack:message_deleted","slack":{"team_id":"T1","channel_id":"C1","ts":"1.2"}})",
            "deletion"},
        PayloadCase{"MessageDeletedWithoutTs",
                    R"({"type":"event","event":"slack:message_deleted","slack":{"team_id":"T1","channel_id":"C1"}})",
                    "unreadable"},
        PayloadCase{"UnknownEvent", R"({"type":"event","event":"party"})", "unreadable"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(StreamPayloadTest, MessageMembersFollowTheirRules)
{
    const auto payload = QuillfenStreamPayload::fromData(
        R"({"type":"message","provider":"slack","text":42,"slack":{"ts":"1.5","channel_id":"C1","team_id":"T1",
            "user":7,"user_names":{"U1":"ann","U2":3},"channel_names":"none","user_group_names":{"S1":"ops"}}})");
    ASSERT_TRUE(payload && payload->message());
    EXPECT_EQ(payload->message()->text, QString()); // not a text: empty, so the client ignores it
    const auto origin = SlackMessageOrigin::fromMessage(*payload->message());
    ASSERT_TRUE(origin);
    EXPECT_EQ(origin->ts, QStringLiteral("1.5"));
    EXPECT_FALSE(origin->userId.has_value());
    EXPECT_EQ(origin->userNames, (SlackMessageOrigin::NameMap{{QStringLiteral("U1"), QStringLiteral("ann")}}));
    EXPECT_TRUE(origin->channelNames.isEmpty());
    EXPECT_EQ(origin->userGroupNames, (SlackMessageOrigin::NameMap{{QStringLiteral("S1"), QStringLiteral("ops")}}));

    EXPECT_FALSE(origin->edited);
    const auto edit = QuillfenStreamPayload::fromData(
        R"({"type":"message","provider":"slack","text":"new","slack":{"ts":"1.5","channel_id":"C1","team_id":"T1",
            "edited":true}})");
    ASSERT_TRUE(edit && edit->message());
    EXPECT_TRUE(SlackMessageOrigin::fromMessage(*edit->message())->edited);

    const auto deletion = QuillfenStreamPayload::fromData(
        R"({"type":"event","event":"slack:message_deleted","slack":{"team_id":"T1","channel_id":"C1","ts":"1.5"}})");
    ASSERT_TRUE(deletion && deletion->event());
    EXPECT_EQ(deletion->event()->teamId, QStringLiteral("T1"));
    EXPECT_EQ(deletion->event()->channelId, QStringLiteral("C1"));
    EXPECT_EQ(deletion->event()->ts, QStringLiteral("1.5"));

    const auto linkage =
        QuillfenStreamPayload::fromData(R"({"type":"event","event":"linkage_removed","linkage_id":9.0})");
    ASSERT_TRUE(linkage && linkage->event());
    EXPECT_EQ(linkage->event()->linkageId, 9);
}

QuillfenChannelMembershipRejection rejection(const char *channel, const char *error,
                                             std::optional<QString> detail = std::nullopt,
                                             std::optional<QString> help = std::nullopt)
{
    return {1, QString::fromLatin1(channel), QString::fromLatin1(error), std::move(detail), std::move(help)};
}

TEST(RejectionGroupTest, GroupsByErrorAndDetailInFirstAppearanceOrder)
{
    const auto groups = QuillfenChannelMembershipRejectionGroup::makeGroups({
        rejection("C1", "not_a_member"),
        rejection("C2", "not_a_member", QStringLiteral("archived")),
        rejection("C3", "not_a_member"),
    });
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0].channelIds, (QStringList{QStringLiteral("C1"), QStringLiteral("C3")}));
    EXPECT_EQ(groups[0].code, QStringLiteral("not_a_member"));
    EXPECT_EQ(groups[0].reason, QuillfenServerError::fromCode(QStringLiteral("not_a_member"), std::nullopt));
    EXPECT_EQ(groups[1].channelIds, QStringList{QStringLiteral("C2")});
    EXPECT_EQ(groups[1].reason,
              QuillfenServerError::fromCode(QStringLiteral("not_a_member"), QStringLiteral("archived")));
}

TEST(RejectionGroupTest, HelpAddressIsTheFirstWebOne)
{
    const auto groups = QuillfenChannelMembershipRejectionGroup::makeGroups({
        rejection("C1", "bot_not_in_channel", std::nullopt, QStringLiteral("javascript:alert(1)")),
        rejection("C2", "bot_not_in_channel", std::nullopt, QStringLiteral("HTTPS://help.example/bot")),
        rejection("C3", "bot_not_in_channel", std::nullopt, QStringLiteral("https://help.example/later")),
        rejection("C4", "upstream_error", std::nullopt, QStringLiteral("ftp://help.example/")),
    });
    ASSERT_EQ(groups.size(), 2);
    ASSERT_TRUE(groups[0].helpURL);
    EXPECT_EQ(groups[0].helpURL->host(), QStringLiteral("help.example"));
    EXPECT_EQ(groups[0].helpURL->path(), QStringLiteral("/bot"));
    EXPECT_FALSE(groups[1].helpURL.has_value());
}

TEST(ChannelsForTest, ServerMembershipsWithRefusalsOnlyKeptWhenSlackWasUnreachable)
{
    QuillfenChannelMembershipUpdate update;
    update.memberships = {{1, QStringLiteral("T1"), QStringLiteral("C1"), QStringLiteral("general"), QString()},
                          {1, QStringLiteral("T1"), QStringLiteral("C2"), QString(), QString()},
                          {2, QStringLiteral("T2"), QStringLiteral("C9"), QStringLiteral("other"), QString()}};
    update.rejected = {rejection("C3", "bot_not_in_channel"), rejection("C4", "upstream_error"),
                       rejection("C5", "upstream_error")};
    const QMap<QString, QString> requested{{QStringLiteral("C1"), QStringLiteral("general")},
                                           {QStringLiteral("C3"), QStringLiteral("random")},
                                           {QStringLiteral("C4"), QStringLiteral("as seen")}};
    const QMap<QString, QString> expected{{QStringLiteral("C1"), QStringLiteral("general")},
                                          {QStringLiteral("C2"), QStringLiteral("C2")},
                                          {QStringLiteral("C4"), QStringLiteral("as seen")}};
    EXPECT_EQ(update.channelsFor(1, requested), expected);
    EXPECT_EQ(update.channelsFor(2, {}), (QMap<QString, QString>{{QStringLiteral("C9"), QStringLiteral("other")}}));
}

} // namespace
