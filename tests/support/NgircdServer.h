#pragma once

#include <QByteArray>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A real IRC server for tests: Debian's ngircd, started in the foreground with a configuration
// written into a temporary folder, listening on 127.0.0.1 on free ports. With TLS it also listens
// on a second port with a certificate for localhost and 127.0.0.1 generated for this run; with a
// password it admits only clients that send it. With TLS it listens on 127.0.0.2 too, an address
// the certificate does not name. Stopped when destroyed.
class NgircdServer
{
public:
    struct Options
    {
        bool tls = false;
        QString password{};
    };

    explicit NgircdServer(Options options);
    ~NgircdServer();
    NgircdServer(const NgircdServer &) = delete;
    NgircdServer &operator=(const NgircdServer &) = delete;

    // Starts the server and waits until it listens; false with `error` filled otherwise. After
    // stop() it starts again on the same ports.
    bool start(QString *error);
    // Ends the server, and with it every connection to it.
    void stop();

    static QString host() { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return m_port; }       // plain text
    quint16 tlsPort() const { return m_tlsPort; } // 0 without TLS
    // The default configuration with the generated certificate as the only trusted authority.
    QSslConfiguration trustingConfiguration() const;
    // What the server wrote so far, for failure messages.
    QByteArray output() const { return m_output; }

private:
    bool makeCertificate(QString *error);
    bool launch(const QString &program, QString *error);
    bool waitForListening(quint16 port, QString *error);

    Options m_options;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_output;
    quint16 m_port = 0;
    quint16 m_tlsPort = 0;
    QSslCertificate m_certificate;
};
