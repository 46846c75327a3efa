#include "MastodonStreamHandle.h"

#include "LXMastodonClient.h"
#include "LXMastodonStreamHandle.h"
#include "MastodonStatus.h"

MastodonStreamHandle::MastodonStreamHandle(std::shared_ptr<LXMastodonStreamHandle> handle, LXMastodonClient &client)
    : m_handle(std::move(handle))
{
    // The connection handle's callbacks never outlive this adapter: the destructor clears them,
    // and clearing waits for one that is running, so `this` is safe inside them.
    m_handle->setOnConnected([this] { reportConnected(); });
    m_handle->setOnDisconnected([this] { reportDisconnected(); });
    m_handle->setOnError([this](const Error &error) { reportError(error); });
    m_handle->setOnStatus([this, &client](const std::shared_ptr<LXMastodonStatus> &status) {
        // Rendering happens here, on the callback queue, once per status.
        reportStatus(std::make_shared<MastodonStatus>(status, client));
    });
    m_handle->setOnStatusDeleted([this](const QString &statusID) { reportStatusDeleted(statusID); });
    m_handle->setOnStatusEdited([this, &client](const std::shared_ptr<LXMastodonStatus> &status) {
        reportStatusEdited(std::make_shared<MastodonStatus>(status, client));
    });
}

MastodonStreamHandle::~MastodonStreamHandle()
{
    m_handle->clearCallbacks();
}

std::unique_ptr<StreamHandle> MastodonStreamHandle::openStreamWithAccount(LXMastodonClient &client,
                                                                          const std::shared_ptr<Account> &account)
{
    auto mastodonAccount = std::dynamic_pointer_cast<LXMastodonAccount>(account);
    if (!mastodonAccount) {
        return nullptr;
    }
    return std::make_unique<MastodonStreamHandle>(client.streamingStatusesWithAccount(mastodonAccount), client);
}

StreamWiring MastodonStreamHandle::streamWiring()
{
    return {.connectedNotice = StreamNotice::Connecting,
            .disconnectedNotice = StreamNotice::Reconnecting,
            .errorNotice = StreamNotice::Reconnecting,
            .statusesAsNotices = false,
            .isAuthenticationFailure = &LXMastodonStreamHandle::isAuthenticationFailure};
}

void MastodonStreamHandle::disconnect()
{
    m_handle->disconnect();
}
