#include "IrcStreamHandle.h"

#include "DummyStatus.h"
#include "LXIrcStreamHandle.h"

IrcStreamHandle::IrcStreamHandle(std::unique_ptr<LXIrcStreamHandle> handle) : m_handle(std::move(handle))
{
    m_handle->setOnMessage([this](const QString &text) { reportStatus(std::make_shared<DummyStatus>(text)); });
}

IrcStreamHandle::~IrcStreamHandle()
{
    disconnect();
}

void IrcStreamHandle::disconnect()
{
    // Nothing read after the request reaches the callbacks.
    m_handle->setOnMessage(nullptr);
    m_handle->disconnect();
}
