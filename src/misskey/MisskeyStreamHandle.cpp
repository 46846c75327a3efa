#include "MisskeyStreamHandle.h"

#include "LXMisskeyClient.h"
#include "LXMisskeyStreamHandle.h"
#include "MisskeyStatus.h"

MisskeyStreamHandle::MisskeyStreamHandle(std::shared_ptr<LXMisskeyStreamHandle> handle) : m_handle(std::move(handle))
{
    // The connection handle's callbacks never outlive this adapter: the destructor clears them,
    // and clearing waits for one that is running, so `this` is safe inside them.
    m_handle->setOnConnected([this] { reportConnected(); });
    m_handle->setOnDisconnected([this] { reportDisconnected(); });
    m_handle->setOnError([this](const Error &error) { reportError(error); });
    m_handle->setOnStatus([this](const std::shared_ptr<LXMisskeyStatus> &status) {
        // Rendering happens here, on the callback queue, once per note.
        reportStatus(std::make_shared<MisskeyStatus>(status));
    });
}

MisskeyStreamHandle::~MisskeyStreamHandle()
{
    m_handle->clearCallbacks();
}

std::unique_ptr<StreamHandle> MisskeyStreamHandle::openStreamWithAccount(LXMisskeyClient &client,
                                                                         const std::shared_ptr<Account> &account)
{
    auto misskeyAccount = std::dynamic_pointer_cast<LXMisskeyAccount>(account);
    if (!misskeyAccount) {
        return nullptr;
    }
    return std::make_unique<MisskeyStreamHandle>(client.streamStatusWithAccount(misskeyAccount));
}

StreamWiring MisskeyStreamHandle::streamWiring()
{
    return {.connectedNotice = StreamNotice::Connecting,
            .disconnectedNotice = StreamNotice::Disconnected,
            .errorNotice = StreamNotice::None,
            .statusesAsNotices = false,
            .isAuthenticationFailure = &LXMisskeyStreamHandle::isAuthenticationFailure};
}

void MisskeyStreamHandle::disconnect()
{
    m_handle->disconnect();
}
