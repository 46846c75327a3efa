#include "Dispatch.h"

#include <QCoreApplication>
#include <QMutex>
#include <QSemaphore>

#include <atomic>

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

// Shared by the queue and its thread, so the thread can finish after the queue object is gone.
struct CallbackQueue::State
{
    mutable QMutex mutex;
    QObject *context = nullptr; // null once the loop has ended
    // Set by stop(): work that has not started by then does not start.
    bool stopping = false;

    bool isStopping() const
    {
        QMutexLocker lock(&mutex);
        return stopping;
    }
    void setStopping()
    {
        QMutexLocker lock(&mutex);
        stopping = true;
    }
};

class CallbackQueue::Worker : public QThread
{
public:
    explicit Worker(std::shared_ptr<State> state) : m_state(std::move(state)) {}

protected:
    void run() override
    {
        exec();
        QObject *context = nullptr;
        {
            QMutexLocker lock(&m_state->mutex);
            context = std::exchange(m_state->context, nullptr);
        }
        // Deleting the context on its own thread also deletes the work still posted to it, which
        // releases anyone waiting on that work.
        delete context;
    }

private:
    std::shared_ptr<State> m_state;
};

CallbackQueue::CallbackQueue(const QString &name) : m_state(std::make_shared<State>())
{
    m_thread = std::make_unique<Worker>(m_state);
    m_thread->setObjectName(name);
    m_state->context = new QObject;
    m_state->context->moveToThread(m_thread.get());
    m_thread->start();
}

CallbackQueue::~CallbackQueue()
{
    if (!isCurrent()) {
        stop();
        return;
    }
    // A thread cannot join itself: its loop ends once the running work returns, and the thread
    // object goes when it has finished.
    m_state->setStopping();
    QThread *thread = m_thread.release();
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->quit();
}

void CallbackQueue::stop()
{
    m_state->setStopping();
    m_thread->quit();
    if (!isCurrent()) {
        m_thread->wait();
    }
}

bool CallbackQueue::isStopped() const
{
    return m_state->isStopping();
}

QObject *CallbackQueue::context() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->context;
}

bool CallbackQueue::post(std::function<void()> work)
{
    QMutexLocker lock(&m_state->mutex);
    if (m_state->context == nullptr || m_state->stopping) {
        return false;
    }
    // The loop may deliver a batch of work after a stop began; the check keeps that batch from running.
    QMetaObject::invokeMethod(
        m_state->context,
        [state = m_state, work = std::move(work)] {
            if (!state->isStopping()) {
                work();
            }
        },
        Qt::QueuedConnection);
    return true;
}

bool CallbackQueue::postAndWait(std::function<void()> work)
{
    if (isCurrent()) {
        work();
        return true;
    }
    struct Completion
    {
        QSemaphore done;
        std::atomic<bool> ran = false;
    };
    // Released when the posted work is destroyed, which happens after it ran or when it is
    // dropped unrun: the waiter never waits on work that will not come.
    class Release
    {
    public:
        explicit Release(std::shared_ptr<Completion> completion) : m_completion(std::move(completion)) {}
        ~Release() { m_completion->done.release(); }
        Release(const Release &) = delete;
        Release &operator=(const Release &) = delete;

    private:
        std::shared_ptr<Completion> m_completion;
    };
    const auto completion = std::make_shared<Completion>();
    auto release = std::make_shared<Release>(completion);
    const bool posted = post([work = std::move(work), release, completion] {
        work();
        completion->ran = true;
    });
    // Only the posted copy may keep the waiter waiting.
    release.reset();
    if (!posted) {
        return false;
    }
    completion->done.acquire();
    return completion->ran;
}

ContextDelivery::ContextDelivery(QObject *context, std::function<void()> work)
{
    connect(this, &ContextDelivery::ready, context, std::move(work), Qt::QueuedConnection);
    moveToThread(context->thread());
}

void ContextDelivery::deliver()
{
    Q_EMIT ready();
    deleteLater(); // posted after the delivery, to the same thread
}
