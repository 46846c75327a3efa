#pragma once

#include "NgircdServer.h"

#include <QTcpSocket>
#include <QTest>

// A second IRC user on the test's ngircd: joins a channel and talks in it. Test threads only.
class IrcPeer
{
public:
    bool connectAndJoin(quint16 port, const QByteArray &channel, const QString &password = {},
                        const QByteArray &nick = "peer")
    {
        QObject::connect(&m_socket, &QTcpSocket::readyRead, &m_socket, [this] { m_received += m_socket.readAll(); });
        m_socket.connectToHost(NgircdServer::host(), port);
        if (!m_socket.waitForConnected(10000)) {
            return false;
        }
        if (!password.isEmpty()) {
            send("PASS :" + password.toUtf8());
        }
        send("NICK " + nick);
        send("USER " + nick + " 0 * :Peer");
        if (!waitFor(" 001 " + nick + ' ')) {
            return false;
        }
        send("JOIN " + channel);
        return waitFor(" 366 " + nick + ' ' + channel);
    }
    void send(const QByteArray &line) { m_socket.write(line + "\r\n"); }
    bool waitFor(const QByteArray &text)
    {
        return QTest::qWaitFor([&] { return m_received.contains(text); }, 10000);
    }

private:
    QTcpSocket m_socket;
    QByteArray m_received;
};
