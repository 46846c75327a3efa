/*
 * Carries termination signals into the Qt event loop through a socket pair. The handler writes the
 * signal number as one byte to the first socket; the notifier on the second wakes the loop, which
 * reads the byte and emits quitRequested() as ordinary code. A signal handler receives no object,
 * so the sockets are global and one watcher at a time can use them.
 */
#include "UnixSignalWatcher.h"

#include "ShellLogging.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_signalSockets[2] = {-1, -1};

void handleSignal(int signalNumber)
{
    // Only async-signal-safe work here: hand the number to the event loop.
    const char byte = static_cast<char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(g_signalSockets[0], &byte, 1);
}
} // namespace

UnixSignalWatcher::UnixSignalWatcher(QObject *parent) : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalSockets) != 0) {
        qCWarning(lcShell) << "Cannot watch for termination signals";
        return;
    }
    m_notifier = new QSocketNotifier(g_signalSockets[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        if (::read(g_signalSockets[1], &byte, 1) == 1) {
            qCInfo(lcShell) << "Quitting on signal" << static_cast<int>(byte);
            Q_EMIT quitRequested(byte);
        }
    });

    // Installed only once the sockets exist; if the pair could not be made, the signals keep their
    // previous handling.
    struct sigaction action = {};
    action.sa_handler = handleSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(signalNumber, &action, nullptr);
    }
}

UnixSignalWatcher::~UnixSignalWatcher()
{
    // Default handling comes back before the sockets close, so no later signal writes to a closed
    // or reused descriptor.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(signalNumber, &action, nullptr);
    }
    for (int &fd : g_signalSockets) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
}
