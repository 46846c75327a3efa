#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

// A scripted IRC server on 127.0.0.1 for what the test's real server (ngircd) cannot show: byte-level
// cases a real server never produces, refusals by numeric, and the IRCv3 capability and SASL
// exchanges ngircd does not offer. It talks to the latest client that connected, records every CR
// LF line it sends, and writes whatever bytes the test gives it.
class FakeIrcServer
{
public:
    FakeIrcServer();

    quint16 port() const { return m_server.serverPort(); }
    bool waitForClient(int timeoutMs = 10000);
    // Clients that connected so far.
    int connectionCount() const { return m_connections; }
    // Lines received from the client so far, without their CR LF.
    QList<QByteArray> lines() const { return m_lines; }
    bool waitForLine(const QByteArray &line, int timeoutMs = 10000);
    void write(const QByteArray &bytes);
    // Sends "PING :<token>" and waits for its PONG: everything written before has been read
    // by the client by then.
    bool sync(const QByteArray &token);
    void closeClient();

private:
    QTcpServer m_server;
    QPointer<QTcpSocket> m_client;
    QByteArray m_buffer;
    QList<QByteArray> m_lines;
    int m_connections = 0;
};
