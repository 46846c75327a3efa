#include "IrcStreamHandle.h"

#include "DummyStatus.h"
#include "LXIrcStreamHandle.h"

IrcStreamHandle::IrcStreamHandle(std::unique_ptr<LXIrcStreamHandle> handle) : m_handle(std::move(handle))
{
    m_handle->setOnMessage([this](const QString &text) { reportStatus(std::make_shared<DummyStatus>(text)); });
    m_handle->setOnConnected([this] { reportConnected(); });
    m_handle->setOnDisconnected([this] { reportDisconnected(); });
    m_handle->setOnError([this](const Error &error) { reportError(error); });
}

IrcStreamHandle::~IrcStreamHandle()
{
    disconnect();
}

void IrcStreamHandle::disconnect()
{
    // Nothing read or noticed after the request reaches the callbacks.
    m_handle->clearCallbacks();
    m_handle->disconnect();
}
