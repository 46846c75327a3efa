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

// One piece of work promised to the thread of a context object. Made and connected on the caller's
// thread, so a context destroyed before the delivery simply drops it (Qt severs the connection);
// delivered later from any thread, once, after which it deletes itself on the context's thread.
// Made with `new`.
class ContextDelivery : public QObject
{
    Q_OBJECT
public:
    ContextDelivery(QObject *context, std::function<void()> work);

    // From any thread, once: the work runs on the context's thread, then this object goes.
    void deliver();

Q_SIGNALS:
    void ready();
};

// A serial queue: one worker thread with an event loop. Objects that must live on it (sockets,
// timers) are created through `post` as children of `context()`, or moved to its thread.
//
// Stopping ends the loop: work not yet started is dropped, `context()` and its children are
// destroyed on the queue's thread, and the thread is joined. Work posted afterwards is dropped, and
// nobody waits on dropped work. The destructor stops the queue; it may run on the queue's own
// thread (the loop then ends once the running work returns).
class CallbackQueue
{
public:
    explicit CallbackQueue(const QString &name);
    ~CallbackQueue();
    CallbackQueue(const CallbackQueue &) = delete;
    CallbackQueue &operator=(const CallbackQueue &) = delete;

    // Runs `work` on the queue's thread, in posting order; false (and `work` dropped) once stopped.
    bool post(std::function<void()> work);

    // Runs `work` on the queue's thread and waits for it; runs it directly when already there.
    // True when it ran; false when the queue stopped before it could.
    bool postAndWait(std::function<void()> work);

    // Ends the queue as described above. Idempotent; from the queue's own thread it cannot join and
    // returns at once (the loop ends when the running work returns).
    void stop();
    // stop() has been called; nothing posted runs any more.
    bool isStopped() const;

    bool isCurrent() const { return QThread::currentThread() == m_thread.get(); }

    // An object living on the queue's thread, as parent or context for connections. Valid until the
    // queue stops; null afterwards.
    QObject *context() const;

private:
    struct State;
    class Worker;
    std::shared_ptr<State> m_state;
    std::unique_ptr<QThread> m_thread;
};
