#include "Dispatch.h"

#include <QTest>

#include <atomic>

#include <gtest/gtest.h>

namespace {

TEST(DispatchTest, CallbackQueueRunsWorkInOrderOnItsOwnThread)
{
    CallbackQueue queue(QStringLiteral("test-queue"));
    QList<int> order;
    QThread *ranOn = nullptr;
    for (int i = 0; i < 5; ++i) {
        queue.post([&, i] {
            order.append(i);
            ranOn = QThread::currentThread();
        });
    }
    queue.postAndWait([] {});
    EXPECT_EQ(order, (QList<int>{0, 1, 2, 3, 4}));
    EXPECT_NE(ranOn, QThread::currentThread());
    EXPECT_EQ(ranOn, queue.context()->thread());
}

TEST(DispatchTest, ObjectsOnTheQueueAreDestroyedOnItsThread)
{
    std::atomic<QThread *> destroyedOn = nullptr;
    QThread *queueThread = nullptr;
    {
        CallbackQueue queue(QStringLiteral("test-queue"));
        queueThread = queue.context()->thread();
        queue.postAndWait([&] {
            auto *child = new QObject(queue.context());
            QObject::connect(child, &QObject::destroyed, [&] { destroyedOn = QThread::currentThread(); });
        });
    }
    EXPECT_EQ(destroyedOn.load(), queueThread);
}

TEST(DispatchTest, MainThreadPostRunsOnTheMainThreadFromAWorker)
{
    CallbackQueue queue(QStringLiteral("test-queue"));
    QThread *ranOn = nullptr;
    queue.post([&] { MainThread::post([&] { ranOn = QThread::currentThread(); }); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ranOn != nullptr; }, 5000));
    EXPECT_EQ(ranOn, QThread::currentThread());
    EXPECT_TRUE(MainThread::isCurrent());
}

TEST(DispatchTest, PostToDropsWorkForADestroyedContext)
{
    bool ran = false;
    auto *context = new QObject;
    MainThread::postTo(context, [&] { ran = true; });
    delete context;
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

} // namespace
