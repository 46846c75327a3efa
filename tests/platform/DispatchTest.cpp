#include "Dispatch.h"

#include <QPointer>
#include <QSemaphore>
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

TEST(DispatchTest, AQueueDestroyedByItsOwnWorkEndsItsThread)
{
    auto *queue = new CallbackQueue(QStringLiteral("test-queue"));
    QPointer<QThread> thread = queue->context()->thread();
    std::atomic<bool> destroyed = false;
    queue->post([queue, &destroyed] {
        delete queue;
        destroyed = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return destroyed.load(); }, 5000));
    // The thread finishes once that work returns, and its object goes with it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return thread.isNull(); }, 5000));
}

TEST(DispatchTest, WorkDroppedByAStopReleasesItsWaiterAndLaterWorkIsRefused)
{
    CallbackQueue queue(QStringLiteral("test-queue"));
    QSemaphore started;
    QSemaphore gate;
    // The running work stops its own queue once released.
    queue.post([&] {
        started.release();
        gate.acquire();
        queue.stop();
    });
    started.acquire();

    // Another thread waits on work behind the running one: queued and then dropped, or refused,
    // it never waits for good.
    std::atomic<bool> entered = false;
    std::atomic<bool> ran = false;
    std::atomic<int> waited = -1;
    std::unique_ptr<QThread> waiter(QThread::create([&] {
        entered = true;
        waited = queue.postAndWait([&] { ran = true; }) ? 1 : 0;
    }));
    waiter->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return entered.load(); }, 5000));
    gate.release();
    ASSERT_TRUE(waiter->wait(5000)) << "postAndWait still waits on work that was dropped";
    EXPECT_EQ(waited.load(), 0);
    EXPECT_FALSE(ran.load());
    queue.stop();

    EXPECT_TRUE(queue.isStopped());
    EXPECT_EQ(queue.context(), nullptr);
    EXPECT_FALSE(queue.post([&] { ran = true; }));
    EXPECT_FALSE(queue.postAndWait([&] { ran = true; }));
    EXPECT_FALSE(ran.load());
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

TEST(DispatchTest, AContextDeliveryRunsOnTheContextsThreadOrNotAtAll)
{
    // Delivered from a worker, run on the thread of the context it was made for.
    CallbackQueue queue(QStringLiteral("test-queue"));
    QObject context;
    QThread *ranOn = nullptr;
    auto *delivery = new ContextDelivery(&context, [&] { ranOn = QThread::currentThread(); });
    queue.post([delivery] { delivery->deliver(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ranOn != nullptr; }, 5000));
    EXPECT_EQ(ranOn, QThread::currentThread());

    // A context gone before the delivery drops it.
    bool ran = false;
    auto *gone = new QObject;
    auto *dropped = new ContextDelivery(gone, [&] { ran = true; });
    delete gone;
    QPointer<ContextDelivery> watch(dropped);
    queue.post([dropped] { dropped->deliver(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch.isNull(); }, 5000)) << "the delivery outlived its work";
    EXPECT_FALSE(ran);
}

} // namespace
