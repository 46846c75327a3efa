#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

// A D-Bus session bus of the test's own, so Quillfen started by other tests running at the same
// time never holds its name.
class PrivateSessionBus
{
public:
    enum class Activation
    {
        // The desktop's services start on demand, as on the session bus.
        Standard,
        // Nothing starts on demand: a service that is not there answers at once that it is not,
        // instead of starting one (the Secret Service would start locked and keep callers waiting).
        None,
        // Only the services described in `serviceFolder` start on demand, in the bus's environment.
        FromFolder,
    };

    explicit PrivateSessionBus(Activation activation = Activation::Standard, const QString &serviceFolder = {},
                               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        QStringList arguments{QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                              QStringLiteral("--address=unix:tmpdir=") + m_dir.path()};
        if (activation == Activation::Standard) {
            arguments.prepend(QStringLiteral("--session"));
        } else {
            QByteArray serviceDirectory;
            if (activation == Activation::FromFolder) {
                serviceDirectory = "  <servicedir>" + serviceFolder.toHtmlEscaped().toUtf8() + "</servicedir>\n";
            }
            const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
            QFile file(config);
            if (file.open(QIODevice::WriteOnly)) {
                file.write(QByteArray(
                               R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
)") + serviceDirectory + "</busconfig>\n");
                file.close();
            }
            arguments.prepend(QStringLiteral("--config-file=") + config);
        }
        m_daemon.setProcessEnvironment(environment);
        m_daemon.start(QStringLiteral("dbus-daemon"), arguments);
        QByteArray out;
        // On failure the address stays empty and the test says so.
        [[maybe_unused]] const bool started = QTest::qWaitFor(
            [&] {
                out += m_daemon.readAllStandardOutput();
                return out.contains('\n');
            },
            10000);
        m_address = QString::fromUtf8(out).trimmed();
    }
    ~PrivateSessionBus()
    {
        m_daemon.terminate();
        m_daemon.waitForFinished(5000);
    }
    QString address() const { return m_address; }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
};
