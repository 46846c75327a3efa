#pragma once

#include "FakeSlackWebApi.h"
#include "Keychain.h"
#include "QuillfenServerEnvironment.h"
#include "QuillfenSlackAccount.h"
#include "SlackInfoCache.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// A fake Slack Web API, preferences of their own that send the relay's keyring items to a host no
// other test uses, a cache folder in a temporary directory, and the session's real keyring; the
// keyring items are removed afterwards.
class SlackFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        defaults.setValue(QString::fromLatin1(QuillfenServerEnvironment::serverURLKey),
                          QString(QStringLiteral("https://") + relayHost));
        api.setToken(token);
    }
    void TearDown() override
    {
        Keychain::system().remove(
            {.server = QuillfenServerEnvironment(QuillfenServerEnvironment::production, &defaults).keychainServer(),
             .account = {},
             .type = {}});
    }

    QuillfenSlackAccount::Stores stores()
    {
        return {.keychain = &Keychain::system(),
                .defaults = &defaults,
                .serverAPI = nullptr,
                .appSession = nullptr,
                .infoCache = &cache};
    }

    // A saved account of `teamId` whose token the fake takes.
    std::shared_ptr<QuillfenSlackAccount> account(const QString &teamId = QStringLiteral("T1"),
                                                  const QString &teamName = QStringLiteral("Acme"))
    {
        auto account = std::make_shared<QuillfenSlackAccount>(teamId, teamName, QStringLiteral("acme.slack.com"),
                                                              QStringLiteral("U0ME"), QStringLiteral("me"), stores());
        account->setAccessToken(token);
        account->save();
        return account;
    }

    QString cacheFile(const QString &teamId) const { return cache.fileFor(teamId); }

    const QString token = QStringLiteral("xoxp-test-token-1");
    // The keyring is shared by every test process running at the same time: each keeps to its own
    // relay host, so its clean-up leaves the others' items alone.
    const QString relayHost = QStringLiteral("relay-%1.slack-tests.invalid").arg(QCoreApplication::applicationPid());
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    FakeSlackWebApi api;
    SlackInfoCache cache{dir.filePath(QStringLiteral("cache/Quillfen/SlackCache")), api.baseURL()};
};
