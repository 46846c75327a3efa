#pragma once

#include <QByteArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// A D-Bus session bus of the test's own, so Quillfen started by other tests running at the same
// time never holds its name.
class PrivateSessionBus
{
public:
    PrivateSessionBus()
    {
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                        QStringLiteral("--address=unix:tmpdir=") + m_dir.path()});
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
