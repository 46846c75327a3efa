#pragma once

#include "FakeMisskeyServer.h"
#include "Keychain.h"
#include "LXMisskeyAccount.h"
#include "LXMisskeyClient.h"
#include "ManualClock.h"
#include "UserDefaults.h"

#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <tuple>

// Calls `start` with a completion that keeps its arguments, and waits (running the main event
// loop, where the fake server lives) until the completion has run on the client's queue.
template<typename... T, typename Start>
std::tuple<T...> awaitMisskeyCompletion(Start start)
{
    struct State
    {
        QMutex mutex;
        std::atomic<bool> done = false;
        std::tuple<T...> values;
    };
    auto state = std::make_shared<State>();
    start([state](T... values) {
        const QMutexLocker locker(&state->mutex);
        state->values = std::make_tuple(std::move(values)...);
        state->done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return state->done.load(); }, 20000)) << "the completion never ran";
    const QMutexLocker locker(&state->mutex);
    return state->values;
}

// A fake server, a client with its own preferences file and clock, and the session's real keyring;
// the keyring items of the fake's host are removed afterwards.
class MisskeyFixture : public ::testing::Test
{
protected:
    void TearDown() override { Keychain::system().remove({.server = host(), .account = {}, .type = {}}); }

    QString host() const { return server.hostName(); }

    // A saved account on the fake with a token the fake takes, streaming `sources`.
    std::shared_ptr<LXMisskeyAccount> account(const QList<LXMisskeyStreamSource> &sources = {
                                                  LXMisskeyStreamSource(LXMisskeyStreamSource::Home)})
    {
        auto account = LXMisskeyAccount::newAccount(host(), server.issueToken(), QStringLiteral("9abc"),
                                                    QStringLiteral("rin"), client.stores());
        account->setStreamSources(sources);
        return account;
    }

    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    ManualClock clock;
    FakeMisskeyServer server;
    LXMisskeyClient client{Keychain::system(), defaults, clock, QStringLiteral("https://quillfen.test/icon.png")};
};
