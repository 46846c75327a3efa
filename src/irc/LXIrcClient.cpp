/*
 * Turns an account into a running connection. The settings are copied onto a new controller first,
 * the controller then moves into a handle that makes itself its delegate, and only after that does
 * it connect, so events have a receiver from the start.
 */
#include "LXIrcClient.h"

#include "IRCConnectionController.h"
#include "LXIrcAccount.h"
#include "LXIrcStreamHandle.h"

LXIrcClient &LXIrcClient::shared()
{
    static LXIrcClient client;
    return client;
}

void LXIrcClient::setSslConfiguration(const std::optional<QSslConfiguration> &configuration)
{
    QMutexLocker lock(&m_mutex);
    m_sslConfiguration = configuration;
}

std::unique_ptr<LXIrcStreamHandle> LXIrcClient::streamWithAccount(const LXIrcAccount &account)
{
    auto cc = std::make_unique<IRCConnectionController>();
    cc->setHost(account.host());
    cc->setPort(account.port());
    cc->setSsl(account.tls());
    cc->setNick(account.nick());
    cc->setPass(account.pass());
    cc->setMode(0);
    cc->setPrintIncomingStream(true);
    {
        // Guards against `setSslConfiguration` on another thread. The lock covers just this read,
        // and an unset configuration leaves the controller's own setting alone.
        QMutexLocker lock(&m_mutex);
        if (m_sslConfiguration) {
            cc->setSslConfiguration(*m_sslConfiguration);
        }
    }
    auto handle = std::make_unique<LXIrcStreamHandle>(std::move(cc));
    // Joins wait on the connection thread for the server's "255" reply; nothing blocks here.
    handle->cc().connect();
    for (const QString &channel : account.channels()) {
        handle->cc().join(channel);
    }
    return handle;
}
