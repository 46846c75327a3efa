#include "IrcStreamHandle.h"

#include "DummyStatus.h"
#include "IrcFormatting.h"
#include "LXIrcStreamHandle.h"

IrcStreamHandle::IrcStreamHandle(std::unique_ptr<LXIrcStreamHandle> handle) : m_handle(std::move(handle))
{
    m_handle->setOnMessage([this](const QString &text) {
        if (std::shared_ptr<Status> status = statusWithText(text)) {
            reportStatus(status);
        }
    });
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

std::shared_ptr<Status> IrcStreamHandle::statusWithText(const QString &text)
{
    RichText formatted = IrcFormatting::richText(text);
    if (formatted.isEmpty()) {
        return nullptr; // nothing but formatting codes
    }
    auto status = std::make_shared<DummyStatus>(formatted.string());
    status->setAttributedText(std::move(formatted));
    return status;
}
