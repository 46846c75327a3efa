#include "NetworkQueue.h"

#include <QNetworkAccessManager>

NetworkQueue::NetworkQueue(const QString &name) : m_queue(std::make_unique<CallbackQueue>(name))
{
    // The access manager must live on the thread that runs its replies' signals.
    m_queue->postAndWait([this] { m_network = new QNetworkAccessManager(m_queue->context()); });
}

// The access manager is a child of the queue's context object, which the queue deletes on its own
// thread when it stops.
NetworkQueue::~NetworkQueue() = default;

QUrl NetworkQueue::urlWithHostName(const QString &hostName, const QString &path)
{
    QUrl url(hostName);
    url.setPath(path, QUrl::StrictMode);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}
