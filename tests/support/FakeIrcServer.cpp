#include "FakeIrcServer.h"

#include <QTest>

FakeIrcServer::FakeIrcServer()
{
    m_server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
        m_client = m_server.nextPendingConnection();
        ++m_connections;
        m_client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        QObject::connect(m_client, &QTcpSocket::readyRead, m_client, [this] {
            m_buffer += m_client->readAll();
            qsizetype end = 0;
            while ((end = m_buffer.indexOf("\r\n")) >= 0) {
                m_lines.append(m_buffer.left(end));
                m_buffer.remove(0, end + 2);
            }
        });
    });
}

bool FakeIrcServer::waitForClient(int timeoutMs)
{
    return QTest::qWaitFor([this] { return !m_client.isNull(); }, timeoutMs);
}

bool FakeIrcServer::waitForLine(const QByteArray &line, int timeoutMs)
{
    return QTest::qWaitFor([&] { return m_lines.contains(line); }, timeoutMs);
}

void FakeIrcServer::write(const QByteArray &bytes)
{
    if (m_client) {
        m_client->write(bytes);
        m_client->flush();
    }
}

bool FakeIrcServer::sync(const QByteArray &token)
{
    write("PING :" + token + "\r\n");
    return waitForLine("PONG :" + token);
}

void FakeIrcServer::closeClient()
{
    if (m_client) {
        m_client->disconnectFromHost();
    }
}
