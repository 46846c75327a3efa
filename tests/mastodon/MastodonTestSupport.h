#pragma once

#include "FakeMastodonServer.h"
#include "Keychain.h"
#include "LXMastodonClient.h"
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
std::tuple<T...> awaitCompletion(Start start)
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
class MastodonFixture : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }
    void TearDown() override { Keychain::system().remove({.server = host(), .account = {}, .type = {}}); }

    QString host() const { return server.baseUrl(); }

    // A registration and a signed-in, saved account on the fake.
    std::shared_ptr<LXMastodonAccount> signIn()
    {
        const auto registered = awaitCompletion<std::shared_ptr<LXMastodonApp>, std::optional<Error>>(
            [&](auto done) { client.registerAppFor(host(), done); });
        const std::shared_ptr<LXMastodonApp> app = std::get<0>(registered);
        EXPECT_TRUE(app);
        if (!app) {
            return nullptr;
        }
        const QString code = server.issueCode(app->clientId());
        const std::optional<LXMastodonOAuthResult> result =
            std::get<0>(awaitCompletion<std::optional<LXMastodonOAuthResult>, std::optional<Error>>(
                [&](auto done) { client.getAccessTokenWithApp(app, code, done); }));
        EXPECT_TRUE(result);
        if (!result) {
            return nullptr;
        }
        const std::shared_ptr<LXMastodonAccount> account =
            std::get<0>(awaitCompletion<std::shared_ptr<LXMastodonAccount>, std::optional<Error>>(
                [&](auto done) { client.verifyAccountWithApp(app, *result, done); }));
        EXPECT_TRUE(account);
        return account;
    }

    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    ManualClock clock;
    FakeMastodonServer server;
    LXMastodonClient client{Keychain::system(), defaults, clock, QStringLiteral("https://quillfen.test/")};
};
