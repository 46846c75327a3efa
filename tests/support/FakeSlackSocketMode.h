#pragma once

#include <QByteArray>
#include <QHttpServer>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>
#include <QWebSocketServer>

class QWebSocket;

// Slack's Socket Mode on 127.0.0.1, written from Slack's published description: "<api>/
// apps.connections.open" (POST, "Authorization: Bearer <app token>") answers {"ok": true, "url":
// "ws://…/link/?ticket=…"} with a one-time ticket, or {"ok": false, "error": "invalid_auth"} for
// another token; a connection with a valid ticket gets a "hello"; delivered events come in
// "events_api" envelopes, and the acknowledgements ({"envelope_id": …}) are recorded. Lives on the
// thread that made it.
class FakeSlackSocketMode : public QObject
{
    Q_OBJECT
public:
    explicit FakeSlackSocketMode(QByteArray appToken, QObject *parent = nullptr);
    ~FakeSlackSocketMode() override;

    // "http://127.0.0.1:<port>/api"
    QUrl apiUrl() const;

    // Sends an "events_api" envelope with `payload` on the newest connection; its envelope id.
    QString deliver(const QJsonObject &payload, int retryAttempt = 0);
    // Sends {"type": "disconnect", "reason": reason} on the newest connection.
    void sendDisconnect(const QString &reason);
    // Closes every connection without a word, as a lost network does.
    void dropConnections();
    // Answers the next opens with this body instead (empty: back to normal).
    void scriptOpenReply(const QByteArray &body) { m_scriptedOpen = body; }

    int opens() const { return m_opens; }
    int openConnections() const;
    QStringList acknowledged() const { return m_acknowledged; }

Q_SIGNALS:
    void connected();

private:
    void accept();

    const QByteArray m_appToken;
    QHttpServer m_http;
    QTcpServer m_tcp;
    QWebSocketServer m_webSockets;
    QStringList m_tickets;
    QList<QWebSocket *> m_clients;
    QStringList m_acknowledged;
    QByteArray m_scriptedOpen;
    int m_opens = 0;
    int m_envelopes = 0;
};
