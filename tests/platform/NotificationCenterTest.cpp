#include "NotificationCenter.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

namespace {

TEST(NotificationCenterTest, DeliversByNameAndOptionalObject)
{
    NotificationCenter center;
    QObject observer;
    QObject sender;
    QObject otherSender;
    QStringList seen;
    center.addObserver(&observer, QStringLiteral("kA"), [&](const Notification &n) { seen << n.name; });
    center.addObserver(
        &observer, QStringLiteral("kB"),
        [&](const Notification &n) { seen << n.name + QStringLiteral("@") + n.object->objectName(); }, &sender);
    sender.setObjectName(QStringLiteral("sender"));

    center.post(QStringLiteral("kA"));
    center.post(QStringLiteral("kB"), &otherSender);
    center.post(QStringLiteral("kB"), &sender);
    center.post(QStringLiteral("kC"));
    EXPECT_EQ(seen, (QStringList{QStringLiteral("kA"), QStringLiteral("kB@sender")}));

    center.removeObserver(&observer, QStringLiteral("kA"));
    center.post(QStringLiteral("kA"));
    EXPECT_EQ(seen.size(), 2);
}

TEST(NotificationCenterTest, ObserverIsForgottenWhenDestroyed)
{
    NotificationCenter center;
    int calls = 0;
    {
        QObject observer;
        center.addObserver(&observer, QStringLiteral("kA"), [&](const Notification &) { ++calls; });
        center.post(QStringLiteral("kA"));
    }
    center.post(QStringLiteral("kA"));
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenterTest, PostFromAnotherThreadIsDeliveredOnTheObserversThread)
{
    NotificationCenter center;
    QObject observer;
    QThread *deliveredOn = nullptr;
    QVariantMap info;
    center.addObserver(&observer, QStringLiteral("kA"), [&](const Notification &n) {
        deliveredOn = QThread::currentThread();
        info = n.userInfo;
    });

    std::unique_ptr<QThread> poster(QThread::create([&] {
        center.post(QStringLiteral("kA"), nullptr, {{QStringLiteral("k"), 1}});
    }));
    poster->start();
    ASSERT_TRUE(poster->wait(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return deliveredOn != nullptr; }, 5000));
    EXPECT_EQ(deliveredOn, QThread::currentThread());
    EXPECT_EQ(info.value(QStringLiteral("k")).toInt(), 1);
}

TEST(NotificationCenterTest, QueuedDeliveryIsDroppedAfterTheObserverUnsubscribed)
{
    NotificationCenter center;
    QObject observer;
    int calls = 0;
    center.addObserver(&observer, QStringLiteral("kA"), [&](const Notification &) { ++calls; });
    std::unique_ptr<QThread> poster(QThread::create([&] { center.post(QStringLiteral("kA")); }));
    poster->start();
    ASSERT_TRUE(poster->wait(5000));
    center.removeObserver(&observer); // before the queued delivery runs
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 0);
}

} // namespace
