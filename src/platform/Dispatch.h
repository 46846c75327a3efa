#pragma once

#include <QObject>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>

// Moving work between threads. The main thread runs the user interface, the stream controller and
// the settings; each service client has a `CallbackQueue`, a thread with its own event loop that
// owns the client's sockets and runs its parsing.
namespace MainThread {

bool isCurrent();

// Runs `work` on the main thread later, in posting order. Dropped if the application is gone.
void post(std::function<void()> work);

// Runs `work` on the thread of `context` later; dropped if `context` is destroyed first.
void postTo(QObject *context, std::function<void()> work);

// Runs `work` now when already on the thread of `context`, otherwise posts it there.
void runOn(QObject *context, std::function<void()> work);

} // namespace MainThread

// A serial queue: one worker thread with an event loop. Objects that must live on it (sockets,
// timers) are created through `post` or moved to `context()->thread()`. Destroying the queue
// stops the loop and joins the thread; work still queued is dropped.
class CallbackQueue
{
public:
    explicit CallbackQueue(const QString &name);
    ~CallbackQueue();
    CallbackQueue(const CallbackQueue &) = delete;
    CallbackQueue &operator=(const CallbackQueue &) = delete;

    // Runs `work` on the queue's thread, in posting order.
    void post(std::function<void()> work);

    // Runs `work` on the queue's thread and waits for it; runs it directly when already there.
    void postAndWait(std::function<void()> work);

    bool isCurrent() const { return QThread::currentThread() == m_thread.get(); }

    // An object living on the queue's thread, as parent or context for connections.
    QObject *context() const { return m_context; }

private:
    std::unique_ptr<QThread> m_thread;
    QObject *m_context = nullptr; // deleted on its own thread by the destructor
};
