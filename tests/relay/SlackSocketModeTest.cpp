#include "SlackSocketMode.h"
#include "FakeSlackApp.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using State = SlackSocketMode::State;

namespace {

constexpr int timeout = 10000;
const QByteArray appToken = "xapp-1-A0FAKE-1-secret";

QJsonObject messageEvent(const QString &text)
{
    return {{QStringLiteral("type"), QStringLiteral("event_callback")},
            {QStringLiteral("event_id"), QString(QStringLiteral("Ev-") + text)},
            {QStringLiteral("event"), QJsonObject{{QStringLiteral("type"), QStringLiteral("message")},
                                                  {QStringLiteral("channel"), QStringLiteral("C1")},
                                                  {QStringLiteral("text"), text}}}};
}

struct Link
{
    explicit Link(const FakeSlackApp &slack, QByteArray token = appToken)
        : socketMode({.apiUrl = slack.apiUrl(), .appToken = std::move(token), .firstRetry = 20ms, .maxRetry = 80ms})
    {
        socketMode.setHandler([this](const QJsonObject &payload, int retryAttempt) {
            const QString text =
                payload.value(QLatin1String("event")).toObject().value(QLatin1String("text")).toString();
            received << QStringLiteral("%1/%2").arg(text).arg(retryAttempt);
            return !text.startsWith(QLatin1String("unkept"));
        });
    }
    SlackSocketMode socketMode;
    QStringList received;
};

} // namespace

// An event is acknowledged only once the relay kept it; Slack delivers the others again.
TEST(SlackSocketModeTest, KeptEventsAreAcknowledgedTheOthersComeAgain)
{
    FakeSlackApp slack(appToken);
    Link link(slack);
    link.socketMode.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.socketMode.state() == State::Connected; }, timeout));

    const QString first = slack.deliver(messageEvent(QStringLiteral("hello")));
    const QString unkept = slack.deliver(messageEvent(QStringLiteral("unkept")));
    const QString again = slack.deliver(messageEvent(QStringLiteral("hello")), 1);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return link.received.size() == 3 && slack.acknowledged().size() == 2; }, timeout));
    EXPECT_EQ(link.received,
              (QStringList{QStringLiteral("hello/0"), QStringLiteral("unkept/0"), QStringLiteral("hello/1")}));
    EXPECT_EQ(slack.acknowledged(), (QStringList{first, again}));
    EXPECT_FALSE(slack.acknowledged().contains(unkept));
}

// Slack refreshes connections now and then, and a network drops them: the link comes back by
// itself; only a link Slack turned off stays off.
TEST(SlackSocketModeTest, ARefreshOrALostSocketReconnectsADisabledLinkStaysOff)
{
    FakeSlackApp slack(appToken);
    Link link(slack);
    link.socketMode.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return slack.opens() == 1 && slack.openConnections() == 1; }, timeout));

    slack.sendDisconnect(QStringLiteral("refresh_requested"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return slack.opens() == 2 && slack.openConnections() == 1; }, timeout));
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.socketMode.state() == State::Connected; }, timeout));

    slack.dropConnections();
    ASSERT_TRUE(QTest::qWaitFor([&] { return slack.opens() == 3 && slack.openConnections() == 1; }, timeout));
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.socketMode.state() == State::Connected; }, timeout));
    slack.deliver(messageEvent(QStringLiteral("after the drop")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.received.size() == 1; }, timeout));

    slack.sendDisconnect(QStringLiteral("link_disabled"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.socketMode.state() == State::Disabled; }, timeout));
    EXPECT_EQ(link.socketMode.connectionsOpened(), 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return slack.openConnections() == 0; }, timeout));
    EXPECT_EQ(slack.opens(), 3);
}

TEST(SlackSocketModeTest, ARefusedTokenStopsAFailingOpenIsRetried)
{
    FakeSlackApp slack(appToken);
    {
        Link refused(slack, "xapp-1-revoked");
        refused.socketMode.start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return refused.socketMode.state() == State::Disabled; }, timeout));
        EXPECT_EQ(slack.opens(), 1);
        EXPECT_EQ(refused.socketMode.connectionsOpened(), 0);
    }

    slack.scriptOpenReply(R"({"ok":false,"error":"internal_error"})");
    Link link(slack);
    QSignalSpy states(&link.socketMode, &SlackSocketMode::stateChanged);
    link.socketMode.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return slack.opens() >= 3; }, timeout));
    EXPECT_TRUE(states.contains(QVariantList{QVariant::fromValue(State::Waiting)}));
    slack.scriptOpenReply({});
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.socketMode.state() == State::Connected; }, timeout));

    link.socketMode.stop();
    EXPECT_EQ(link.socketMode.state(), State::Stopped);
    ASSERT_TRUE(QTest::qWaitFor([&] { return slack.openConnections() == 0; }, timeout));
}
