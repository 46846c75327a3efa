#pragma once

#include "IRCConnectionControllerDelegate.h"
#include "StreamController.h"
#include "StreamControllerDelegate.h"

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

// Records what a connection hands its delegate, from the connection thread.
class RecordingDelegate : public IRCConnectionControllerDelegate
{
public:
    void clientHasReceivedBytes(const QList<IRCMessage> &messages) override
    {
        QMutexLocker lock(&m_mutex);
        m_messages += messages;
    }
    void clientDidConnect() override
    {
        QMutexLocker lock(&m_mutex);
        m_events << QStringLiteral("connected");
    }
    void clientDidDisconnect() override
    {
        QMutexLocker lock(&m_mutex);
        m_events << QStringLiteral("disconnected");
    }
    void clientDidFail(const IRCFailure &failure) override
    {
        QMutexLocker lock(&m_mutex);
        switch (failure.kind) {
        case IRCFailure::Kind::Connection:
            m_events << QStringLiteral("failed");
            break;
        case IRCFailure::Kind::AuthenticationRejected:
            m_events << QStringLiteral("authentication refused");
            break;
        case IRCFailure::Kind::NickRefused:
            m_events << QStringLiteral("nick refused");
            break;
        }
        m_failureDescription = failure.description;
    }
    // "connected", "disconnected", "failed", "authentication refused" and "nick refused", in the
    // order reported.
    QStringList events() const
    {
        QMutexLocker lock(&m_mutex);
        return m_events;
    }
    QString failureDescription() const
    {
        QMutexLocker lock(&m_mutex);
        return m_failureDescription;
    }
    QList<IRCMessage> messages() const
    {
        QMutexLocker lock(&m_mutex);
        return m_messages;
    }
    QStringList trailings(const QString &command) const
    {
        QStringList texts;
        for (const IRCMessage &message : messages()) {
            if (message.command == command && message.trailing) {
                texts.append(*message.trailing);
            }
        }
        return texts;
    }

private:
    mutable QMutex m_mutex;
    QList<IRCMessage> m_messages;
    QStringList m_events;
    QString m_failureDescription;
};

// Records what the stream controller shows, on the main thread.
class NoticeRecorder : public QObject, public StreamControllerDelegate
{
public:
    void streamControllerDidReceivedStatus(StreamController &, const std::shared_ptr<Status> &status) override
    {
        texts << status->text();
    }
    QStringList texts;
};

// Sends the process's standard output and error into a file while it lives, so a test can read the
// progress lines that threads write there.
class StandardStreamsCapture
{
public:
    StandardStreamsCapture()
    {
        m_file.open();
        std::fflush(stdout);
        std::fflush(stderr);
        m_savedOut = ::dup(STDOUT_FILENO);
        m_savedErr = ::dup(STDERR_FILENO);
        ::dup2(m_file.handle(), STDOUT_FILENO);
        ::dup2(m_file.handle(), STDERR_FILENO);
    }
    ~StandardStreamsCapture() { stop(); }
    StandardStreamsCapture(const StandardStreamsCapture &) = delete;
    StandardStreamsCapture &operator=(const StandardStreamsCapture &) = delete;

    // Restores the streams and returns everything written meanwhile.
    QByteArray stop()
    {
        if (m_savedOut >= 0) {
            std::fflush(stdout);
            std::fflush(stderr);
            ::dup2(m_savedOut, STDOUT_FILENO);
            ::dup2(m_savedErr, STDERR_FILENO);
            ::close(m_savedOut);
            ::close(m_savedErr);
            m_savedOut = m_savedErr = -1;
            m_file.seek(0);
            m_captured = m_file.readAll();
        }
        return m_captured;
    }

private:
    QTemporaryFile m_file;
    int m_savedOut = -1;
    int m_savedErr = -1;
    QByteArray m_captured;
};
