#include "Dispatch.h"

#include <QCoreApplication>
#include <QSemaphore>

namespace MainThread {

bool isCurrent()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

void post(std::function<void()> work)
{
    if (QCoreApplication *app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
    }
}

void postTo(QObject *context, std::function<void()> work)
{
    if (context != nullptr) {
        QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
    }
}

void runOn(QObject *context, std::function<void()> work)
{
    if (context == nullptr) {
        return;
    }
    if (QThread::currentThread() == context->thread()) {
        work();
    } else {
        QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
    }
}

} // namespace MainThread

CallbackQueue::CallbackQueue(const QString &name) : m_thread(std::make_unique<QThread>())
{
    m_thread->setObjectName(name);
    m_context = new QObject;
    m_context->moveToThread(m_thread.get());
    m_thread->start();
}

CallbackQueue::~CallbackQueue()
{
    // The context and its children (sockets, timers) must die on their own thread.
    QObject *context = m_context;
    QMetaObject::invokeMethod(
        context, [context] { delete context; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
}

void CallbackQueue::post(std::function<void()> work)
{
    QMetaObject::invokeMethod(m_context, std::move(work), Qt::QueuedConnection);
}

void CallbackQueue::postAndWait(std::function<void()> work)
{
    if (isCurrent()) {
        work();
        return;
    }
    QSemaphore done;
    QMetaObject::invokeMethod(
        m_context,
        [&] {
            work();
            done.release();
        },
        Qt::QueuedConnection);
    done.acquire();
}
