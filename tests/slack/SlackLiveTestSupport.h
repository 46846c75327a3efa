#pragma once

#include "AccountKindRegistry.h"
#include "Clock.h"
#include "FakeSlackWebApi.h"
#include "MemoryKeychain.h"
#include "NotificationCenter.h"
#include "QuillfenAppSession.h"
#include "QuillfenChannelSubscriptions.h"
#include "QuillfenEnterpriseClient.h"
#include "QuillfenServerAPI.h"
#include "QuillfenServerEnvironment.h"
#include "QuillfenSlackAccount.h"
#include "RelayAlert.h"
#include "RelayServer.h"
#include "SettingManager.h"
#include "SlackAPIClient.h"
#include "SlackAccountKind.h"
#include "SlackInfoCache.h"
#include "SlackStatus.h"
#include "Status.h"
#include "StreamController.h"
#include "StreamControllerDelegate.h"
#include "UserDefaults.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

// The overlay's place: collects what the stream controller shows, from any thread.
class StatusSink : public QObject, public StreamControllerDelegate
{
public:
    void streamControllerDidReceivedStatus(StreamController &, const std::shared_ptr<Status> &status) override
    {
        QMutexLocker lock(&m_mutex);
        m_statuses.append(status);
    }
    // The Slack statuses shown so far (connection notices left out).
    QList<std::shared_ptr<SlackStatus>> slackStatuses()
    {
        QMutexLocker lock(&m_mutex);
        QList<std::shared_ptr<SlackStatus>> slack;
        for (const auto &status : std::as_const(m_statuses)) {
            if (auto s = std::dynamic_pointer_cast<SlackStatus>(status)) {
                slack.append(s);
            }
        }
        return slack;
    }

private:
    QMutex m_mutex;
    QList<std::shared_ptr<Status>> m_statuses;
};

// The live Slack link against the relay contract server and the fake Slack Web API: preferences,
// keyring and workspace cache of the test's own, a settings store and stream controller with the
// Slack kind, and the client and subscriptions under test. Alerts are collected, log lines of the
// relay link too.
class SlackLiveFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QLoggingCategory::setFilterRules(QStringLiteral("quillfen.relay.info=true"));
        s_logs = &logs;
        s_previousHandler = qInstallMessageHandler(&SlackLiveFixture::collectLog);
        ASSERT_TRUE(relay.listen());
        defaults.setValue(QString::fromLatin1(QuillfenServerEnvironment::serverURLKey), relay.baseUrl());
        defaults.setValue(QString::fromLatin1(QuillfenServerEnvironment::streamURLKey), relay.streamBaseUrl());
        defaults.setValue(QString::fromLatin1(SlackAPIClient::baseURLKey), api.baseURL().toString());
        api.setToken(slackToken);
        sessionToken = relay.store().createSession()->token;
        session.setToken(sessionToken);

        SlackAccountKind::registerKind(registry, 3, stores());
        settings = std::make_unique<SettingManager>(defaults, registry, streams, NotificationCenter::defaultCenter());
        subscriptions = std::make_unique<QuillfenChannelSubscriptions>(stores(), settings.get());
        subscriptions->setAlertPresenter([this](const RelayAlert &alert) { subscriptionAlerts.append(alert); });
        client = std::make_unique<QuillfenEnterpriseClient>(stores(), *subscriptions, streams);
        client->setAlertPresenter([this](const RelayAlert &alert) { alerts.append(alert); });
        registry.setSharedConnection(QString::fromLatin1(QuillfenSlackAccount::kindName), client.get());
        streams.setDelegate(&sink);
    }
    void TearDown() override
    {
        client.reset();
        subscriptions.reset();
        serverAPI.stop();
        qInstallMessageHandler(s_previousHandler);
        s_logs = nullptr;
        QLoggingCategory::setFilterRules(QString());
    }

    QuillfenSlackAccount::Stores stores()
    {
        return {.keychain = &keychain,
                .defaults = &defaults,
                .serverAPI = &serverAPI,
                .appSession = &session,
                .infoCache = &cache};
    }

    // A workspace linked on the relay (the bot in `botChannels`, forwarding `memberships`) and its
    // saved account with that linkage and those channels (none: never established).
    std::shared_ptr<QuillfenSlackAccount> linkedAccount(const QString &teamId, const QString &teamName,
                                                        const QMap<QString, QString> &botChannels,
                                                        const QStringList &memberships,
                                                        std::optional<QMap<QString, QString>> channels)
    {
        RelayStore::Linkage linkage;
        linkage.teamId = teamId;
        linkage.teamName = teamName;
        linkage.slackUserId = QStringLiteral("U0ME");
        linkage.channels = botChannels;
        linkage.memberships = memberships;
        const qint64 id = relay.store().addLinkage(relaySession().key, linkage)->id;
        auto account = std::make_shared<QuillfenSlackAccount>(teamId, teamName, QStringLiteral("acme.slack.com"),
                                                              QStringLiteral("U0ME"), QStringLiteral("me"), stores());
        account->setLinkageId(id);
        account->setChannels(channels);
        account->setAccessToken(slackToken);
        account->save();
        settings->reloadAccounts();
        return account;
    }
    std::shared_ptr<QuillfenSlackAccount> stored(const QString &teamId)
    {
        return QuillfenSlackAccount::accountWithTeamId(teamId, stores());
    }
    void listen(const std::shared_ptr<QuillfenSlackAccount> &account, bool on = true)
    {
        settings->setStreamingStateForAccount(on, account);
    }
    bool waitForConnection(bool connected = true, int timeoutMs = 15000)
    {
        return QTest::qWaitFor(
            [&] {
                const bool live =
                    !relay.realtime().connections().isEmpty() && relay.realtime().connections().first().connected;
                return client->isConnected() == connected && live == connected;
            },
            timeoutMs);
    }

    // A call of the relay's control interface, as a test script would make it.
    QJsonObject control(const QString &path, const QJsonObject &body)
    {
        QNetworkRequest request(QUrl(relay.baseUrl() + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply *reply = network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
        EXPECT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }, 10000)) << path.toStdString();
        const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
        reply->deleteLater();
        return answer;
    }
    // Publishes a Slack message on a membership's channel; the number of connections reached.
    int publish(qint64 linkageId, const QString &channelId, const QJsonObject &payload)
    {
        return control(QStringLiteral("/control/publish"), {{QStringLiteral("token"), sessionToken},
                                                            {QStringLiteral("linkage_id"), linkageId},
                                                            {QStringLiteral("channel_id"), channelId},
                                                            {QStringLiteral("payload"), payload}})
            .value(QStringLiteral("delivered"))
            .toInt(-1);
    }
    static QJsonObject slackMessage(const QString &text, const QString &teamId, const QString &channelId,
                                    const QString &ts, const QJsonObject &extra = {})
    {
        QJsonObject slack{
            {QStringLiteral("ts"), ts}, {QStringLiteral("channel_id"), channelId}, {QStringLiteral("team_id"), teamId}};
        for (auto it = extra.begin(); it != extra.end(); ++it) {
            slack.insert(it.key(), it.value());
        }
        return {{QStringLiteral("type"), QStringLiteral("message")},
                {QStringLiteral("provider"), QStringLiteral("slack")},
                {QStringLiteral("text"), text},
                {QStringLiteral("slack"), slack}};
    }
    bool logged(const QString &text)
    {
        QMutexLocker lock(&s_logMutex);
        return std::any_of(logs.begin(), logs.end(), [&](const QString &line) { return line.contains(text); });
    }
    QStringList loggedLines(const QString &text)
    {
        QMutexLocker lock(&s_logMutex);
        return logs.filter(text);
    }
    int loggedCount(const QString &text)
    {
        QMutexLocker lock(&s_logMutex);
        return static_cast<int>(
            std::count_if(logs.begin(), logs.end(), [&](const QString &line) { return line.contains(text); }));
    }

    const QString slackToken = QStringLiteral("xoxp-live-token");
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    MemoryKeychain keychain;
    FakeSlackWebApi api;
    SlackInfoCache cache{dir.filePath(QStringLiteral("cache")), api.baseURL()};
    RelayServer relay;
    QString sessionToken;
    // Looked up each time: the relay drops the session with its last linkage.
    RelayStore::Session &relaySession()
    {
        RelayStore::Session *current = relay.store().session(sessionToken);
        EXPECT_NE(current, nullptr) << "the relay no longer holds the test's session";
        if (current == nullptr) {
            throw std::logic_error("no relay session");
        }
        return *current;
    }
    QuillfenServerEnvironment environment{QuillfenServerEnvironment::production, &defaults};
    QuillfenAppSession session{environment, QuillfenKeychain(&keychain)};
    QuillfenServerAPI serverAPI{environment, session};
    AccountKindRegistry registry;
    StreamController streams{registry, Clock::system()};
    StatusSink sink;
    std::unique_ptr<SettingManager> settings;
    std::unique_ptr<QuillfenChannelSubscriptions> subscriptions;
    std::unique_ptr<QuillfenEnterpriseClient> client;
    QList<RelayAlert> alerts;
    QList<RelayAlert> subscriptionAlerts;
    QStringList logs;
    QNetworkAccessManager network;

private:
    static void collectLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        {
            QMutexLocker lock(&s_logMutex);
            if (s_logs != nullptr) {
                s_logs->append(message);
            }
        }
        if (s_previousHandler != nullptr && type >= QtWarningMsg) {
            s_previousHandler(type, context, message);
        }
    }
    static inline QMutex s_logMutex;
    static inline QStringList *s_logs = nullptr;
    static inline QtMessageHandler s_previousHandler = nullptr;
};
