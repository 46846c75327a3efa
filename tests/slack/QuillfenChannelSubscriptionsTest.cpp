// The channel subscriptions against the relay contract server: one request for a burst of
// schedules, nothing without accounts, the session check before a never-established set, local
// saves for workspaces that are switched off, and what the server's refusals do to the sets.
#include "SlackLiveTestSupport.h"

namespace {

// Adds a counter of change notifications to the live fixture. The tests compare it with exact
// numbers, so a test whose setup already posts some sets it back to zero before the part it
// measures.
class ChannelSubscriptionsTest : public SlackLiveFixture
{
protected:
    void SetUp() override
    {
        // The counter is registered after the base setup, so nothing posted during that setup is
        // counted.
        SlackLiveFixture::SetUp();
        NotificationCenter::defaultCenter().addObserver(&observer,
                                                        QuillfenChannelSubscriptions::didChangeNotificationName(),
                                                        [this](const Notification &) { ++notifications; });
    }
    // Lets what is queued on the main thread run, then waits for every sync to end.
    bool settle()
    {
        // A scheduled sync is only queued at first. Without this pass the wait below could find
        // isStating() still false and return before the sync had begun.
        QCoreApplication::processEvents();
        // False means that a sync was still running after ten seconds, which is why callers assert
        // the result.
        return QTest::qWaitFor([&] { return !subscriptions->isStating(); }, 10000);
    }
    // Reads the relay's own store, not the account, so a test can tell what reached the server
    // from what was only saved locally. The linkage must exist, as the result is dereferenced
    // unchecked.
    QStringList relayMemberships(qint64 linkageId)
    {
        return relay.store().linkage(relaySession(), linkageId)->memberships;
    }

    QObject observer;
    // A sync adds two, one at its start and one at its end; a purely local save adds one.
    int notifications = 0;
};

// The channels the bot is in, by id and name. C3, used further down, is left out on purpose so
// that the relay refuses it.
const QMap<QString, QString> bot{{QStringLiteral("C1"), QStringLiteral("general")},
                                 {QStringLiteral("C2"), QStringLiteral("random")}};

TEST_F(ChannelSubscriptionsTest, TenSchedulesMakeOneSyncWhoseFailureIsShownWhenAskedFor)
{
    // After the bot's channels come the relay's memberships and then the account's own stored set.
    // Passing std::nullopt for the last one makes a set that was never established.
    const auto acme = linkedAccount(QStringLiteral("T1"), QStringLiteral("Acme"), bot, {QStringLiteral("C1")},
                                    QMap<QString, QString>{{QStringLiteral("C1"), QStringLiteral("general")}});
    // Listening can start a sync of its own. It has to end before the fault is set and the counter
    // cleared, or it would be mixed up with the sync under test.
    listen(acme);
    ASSERT_TRUE(settle());
    relay.fault(QStringLiteral("/api/slack/channel_memberships"), 500, R"({"error":"boom"})");
    notifications = 0;
    for (int i = 0; i < 10; ++i) {
        // Only the fifth call asks to hear of failures, and five calls that don't ask follow it.
        // The alert below therefore shows that one asking call is enough for the merged sync and
        // that later ones don't cancel it.
        subscriptions->scheduleSyncAskedFor(i == 4);
    }
    ASSERT_TRUE(settle());
    // Ten separate syncs would count twenty here, not two.
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifications == 2; }, 10000));
    EXPECT_EQ(notifications, 2); // one sync: started and ended
    ASSERT_EQ(subscriptionAlerts.size(), 1);
    EXPECT_EQ(subscriptionAlerts[0].message,
              QStringLiteral("Quillfen could not tell the server which channels to listen to."));
    EXPECT_TRUE(logged(QStringLiteral("Quillfen: could not tell the server what to listen to:")));

    // A sync nobody asked for only logs.
    subscriptions->scheduleSyncAskedFor(false);
    ASSERT_TRUE(settle());
    // The counter was not reset, so the second sync takes it from 2 to 4, while the alerts stay at
    // the one from before.
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifications == 4; }, 10000));
    EXPECT_EQ(subscriptionAlerts.size(), 1);
}

TEST_F(ChannelSubscriptionsTest, WithoutSlackAccountsNothingIsSent)
{
    // If a request did go out it would fail, and since the sync is asked for, the failure would
    // show up as an alert in the last check.
    relay.fault(QStringLiteral("/api/slack/channel_memberships"), 500, R"({"error":"boom"})");
    subscriptions->scheduleSyncAskedFor(true);
    QCoreApplication::processEvents();
    // The second pass runs whatever the first one queued.
    QCoreApplication::processEvents();
    EXPECT_FALSE(subscriptions->isStating());
    EXPECT_EQ(notifications, 0);
    EXPECT_TRUE(subscriptionAlerts.isEmpty());
}

TEST_F(ChannelSubscriptionsTest, ANeverEstablishedSetIsTakenFromTheServerFirst)
{
    // The server lists C1 and C2 for this linkage, while the account has no set at all.
    const auto acme = linkedAccount(QStringLiteral("T1"), QStringLiteral("Acme"), bot,
                                    {QStringLiteral("C1"), QStringLiteral("C2")}, std::nullopt);
    listen(acme);
    ASSERT_TRUE(settle());
    std::optional<QuillfenChannelMembershipUpdate> update;
    // The callback's answer stays empty on failure, so the wait below then times out instead of
    // passing.
    subscriptions->sync(std::nullopt, std::nullopt, [&](auto answer, auto) { update = answer; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return update.has_value(); }, 10000));
    EXPECT_EQ(stored(QStringLiteral("T1"))->channels(), bot);
    // The server's list is unchanged: the missing local set was not sent as an empty one, which
    // would have cleared it.
    EXPECT_EQ(relayMemberships(*acme->linkageId()), (QStringList{QStringLiteral("C1"), QStringLiteral("C2")}));
}

TEST_F(ChannelSubscriptionsTest, SavingForASwitchedOffWorkspaceStaysLocal)
{
    // The account is linked but never passed to listen(), which is what leaves the workspace
    // switched off.
    const auto acme = linkedAccount(QStringLiteral("T1"), QStringLiteral("Acme"), bot, {QStringLiteral("C1")},
                                    QMap<QString, QString>{{QStringLiteral("C1"), QStringLiteral("general")}});
    bool done = false;
    std::optional<QuillfenChannelMembershipUpdate> update;
    std::optional<RelayAPIError> error;
    subscriptions->setChannels({{QStringLiteral("C2"), QStringLiteral("random")}}, acme, [&](auto u, auto e) {
        done = true;
        update = u;
        error = e;
    });
    // No event loop runs between the call and this check, so the callback has to come before
    // setChannels() returns. As update and error both stay empty here, the flag is the only sign
    // that it came.
    ASSERT_TRUE(done);
    EXPECT_FALSE(update.has_value());
    EXPECT_FALSE(error.has_value());
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(stored(QStringLiteral("T1"))->channels(),
              (QMap<QString, QString>{{QStringLiteral("C2"), QStringLiteral("random")}}));
    // The account now holds C2 while the server still holds C1: the change was not sent.
    EXPECT_EQ(relayMemberships(*acme->linkageId()), QStringList{QStringLiteral("C1")});
}

TEST_F(ChannelSubscriptionsTest, SavingForAListenedWorkspaceWithoutLinkageFailsNotLinked)
{
    const auto acme = linkedAccount(QStringLiteral("T1"), QStringLiteral("Acme"), bot, {}, std::nullopt);
    listen(acme);
    ASSERT_TRUE(settle());
    // The server lost the link meanwhile; so does the account.
    relaySession().linkages.clear();
    // With the id gone on both sides, the account cannot go on using a linkage the server has
    // dropped.
    acme->setLinkageId(std::nullopt);
    acme->save();
    std::optional<RelayAPIError> error;
    subscriptions->setChannels(bot, acme, [&](auto, auto e) { error = e; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return error.has_value(); }, 10000));
    EXPECT_TRUE(error->is(QuillfenServerError::notLinked));
    // Either trace is accepted: the workspace was left out of the request, or the account was
    // marked as needing authentication.
    EXPECT_TRUE(logged(QStringLiteral("Quillfen: the server has no linkage for T1, leaving its channels out")) ||
                stored(QStringLiteral("T1"))->needsAuthentication());
    EXPECT_FALSE(subscriptions->isStating());
}

TEST_F(ChannelSubscriptionsTest, RefusedChannelsDropOutUnlessSlackWasUnreachable)
{
    const auto acme = linkedAccount(QStringLiteral("T1"), QStringLiteral("Acme"), bot, {QStringLiteral("C1")},
                                    QMap<QString, QString>{{QStringLiteral("C1"), QStringLiteral("general")}});
    listen(acme);
    ASSERT_TRUE(settle());
    const QMap<QString, QString> wanted{{QStringLiteral("C1"), QStringLiteral("general")},
                                        {QStringLiteral("C3"), QStringLiteral("no-bot")}};
    // The relay refuses C3: the bot is not in it.
    std::optional<QuillfenChannelMembershipUpdate> update;
    subscriptions->setChannels(wanted, acme, [&](auto u, auto) { update = u; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return update.has_value(); }, 10000));
    ASSERT_EQ(update->rejected.size(), 1);
    EXPECT_EQ(update->rejected[0].error, QStringLiteral("bot_not_in_channel"));
    // The stored set is the wanted one without the refused channel: C1 and C3 were asked for, C3
    // was refused, C1 remains.
    EXPECT_EQ(stored(QStringLiteral("T1"))->channels(),
              (QMap<QString, QString>{{QStringLiteral("C1"), QStringLiteral("general")}}));

    // Slack could not be asked about C3: it stays under the name the user saw.
    const QJsonObject c1{{QStringLiteral("linkage_id"), *acme->linkageId()},
                         {QStringLiteral("team_id"), QStringLiteral("T1")},
                         {QStringLiteral("channel_id"), QStringLiteral("C1")},
                         {QStringLiteral("name"), QStringLiteral("general")},
                         {QStringLiteral("channel"), QStringLiteral("slack:1:C1")}};
    // A refusal travels inside a successful answer, hence status 200 below. Memberships name only
    // C1, so C3 can survive only because of its error code.
    const QJsonObject answer{
        {QStringLiteral("memberships"), QJsonArray{c1}},
        {QStringLiteral("added"), QJsonArray{}},
        {QStringLiteral("removed"), QJsonArray{}},
        {QStringLiteral("rejected"), QJsonArray{QJsonObject{{QStringLiteral("linkage_id"), *acme->linkageId()},
                                                            {QStringLiteral("channel_id"), QStringLiteral("C3")},
                                                            {QStringLiteral("error"), QStringLiteral("upstream_error")},
                                                            {QStringLiteral("detail"), QJsonValue()},
                                                            {QStringLiteral("help_url"), QJsonValue()}}}}};
    relay.fault(QStringLiteral("/api/slack/channel_memberships"), 200, QJsonDocument(answer).toJson());
    // The earlier answer has to be cleared, or the next wait would end at once on it.
    update.reset();
    subscriptions->setChannels(wanted, acme, [&](auto u, auto) { update = u; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return update.has_value(); }, 10000));
    // The answer never mentions the name "no-bot", so it must come from the set that was passed
    // in.
    EXPECT_EQ(stored(QStringLiteral("T1"))->channels(), wanted);
}

TEST_F(ChannelSubscriptionsTest, RemovingAChannelThatIsNotThereChangesNothing)
{
    const auto acme = linkedAccount(QStringLiteral("T1"), QStringLiteral("Acme"), bot, {}, std::nullopt);
    // With no set established there is nothing to remove from, and the call reports false.
    EXPECT_FALSE(subscriptions->removeChannel(QStringLiteral("C1"), *acme));
    acme->setChannels(QMap<QString, QString>{{QStringLiteral("C1"), QStringLiteral("general")}});
    EXPECT_FALSE(subscriptions->removeChannel(QStringLiteral("C2"), *acme));
    EXPECT_EQ(notifications, 0);
    EXPECT_TRUE(subscriptions->removeChannel(QStringLiteral("C1"), *acme));
    // The two calls that removed nothing posted nothing; only the real removal is announced.
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(stored(QStringLiteral("T1"))->channels(), (QMap<QString, QString>()));
}

} // namespace
