#pragma once

#include "SlackWebApi.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>

class QWebSocket;

// The relay's Socket Mode link to Slack: asks "apps.connections.open" (with the app-level token)
// for a WebSocket address, connects there, hands every "events_api" envelope's payload to the
// handler and acknowledges the envelope once the handler has kept it. Slack asks for a new
// connection now and then ("disconnect" with "refresh_requested" or "warning"): the link opens a
// new one at once. A lost socket or a failed open is retried with a back-off; refused credentials
// and a link Slack disabled stop it, with one log line each.
class SlackSocketMode : public QObject
{
    Q_OBJECT
public:
    enum class State
    {
        Stopped,
        Opening,   // asking for an address or connecting to it
        Connected, // Slack said hello
        Waiting,   // for the next attempt
        Disabled,  // the token was refused or Socket Mode is off for the app; not retried
    };
    Q_ENUM(State)

    struct Options
    {
        QUrl apiUrl;         // "https://slack.com/api"
        QByteArray appToken; // "xapp-…"
        std::chrono::milliseconds firstRetry{1000};
        std::chrono::milliseconds maxRetry{60000};
    };

    // The payload of one event envelope and its delivery attempt (0 for the first). True when it
    // was kept (stored or forwarded): only then is the envelope acknowledged, so an event the relay
    // could not keep is delivered again.
    using Handler = std::function<bool(const QJsonObject &payload, int retryAttempt)>;

    explicit SlackSocketMode(Options options, QObject *parent = nullptr);
    ~SlackSocketMode() override;

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    void start();
    void stop();

    State state() const { return m_state; }
    // Connections opened since start, for diagnostics and metrics.
    int connectionsOpened() const { return m_connectionsOpened; }

Q_SIGNALS:
    void stateChanged(SlackSocketMode::State state);

private:
    void setState(State state);
    void openConnection();
    void connectTo(const QUrl &url);
    void received(const QString &message);
    void socketEnded();
    void retryLater();
    void disable(const QString &why);
    void dropSocket();

    const Options m_options;
    SlackWebApi m_slackApi;
    QPointer<QWebSocket> m_socket;
    QTimer m_retry;
    std::chrono::milliseconds m_nextRetry;
    Handler m_handler;
    State m_state = State::Stopped;
    int m_connectionsOpened = 0;
};
