#pragma once

#include <QMutex>
#include <QSslConfiguration>

#include <memory>
#include <optional>

class LXIrcAccount;
class LXIrcStreamHandle;

// Opens IRC streams: one connection per stream, connected and joined in the background.
// One per process (`shared`).
class LXIrcClient
{
public:
    static LXIrcClient &shared();

    // Returns at once; the connection registers, then joins the account's channels in order.
    std::unique_ptr<LXIrcStreamHandle> streamWithAccount(const LXIrcAccount &account);

    // The certificates trusted for TLS streams opened from now on; the system's when unset.
    void setSslConfiguration(const std::optional<QSslConfiguration> &configuration);

private:
    QMutex m_mutex;
    std::optional<QSslConfiguration> m_sslConfiguration;
};
