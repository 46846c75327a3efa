#pragma once

#include <QObject>

#include <functional>

// Carries one completion of the REST operations to the thread of its context object. Made on the
// calling thread and connected there, so a context destroyed meanwhile simply drops the completion
// (Qt severs the connection); it then lives on the context's thread, where it is deleted once it
// has delivered. Internal to the relay library.
class QuillfenCompletionRelay : public QObject
{
    Q_OBJECT
public:
    QuillfenCompletionRelay(QObject *context, std::function<void()> work)
    {
        connect(this, &QuillfenCompletionRelay::ready, context, std::move(work), Qt::QueuedConnection);
        moveToThread(context->thread());
    }

Q_SIGNALS:
    // Emitted from any thread, once.
    void ready();
};
