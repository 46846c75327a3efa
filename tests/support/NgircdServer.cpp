#include "NgircdServer.h"

#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>

namespace {

// A port nothing listens on right now: bound once, then released for the server to take.
quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) {
        return 0;
    }
    return probe.serverPort();
}

QString ngircdPath()
{
    QString path = QStandardPaths::findExecutable(QStringLiteral("ngircd"));
    if (path.isEmpty()) {
        path = QStandardPaths::findExecutable(QStringLiteral("ngircd"), {QStringLiteral("/usr/sbin")});
    }
    return path;
}

// ngircd drops root for "nobody", which must still read its files.
void makeWorldReadable(const QString &path, bool directory)
{
    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    if (directory) {
        permissions |= QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    }
    QFile::setPermissions(path, permissions);
}

} // namespace

NgircdServer::NgircdServer(Options options) : m_options(std::move(options))
{}

NgircdServer::~NgircdServer()
{
    stop();
}

void NgircdServer::stop()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    m_process.reset();
    m_output.clear();
}

bool NgircdServer::makeCertificate(QString *error)
{
    const QString key = m_dir.filePath(QStringLiteral("key.pem"));
    const QString cert = m_dir.filePath(QStringLiteral("cert.pem"));
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1"), QStringLiteral("-keyout"), key,
                   QStringLiteral("-out"), cert});
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
        *error = QStringLiteral("openssl failed: ") + QString::fromUtf8(openssl.readAll());
        return false;
    }
    makeWorldReadable(key, false);
    makeWorldReadable(cert, false);
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(cert);
    if (certificates.isEmpty()) {
        *error = QStringLiteral("the generated certificate cannot be read");
        return false;
    }
    m_certificate = certificates.first();
    return true;
}

bool NgircdServer::start(QString *error)
{
    const QString program = ngircdPath();
    if (program.isEmpty()) {
        *error = QStringLiteral("ngircd is not installed");
        return false;
    }
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    makeWorldReadable(m_dir.path(), true);
    if (m_port != 0) {
        return launch(program, error); // a restart: same configuration, same ports
    }
    if (m_options.tls && !makeCertificate(error)) {
        return false;
    }
    m_port = freePort();
    m_tlsPort = m_options.tls ? freePort() : 0;
    if (m_port == 0 || (m_options.tls && (m_tlsPort == 0 || m_tlsPort == m_port))) {
        *error = QStringLiteral("no free port");
        return false;
    }

    QByteArray config = "[Global]\n"
                        "Name = irc.quillfen.test\n"
                        "Info = Quillfen test server\n"
                        "AdminInfo1 = Quillfen tests\n"
                        "AdminInfo2 = loopback\n"
                        "AdminEMail = tests@localhost\n"
                        "Listen = " +
                        QByteArray(m_options.tls ? "127.0.0.1,127.0.0.2" : "127.0.0.1") +
                        "\n"
                        "MotdPhrase = Quillfen test server\n"
                        "Ports = " +
                        QByteArray::number(m_port) + "\n";
    if (!m_options.password.isEmpty()) {
        config += "Password = " + m_options.password.toUtf8() + "\n";
    }
    config += "[Limits]\n"
              "MaxConnectionsIP = 0\n"
              "MaxNickLength = 30\n"
              "[Options]\n"
              "Ident = no\n"
              "DNS = no\n"
              "PAM = no\n";
    if (m_options.tls) {
        config += "[SSL]\n"
                  "CertFile = " +
                  m_dir.filePath(QStringLiteral("cert.pem")).toUtf8() +
                  "\n"
                  "KeyFile = " +
                  m_dir.filePath(QStringLiteral("key.pem")).toUtf8() +
                  "\n"
                  "Ports = " +
                  QByteArray::number(m_tlsPort) + "\n";
    }
    const QString configPath = m_dir.filePath(QStringLiteral("ngircd.conf"));
    QFile file(configPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size()) {
        *error = QStringLiteral("cannot write ") + configPath;
        return false;
    }
    file.close();
    makeWorldReadable(configPath, false);
    return launch(program, error);
}

bool NgircdServer::launch(const QString &program, QString *error)
{
    const QString configPath = m_dir.filePath(QStringLiteral("ngircd.conf"));
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(m_process.get(), &QProcess::readyRead, m_process.get(),
                     [this] { m_output += m_process->readAll(); });
    m_process->start(program, {QStringLiteral("--nodaemon"), QStringLiteral("--config"), configPath});
    if (!m_process->waitForStarted(10000)) {
        *error = QStringLiteral("ngircd does not start: ") + m_process->errorString();
        return false;
    }
    return waitForListening(m_port, error) && (!m_options.tls || waitForListening(m_tlsPort, error));
}

bool NgircdServer::waitForListening(quint16 port, QString *error)
{
    const QByteArray listening = "Now listening on [127.0.0.1]:" + QByteArray::number(port);
    const bool ready = QTest::qWaitFor(
        [&] { return m_output.contains(listening) || m_process->state() == QProcess::NotRunning; }, 20000);
    if (!ready || !m_output.contains(listening)) {
        *error = QStringLiteral("ngircd does not listen on %1: %2").arg(port).arg(QString::fromUtf8(m_output));
        return false;
    }
    return true;
}

QSslConfiguration NgircdServer::trustingConfiguration() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates({m_certificate});
    return configuration;
}
