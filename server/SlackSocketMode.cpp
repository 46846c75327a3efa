#include "SlackSocketMode.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkRequest>
#include <QWebSocket>

Q_LOGGING_CATEGORY(lcSocketMode, "quillfen.relay.socketmode")

namespace {

// The largest envelope taken: an event with its message, blocks and files is far smaller.
constexpr qint64 maxEnvelopeBytes = qint64{4} * 1024 * 1024;

bool isCredentialRefusal(const QString &error)
{
    static const QStringList refusals{QStringLiteral("invalid_auth"), QStringLiteral("not_authed"),
                                      QStringLiteral("account_inactive"), QStringLiteral("token_revoked"),
                                      QStringLiteral("not_allowed_token_type")};
    return refusals.contains(error);
}

} // namespace

SlackSocketMode::SlackSocketMode(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_slackApi(m_options.apiUrl), m_nextRetry(m_options.firstRetry)
{
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &SlackSocketMode::openConnection);
}

SlackSocketMode::~SlackSocketMode()
{
    dropSocket();
}

void SlackSocketMode::start()
{
    if (m_state != State::Stopped) {
        return;
    }
    m_nextRetry = m_options.firstRetry;
    openConnection();
}

void SlackSocketMode::stop()
{
    m_retry.stop();
    dropSocket();
    setState(State::Stopped);
}

void SlackSocketMode::setState(State state)
{
    if (m_state != state) {
        m_state = state;
        Q_EMIT stateChanged(state);
    }
}

void SlackSocketMode::openConnection()
{
    dropSocket();
    setState(State::Opening);
    m_slackApi.call(QStringLiteral("apps.connections.open"), QString::fromUtf8(m_options.appToken), {},
                    [this](const QJsonObject &answer) {
                        if (m_state != State::Opening) {
                            return; // stopped meanwhile
                        }
                        if (!answer.value(QLatin1String("ok")).toBool()) {
                            const QString error = answer.value(QLatin1String("error")).toString();
                            if (isCredentialRefusal(error)) {
                                disable(QStringLiteral("Slack refused the app-level token (%1)").arg(error));
                            } else {
                                qCWarning(lcSocketMode).noquote() << "apps.connections.open failed:" << error;
                                retryLater();
                            }
                            return;
                        }
                        const QUrl address(answer.value(QLatin1String("url")).toString(), QUrl::StrictMode);
                        if (!address.isValid() ||
                            (address.scheme() != QLatin1String("wss") && address.scheme() != QLatin1String("ws"))) {
                            qCWarning(lcSocketMode) << "apps.connections.open gave no WebSocket address";
                            retryLater();
                            return;
                        }
                        connectTo(address);
                    });
}

void SlackSocketMode::connectTo(const QUrl &url)
{
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_socket = socket;
    socket->setMaxAllowedIncomingMessageSize(maxEnvelopeBytes);
    connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString &message) {
        if (socket == m_socket) {
            received(message);
        }
    });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        if (socket == m_socket) {
            socketEnded();
        }
    });
    ++m_connectionsOpened;
    // The address carries a one-time ticket: it is not logged.
    socket->open(QNetworkRequest(url));
}

void SlackSocketMode::received(const QString &message)
{
    const QJsonObject envelope = QJsonDocument::fromJson(message.toUtf8()).object();
    const QString type = envelope.value(QLatin1String("type")).toString();
    if (type == QLatin1String("hello")) {
        m_nextRetry = m_options.firstRetry;
        setState(State::Connected);
        return;
    }
    if (type == QLatin1String("disconnect")) {
        const QString reason = envelope.value(QLatin1String("reason")).toString();
        if (reason == QLatin1String("link_disabled")) {
            disable(QStringLiteral("Socket Mode was turned off for the app"));
            return;
        }
        // "refresh_requested", "warning" and whatever comes later: a new connection, now.
        qCInfo(lcSocketMode).noquote() << "Slack asked for a new connection:" << reason;
        openConnection();
        return;
    }
    const QString envelopeId = envelope.value(QLatin1String("envelope_id")).toString();
    if (envelopeId.isEmpty()) {
        qCDebug(lcSocketMode) << "ignored a frame without an envelope, type" << type;
        return;
    }
    bool kept = true;
    if (type == QLatin1String("events_api") && m_handler) {
        kept = m_handler(envelope.value(QLatin1String("payload")).toObject(),
                         envelope.value(QLatin1String("retry_attempt")).toInt());
    }
    // Interactive payloads and slash commands are not the relay's business, but unacknowledged they
    // would come back: they are acknowledged and dropped.
    if (kept && m_socket) {
        m_socket->sendTextMessage(QString::fromUtf8(
            QJsonDocument(QJsonObject{{QStringLiteral("envelope_id"), envelopeId}}).toJson(QJsonDocument::Compact)));
    }
}

void SlackSocketMode::socketEnded()
{
    if (m_state == State::Stopped || m_state == State::Disabled) {
        return;
    }
    qCWarning(lcSocketMode).noquote() << "the Socket Mode connection ended:"
                                      << (m_socket ? m_socket->closeReason() : QString());
    retryLater();
}

void SlackSocketMode::retryLater()
{
    dropSocket();
    setState(State::Waiting);
    m_retry.start(m_nextRetry);
    m_nextRetry = std::min(m_nextRetry * 2, m_options.maxRetry);
}

void SlackSocketMode::disable(const QString &why)
{
    qCCritical(lcSocketMode).noquote() << why << "- no more attempts until the relay restarts";
    m_retry.stop();
    dropSocket();
    setState(State::Disabled);
}

void SlackSocketMode::dropSocket()
{
    if (QWebSocket *socket = m_socket) {
        m_socket = nullptr;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}
