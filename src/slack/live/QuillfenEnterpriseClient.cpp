#include "QuillfenEnterpriseClient.h"

#include "CentrifugeClient.h"
#include "Dispatch.h"
#include "Keychain.h"
#include "NotificationCenter.h"
#include "QuillfenAppSession.h"
#include "QuillfenChannelSubscriptions.h"
#include "QuillfenServerAPI.h"
#include "QuillfenStreamPayload.h"
#include "QuillfenSystemConstants.h"
#include "QuillfenUserAgent.h"
#include "QuillfenWireRecords.h"
#include "RelayLogging.h"
#include "RelaySessionReconciler.h"
#include "SlackAPIClient.h"
#include "SlackInfoCache.h"
#include "SlackStatus.h"
#include "StreamController.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace {

// The server's refusals: of the app session itself, and of this connection for good.
bool isSessionRefusal(std::uint32_t code)
{
    return code == 3500 || code == 3507 || code == 4501;
}

bool isFinalRefusal(std::uint32_t code)
{
    return !isSessionRefusal(code) && ((code >= 3501 && code <= 3999) || (code >= 4500 && code <= 4999));
}

// After the client gave up by itself: the first delay, then doubling up to five minutes.
std::chrono::milliseconds revivalDelay(std::chrono::milliseconds first, int revivals)
{
    using namespace std::chrono_literals;
    return std::min<std::chrono::milliseconds>(first * (qint64{1} << std::min(revivals, 5)), 300s);
}

} // namespace

// Hears one connection; its generation tells the client whether the connection is still the current
// one. Called on the connection's thread.
class QuillfenEnterpriseClient::Listener : public CentrifugeClientDelegate
{
public:
    Listener(QuillfenEnterpriseClient *owner, quint64 generation) : m_owner(owner), m_generation(generation) {}

    void onConnected(const QString &clientId, const QByteArray & /*data*/) override
    {
        qCInfo(lcRelay).noquote() << QStringLiteral("Quillfen: connected as %1").arg(clientId);
        post([generation = m_generation](QuillfenEnterpriseClient &client) { client.connectedEvent(generation); });
    }
    void onConnecting(std::uint32_t code, const QString &reason) override
    {
        qCInfo(lcRelay).noquote() << QStringLiteral("Quillfen: connecting (%1 %2)").arg(code).arg(reason);
        post([generation = m_generation, code](QuillfenEnterpriseClient &client) {
            client.connectingEvent(generation, code);
        });
    }
    void onDisconnected(std::uint32_t code, const QString &reason) override
    {
        qCInfo(lcRelay).noquote() << QStringLiteral("Quillfen: disconnected (%1 %2)").arg(code).arg(reason);
        post([generation = m_generation, code, reason](QuillfenEnterpriseClient &client) {
            client.disconnectedEvent(generation, code, reason);
        });
    }
    void onError(const CentrifugeError &error) override
    {
        qCInfo(lcRelay).noquote() << QStringLiteral("Quillfen: connection error: %1").arg(error.description());
    }
    void onSubscribed(const QString &channel, const CentrifugeSubscribedContext & /*context*/) override
    {
        qCInfo(lcRelay).noquote() << QStringLiteral("Quillfen: listening to %1").arg(channel);
    }
    void onUnsubscribed(const QString &channel) override
    {
        qCInfo(lcRelay).noquote() << QStringLiteral("Quillfen: stopped listening to %1").arg(channel);
    }
    void onSubscribing(const QString &channel) override
    {
        qCInfo(lcRelay).noquote() << QStringLiteral("Quillfen: subscribing to %1").arg(channel);
    }
    void onPublication(const QString &channel, const CentrifugePublication &publication) override
    {
        m_owner->handlePayload(publication.data, channel);
    }
    void onMessage(const QByteArray &data) override { m_owner->handlePayload(data, QStringLiteral("this connection")); }

private:
    void post(std::function<void(QuillfenEnterpriseClient &)> event)
    {
        MainThread::postTo(m_owner, [owner = m_owner, event = std::move(event)] { event(*owner); });
    }

    // The client outlives its connections: it stops them before it goes.
    QuillfenEnterpriseClient *m_owner;
    quint64 m_generation;
};

// The current connection: the real-time client and its listener, which must outlive it.
struct QuillfenEnterpriseClient::Live
{
    QString endpoint;
    std::unique_ptr<Listener> listener;
    std::unique_ptr<CentrifugeClient> client; // destroyed first: no event comes after that
};

QuillfenEnterpriseClient::QuillfenEnterpriseClient(QuillfenSlackAccount::Stores stores,
                                                   QuillfenChannelSubscriptions &subscriptions,
                                                   StreamController &streams, QObject *parent)
    : QObject(parent)
    , m_stores(stores)
    , m_subscriptions(subscriptions)
    , m_streams(streams)
    , m_environment(QuillfenServerEnvironment::production, stores.defaults)
    , m_sessions(std::make_unique<RelaySessionReconciler>(
          stores, subscriptions,
          RelaySessionReconciler::Actions{.updateConnection = [this] { updateConnection(); },
                                          .disconnect = [this] { disconnect(); }},
          this))
{
    QuillfenSlackAccount::updateConnectionHook() = [this] { updateConnection(); };
    rememberLinks();
    // A sign-in (a workspace authorised again among them) or the session check may give a listened
    // workspace its link back: the server learns the workspace's channels for that link, and the
    // connection opens if it was closed.
    NotificationCenter::defaultCenter().addObserver(this, QuillfenSlackAccount::accountsChangedNotificationName(),
                                                    [this](const Notification &) { accountsChanged(); });
    // What a failed keyring look-up left undone is done once the keyring can answer.
    NotificationCenter::defaultCenter().addObserver(this, KeychainNotification::MayAnswerAgain,
                                                    [this](const Notification &) {
                                                        refreshSessionInBackground();
                                                        scheduleConnectionUpdate();
                                                    });
    // The subscriptions may outlive the client (both belong to the application object, which
    // destroys its children in the order they were made); then they reconcile by themselves.
    m_subscriptions.setOverviewHandler(
        [self = QPointer<QuillfenEnterpriseClient>(this), stores](const QuillfenSessionOverview &overview) {
            if (self) {
                self->applyOverview(overview);
            } else {
                QuillfenSlackAccount::applySessionOverview(overview, stores);
            }
        });
}

QuillfenEnterpriseClient::~QuillfenEnterpriseClient()
{
    m_centrifuge.reset();
    QuillfenSlackAccount::updateConnectionHook() = nullptr;
}

QuillfenEnterpriseClient &QuillfenEnterpriseClient::shared()
{
    static QPointer<QuillfenEnterpriseClient> instance;
    if (instance.isNull()) {
        instance =
            new QuillfenEnterpriseClient(QuillfenSlackAccount::Stores::system(), QuillfenChannelSubscriptions::shared(),
                                         StreamController::shared(), QCoreApplication::instance());
    }
    return *instance;
}

bool QuillfenEnterpriseClient::accountNeedsAuthentication(const Account &account)
{
    const auto *slack = dynamic_cast<const QuillfenSlackAccount *>(&account);
    return slack != nullptr && slack->needsAuthentication();
}

void QuillfenEnterpriseClient::setLossAlertDelay(std::chrono::milliseconds delay)
{
    m_sessions->setLossAlertDelay(delay);
}

void QuillfenEnterpriseClient::setAlertPresenter(RelayAlertPresenter presenter)
{
    m_sessions->setAlertPresenter(std::move(presenter));
}

bool QuillfenEnterpriseClient::isSlackEnabled() const
{
    return QuillfenSystemConstants::slackEnabled(m_stores.defaultsOrStandard());
}

bool QuillfenEnterpriseClient::hasConnection() const
{
    return m_centrifuge != nullptr;
}

bool QuillfenEnterpriseClient::isAccountUsingQuillfenServer(const Account &account) const
{
    return dynamic_cast<const QuillfenSlackAccount *>(&account) != nullptr;
}

// --- Launch ---

void QuillfenEnterpriseClient::applicationDidFinishLaunching()
{
    refreshSessionInBackground();
    refreshSlackInfoInBackground();
    scheduleConnectionUpdate();
}

void QuillfenEnterpriseClient::refreshSessionInBackground()
{
    m_sessions->refreshSessionInBackground();
}

void QuillfenEnterpriseClient::refreshSlackInfoInBackground()
{
    m_sessions->refreshSlackInfoInBackground();
}

void QuillfenEnterpriseClient::applyOverview(const QuillfenSessionOverview &overview)
{
    m_sessions->applyOverview(overview);
}

// --- Streaming requests ---

void QuillfenEnterpriseClient::startStreamingWithAccount(const std::shared_ptr<Account> &account)
{
    if (!account || !isAccountUsingQuillfenServer(*account)) {
        return;
    }
    m_refusedToken.reset();
    rememberLinks();
    m_subscriptions.scheduleSyncAskedFor(false);
    scheduleConnectionUpdate();
}

void QuillfenEnterpriseClient::stopStreamingWithAccount(const std::shared_ptr<Account> &account)
{
    if (!account || !isAccountUsingQuillfenServer(*account)) {
        return;
    }
    rememberLinks();
    m_subscriptions.scheduleSyncAskedFor(false);
    scheduleConnectionUpdate();
}

bool QuillfenEnterpriseClient::rememberLinks()
{
    QHash<QString, std::optional<qint64>> links;
    bool gained = false;
    for (const auto &account : QuillfenSlackAccount::allAccounts(m_stores)) {
        if (account->needsAuthentication()) {
            continue;
        }
        links.insert(account->teamId(), account->linkageId());
        const auto known = m_links.constFind(account->teamId());
        if ((known == m_links.constEnd() || *known != account->linkageId()) &&
            m_subscriptions.isListeningTo(*account)) {
            gained = true;
        }
    }
    m_links = std::move(links);
    return gained;
}

void QuillfenEnterpriseClient::accountsChanged()
{
    // Links that went are the server's doing, and its events take the connection down themselves.
    if (rememberLinks()) {
        m_subscriptions.scheduleSyncAskedFor(false);
        scheduleConnectionUpdate();
    }
}

void QuillfenEnterpriseClient::accountStreamingStateChangedWithAccount(const std::shared_ptr<Account> &account)
{
    if (!account || !isAccountUsingQuillfenServer(*account)) {
        return;
    }
    m_subscriptions.scheduleSyncAskedFor(true);
}

// --- Connection ---

void QuillfenEnterpriseClient::scheduleConnectionUpdate()
{
    if (m_hasScheduledConnectionUpdate) {
        return;
    }
    m_hasScheduledConnectionUpdate = true;
    MainThread::postTo(this, [this] {
        m_hasScheduledConnectionUpdate = false;
        updateConnection();
    });
}

bool QuillfenEnterpriseClient::hasListenedAccount() const
{
    const auto accounts = QuillfenSlackAccount::allAccounts(m_stores);
    return std::any_of(accounts.begin(), accounts.end(), [this](const auto &account) {
        return !account->needsAuthentication() && m_subscriptions.isListeningTo(*account);
    });
}

void QuillfenEnterpriseClient::updateConnection()
{
    // Without a listened account the keyring is not asked: either way the connection closes.
    const bool listened = hasListenedAccount();
    const std::optional<QString> token = listened ? m_stores.appSessionOrShared().token() : std::nullopt;
    if (!token || token->isEmpty()) {
        disconnect();
    } else if (m_refusedToken == token) {
        qCInfo(lcRelay).noquote() << "Quillfen: not connecting, the server turned this session away for good";
    } else if (!m_centrifuge || m_connectedToken != token) {
        disconnect();
        connect(*token);
    }
    Q_EMIT connectionUpdated();
}

QString QuillfenEnterpriseClient::endpoint() const
{
    return m_environment.webSocketURL().toString();
}

void QuillfenEnterpriseClient::connect(const QString &token)
{
    CentrifugeClientConfiguration configuration;
    configuration.timeout = std::chrono::seconds(5);
    configuration.headers = {{"Authorization", "Bearer " + token.toUtf8()},
                             {"User-Agent", QuillfenUserAgent::string().toUtf8()}};
    configuration.minReconnectDelay = std::chrono::milliseconds(500);
    configuration.maxReconnectDelay = std::chrono::seconds(20);
    configuration.maxServerPingDelay = std::chrono::seconds(10);
    configuration.name = QStringLiteral("Quillfen");
    configuration.version = QuillfenUserAgent::appVersion();
    configuration.transportFactory = m_transportFactory;

    auto live = std::make_unique<Live>();
    live->endpoint = endpoint();
    live->listener = std::make_unique<Listener>(this, ++m_generation);
    live->client =
        std::make_unique<CentrifugeClient>(QUrl(live->endpoint), std::move(configuration), live->listener.get());
    m_centrifuge = std::move(live);
    m_connectedToken = token;
    m_sessions->connectionStarted();
    qCInfo(lcRelay).noquote() << QStringLiteral("Quillfen: connecting to %1").arg(m_centrifuge->endpoint);
    m_centrifuge->client->connect();
}

void QuillfenEnterpriseClient::disconnect()
{
    if (!m_centrifuge) {
        return;
    }
    qCInfo(lcRelay).noquote() << QStringLiteral("Quillfen: disconnecting from %1").arg(m_centrifuge->endpoint);
    m_centrifuge->client->disconnect();
    // Stopping the client joins its thread after the close; nothing it says afterwards reaches us.
    m_centrifuge.reset();
    ++m_generation;
    m_connectedToken.reset();
    setConnected(false);
}

void QuillfenEnterpriseClient::shutdown()
{
    disconnect();
}

void QuillfenEnterpriseClient::setConnected(bool connected)
{
    MainThread::postTo(this, [this, connected] {
        if (m_isConnected != connected) {
            m_isConnected = connected;
            Q_EMIT connectedChanged(connected);
        }
    });
}

void QuillfenEnterpriseClient::showNotice(const char *format)
{
    m_streams.showNotificationWithText(
        QCoreApplication::translate("StreamController", format).arg(QStringLiteral("Slack")));
}

void QuillfenEnterpriseClient::connectedEvent(quint64 generation)
{
    if (generation != m_generation || !m_centrifuge) {
        return;
    }
    setConnected(true);
    m_revivals = 0;
    m_outageNoticeShown = false;
    showNotice(QT_TRANSLATE_NOOP("StreamController", "Connecting to %1"));
}

void QuillfenEnterpriseClient::connectingEvent(quint64 generation, std::uint32_t code)
{
    if (generation != m_generation || !m_centrifuge) {
        return;
    }
    setConnected(false);
    // One notice per outage, as for the other streams.
    if (code != 0 && !m_outageNoticeShown) {
        m_outageNoticeShown = true;
        showNotice(QT_TRANSLATE_NOOP("StreamController", "Reconnecting to %1"));
    }
}

void QuillfenEnterpriseClient::disconnectedEvent(quint64 generation, std::uint32_t code, const QString &reason)
{
    // A replaced connection has nothing more to say.
    if (generation != m_generation || !m_centrifuge) {
        return;
    }
    setConnected(false);
    if (isSessionRefusal(code) || isFinalRefusal(code)) {
        m_centrifuge.reset();
        ++m_generation;
        m_refusedToken = m_connectedToken;
        m_connectedToken.reset();
        setConnected(false);
        qCWarning(lcRelay).noquote()
            << QStringLiteral("Quillfen: the server will not take this connection back (%1 %2)").arg(code).arg(reason);
        if (isSessionRefusal(code)) {
            QuillfenSlackAccount::appSessionEnded(m_stores);
            m_refusedToken.reset();
            m_sessions->presentSessionGoneAlert();
        }
        return;
    }
    // Any other end counts as temporary, but the real-time client has stopped by itself (a refused
    // connect, a broken frame, an oversized message): nobody would bring it back, so a new
    // connection is tried after a while.
    m_centrifuge.reset();
    ++m_generation;
    m_connectedToken.reset();
    const std::chrono::milliseconds delay = revivalDelay(m_revivalDelay, m_revivals++);
    qCInfo(lcRelay).noquote() << QStringLiteral("Quillfen: the connection ended (%1 %2); trying again in %3 ms")
                                     .arg(code)
                                     .arg(reason)
                                     .arg(delay.count());
    if (!m_outageNoticeShown) {
        m_outageNoticeShown = true;
        showNotice(QT_TRANSLATE_NOOP("StreamController", "Reconnecting to %1"));
    }
    QTimer::singleShot(delay, this, [this] { scheduleConnectionUpdate(); });
}

// --- Payloads (any thread) ---

void QuillfenEnterpriseClient::handlePayload(const QByteArray &data, const QString &label)
{
    const std::optional<QuillfenStreamPayload> payload = QuillfenStreamPayload::fromData(data);
    if (!payload) {
        // Its size and what is wrong with it only: the bytes may be someone's private words.
        qCWarning(lcRelay).noquote() << QStringLiteral("Quillfen: could not read what arrived on %1: %2 bytes, %3")
                                            .arg(label)
                                            .arg(data.size())
                                            .arg(QuillfenStreamPayload::problemWith(data));
        return;
    }
    if (const QuillfenStreamEvent *event = payload->event()) {
        if (event->kind == QuillfenStreamEvent::slackMessageDeleted) {
            deleteMessage(*event);
            return;
        }
        MainThread::postTo(this, [this, event = *event] { m_sessions->handleStreamEvent(event); });
        return;
    }
    const QuillfenStreamMessage &message = *payload->message();
    if (message.text.isEmpty()) {
        return;
    }
    const std::optional<SlackMessageOrigin> origin = SlackMessageOrigin::fromMessage(message);
    if (!origin) {
        qCWarning(lcRelay).noquote()
            << QStringLiteral("Quillfen: ignoring a message on %1 that does not say where it came from").arg(label);
        return;
    }
    const std::shared_ptr<QuillfenSlackAccount> account =
        QuillfenSlackAccount::accountWithTeamId(origin->teamId, m_stores);
    if (!account) {
        qCWarning(lcRelay).noquote()
            << QStringLiteral("Quillfen: ignoring a message from %1, which is not a workspace this app has")
                   .arg(origin->teamId);
        return;
    }
    if (!m_subscriptions.isListeningTo(*account)) {
        return;
    }
    auto status = std::make_shared<SlackStatus>(message.text, origin->ts, origin->userId, origin->channelId, account,
                                                origin->userNames, origin->channelNames, origin->userGroupNames);
    status->setAccountIdentifier(account->identifier());
    // An edit carries the new text of a message shown before, under its time stamp.
    const auto show = [streams = &m_streams, status, edited = origin->edited] {
        if (edited) {
            streams->showEditedStatus(status);
        } else {
            streams->showStatus(status);
        }
    };
    if (status->hasAllNames()) {
        show();
        return;
    }
    status->resolveMissingNames(show, this);
}

void QuillfenEnterpriseClient::deleteMessage(const QuillfenStreamEvent &event)
{
    const std::shared_ptr<QuillfenSlackAccount> account =
        QuillfenSlackAccount::accountWithTeamId(event.teamId, m_stores);
    if (!account) {
        qCInfo(lcRelay).noquote() << QStringLiteral(
                                         "Quillfen: ignoring a deletion from %1, which is not a workspace this app has")
                                         .arg(event.teamId);
        return;
    }
    m_streams.deleteStatus({account->identifier(), SlackStatus::statusIDFor(event.teamId, event.channelId, event.ts)});
}
