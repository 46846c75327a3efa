#include "IRCConnectionController.h"

#include "Clock.h"
#include "Dispatch.h"
#include "IRCConnectionControllerDelegate.h"
#include "IRCProtocol.h"
#include "IrcLogging.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>

namespace {

// Progress lines are written whole and flushed, so lines of several connections stay apart.
void printOut(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}

void printErr(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

const QByteArray NotConnectedLine = QByteArrayLiteral("[!] Error: Are you connected?\n");

bool isOneOf(const QString &verb, std::initializer_list<const char *> verbs)
{
    return std::any_of(verbs.begin(), verbs.end(),
                       [&verb](const char *candidate) { return verb == QLatin1String(candidate); });
}

IRCFailure connectionFailure(const QString &description)
{
    return {.kind = IRCFailure::Kind::Connection, .description = description};
}

} // namespace

// The clock is held by reference and must outlive the controller.
IRCConnectionController::IRCConnectionController(Clock &clock) : m_clock(clock)
{}

IRCConnectionController::IRCConnectionController() : IRCConnectionController(Clock::system())
{}

IRCConnectionController::~IRCConnectionController()
{
    endConnection();
    // After an endConnection() called on the connection thread itself the thread is still there.
    std::unique_ptr<CallbackQueue> queue;
    {
        QMutexLocker lock(&m_queueMutex);
        // Only moved under the lock; the queue is destroyed after the lock is released, so work
        // still running there can take the mutex.
        queue = std::move(m_queue);
    }
}

void IRCConnectionController::connect()
{
    QMutexLocker lock(&m_queueMutex);
    // m_ended stays set after the queue is gone, so a controller that has been ended cannot be
    // started again.
    if (m_queue || m_ended) {
        qCWarning(lcIrc) << "A connection controller connects only once";
        return;
    }
    m_endpoint = endpoint();
    m_queue = std::make_unique<CallbackQueue>(QStringLiteral("IRC ") + QString::fromUtf8(m_endpoint));
    // Stored before the first job is posted, so that isOnConnectionThread() is already right
    // inside it.
    m_thread = m_queue->context()->thread();
    QObject *context = m_queue->context();
    m_queue->post([this, context] { establishConnection(context); });
}

QByteArray IRCConnectionController::endpoint() const
{
    return m_host.toUtf8() + ':' + QByteArray::number(m_port);
}

QObject *IRCConnectionController::connectionContext() const
{
    QMutexLocker lock(&m_queueMutex);
    return m_queue && !m_ended ? m_queue->context() : nullptr;
}

bool IRCConnectionController::isOnConnectionThread() const
{
    // Null before connect() and after a completed endConnection(), which matches no running
    // thread.
    return QThread::currentThread() == m_thread.load();
}

bool IRCConnectionController::runOnConnectionThread(std::function<void()> work)
{
    if (isOnConnectionThread()) {
        work();
        return true;
    }
    // The check and the post share one lock, so endConnection() cannot take the queue away between
    // them.
    QMutexLocker lock(&m_queueMutex);
    if (!m_queue || m_ended) {
        return false;
    }
    m_queue->post(std::move(work));
    return true;
}

void IRCConnectionController::establishConnection(QObject *context)
{
    auto *socket = new QSslSocket(context);
    m_socket = socket;
    QObject::connect(socket, &QSslSocket::readyRead, socket, [this] { handleBytesAvailable(); });
    QObject::connect(socket, &QSslSocket::disconnected, socket, [this] {
        connectionLost(connectionFailure(QStringLiteral("The server closed the connection.")));
    });
    QObject::connect(socket, &QSslSocket::errorOccurred, socket,
                     [this, socket](QAbstractSocket::SocketError) { handleConnectionError(socket->errorString()); });
    QObject::connect(socket, &QSslSocket::sslErrors, socket, [](const QList<QSslError> &errors) {
        // Not ignored: the handshake fails and the socket reports an error.
        for (const QSslError &error : errors) {
            qCWarning(lcIrc) << "TLS verification failed:" << error.errorString();
        }
    });

    if (!m_ssl) {
        QObject::connect(socket, &QSslSocket::connected, socket, [this] { handleConnected(); });
        socket->connectToHost(m_host, static_cast<quint16>(m_port));
        return;
    }
    if (!QSslSocket::supportsSsl()) {
        qCWarning(lcIrc) << "Cannot set SSL";
        // Asked for TLS, the connection fails rather than going out in plain text.
        handleConnectionError(QStringLiteral("TLS is not available"));
        return;
    }
    QSslConfiguration configuration = m_sslConfiguration;
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    socket->setSslConfiguration(configuration);
    // The connection counts as open only once the certificate chain and host name are verified.
    QObject::connect(socket, &QSslSocket::encrypted, socket, [this] { handleConnected(); });
    socket->connectToHostEncrypted(m_host, static_cast<quint16>(m_port));
}

void IRCConnectionController::handleConnected()
{
    if (m_state.load() == 0) {
        printOut("[~] Connected to: " + m_endpoint + '\n');
        // Must come before handshake(): send() refuses to write while the state is 0.
        m_state = 1;
    }
    // The socket is writable now: this is where the registration lines go out.
    if (m_authenticated.load()) {
        return;
    }
    if (handshake() == 0) {
        printOut("[+] Handshake successful!\n");
        // Means that the registration lines were handed to the socket, not that the server
        // accepted them; m_finishedRegistering stands for that.
        m_authenticated = true;
        m_keepAlive = m_clock.createTimer();
        m_keepAlive->setCallback([this] { keepAliveTick(); });
        m_keepAlive->start(KeepAliveInterval);
    } else {
        printErr("[!] Handshake has failed. Please connect to the server first.\n");
    }
}

void IRCConnectionController::handleBytesAvailable()
{
    while (m_socket && m_socket->bytesAvailable() > 0) {
        const QByteArray chunk = m_socket->read(MaxReadSize);
        if (chunk.isEmpty()) {
            return;
        }
        const QList<QByteArray> rawLines = m_reader.append(chunk);
        if (rawLines.isEmpty()) {
            continue;
        }
        QStringList lines;
        lines.reserve(rawLines.size());
        QString text;
        for (const QByteArray &rawLine : rawLines) {
            QString line = IRCLineReader::decodeLine(rawLine);
            text += line + QStringLiteral("\r\n");
            if (!line.isEmpty()) {
                lines.append(std::move(line));
            }
        }
        m_dataStream = text;
        if (m_printIncomingStream) {
            printOut(text.toUtf8());
        }
        // parseBuffer: PINGs first, then the records.
        if (m_authenticated.load()) {
            sendPingback(lines);
        }
        QList<IRCMessage> messages;
        messages.reserve(lines.size());
        const IRCProtocol &protocol = IRCProtocol::sharedInstance();
        for (const QString &line : std::as_const(lines)) {
            IRCMessage message = protocol.parseLine(line);
            // "PONG …" from servers that leave out the prefix, ":server PONG …" from the others.
            if (message.verb == QLatin1String("PONG")) {
                m_awaitingPong = false;
            }
            messages.append(std::move(message));
        }
        clientHasReceivedBytes(messages);
        if (!m_socket) {
            return; // the delegate ended the connection
        }
    }
}

// "PING :abc" and "PING abc" are both answered with "PONG :abc", and a bare "PING" with "PONG". In
// the first, the token starts after the six characters of "PING :"; in the second, after the five
// of "PING ".
void IRCConnectionController::sendPingback(const QStringList &lines)
{
    // Every PING is answered: a server drops a client that leaves one unanswered.
    for (const QString &line : lines) {
        if (!line.startsWith(QLatin1String("PING"))) {
            continue;
        }
        const qsizetype colon = line.indexOf(QLatin1String("PING :"));
        QString token;
        if (colon >= 0) {
            token = line.sliced(colon + 6);
        } else if (line.size() > 5 && line.at(4) == QLatin1Char(' ')) {
            token = line.sliced(5); // "PING token" without the colon
        }
        send(token.isEmpty() ? QStringLiteral("PONG") : QStringLiteral("PONG :") + token);
        m_didSendPong = true;
    }
}

void IRCConnectionController::clientHasReceivedBytes(const QList<IRCMessage> &messages)
{
    if (m_delegate != nullptr) {
        m_delegate->clientHasReceivedBytes(messages);
    } else {
        printOut("[!] No delegate has been set!");
    }
    for (const IRCMessage &message : messages) {
        if (!m_socket || m_state.load() != 1) {
            return; // refused, or ended by the delegate
        }
        handleProtocolMessage(message);
    }
}

void IRCConnectionController::handleProtocolMessage(const IRCMessage &message)
{
    const QString &verb = message.verb;
    const QString text = message.parameters.isEmpty() ? QString() : message.parameters.last();
    if (verb == QLatin1String("CAP")) {
        handleCapability(message);
    } else if (verb == QLatin1String("AUTHENTICATE")) {
        if (m_negotiation == Negotiation::Authenticating && message.parameters.value(0) == QLatin1String("+")) {
            for (const QString &line : IRCProtocol::sharedInstance().craftSaslPlainPackets(m_nick, m_pass)) {
                send(line);
            }
        }
    } else if (isOneOf(verb, {"903", "905", "906", "907"})) {
        // Signed in (903); or too long, aborted, already signed in: nothing to gain from trying
        // again. Either way registration goes on.
        endCapabilityNegotiation();
    } else if (isOneOf(verb, {"464", "465", "902", "904"})) {
        // Password refused, banned, account locked, SASL failed.
        refused({.kind = IRCFailure::Kind::AuthenticationRejected, .description = text});
    } else if (isOneOf(verb, {"431", "432", "433", "436", "437"})) {
        if (!m_finishedRegistering.load()) {
            nickRefused(text);
        }
    } else if (verb == QLatin1String("001")) {
        // The welcome names the nick the server gave us.
        if (!message.parameters.isEmpty() && !message.parameters.first().isEmpty()) {
            m_currentNick = message.parameters.first();
        }
        registrationFinished();
    } else if (isOneOf(verb, {"376", "422", "255"})) {
        // End of the message of the day, no message of the day, the user count: all come after
        // the welcome, for a server whose welcome went missing.
        registrationFinished();
    } else if (isOneOf(verb, {"421", "451"}) && m_negotiation == Negotiation::WaitingForList) {
        // "Unknown command" or "not registered" before any capability list: the server predates CAP.
        if (verb == QLatin1String("451") ||
            message.parameters.value(1).compare(QLatin1String("CAP"), Qt::CaseInsensitive) == 0) {
            m_negotiation = Negotiation::Ended;
            stopCapabilityWait();
            if (!m_registrationSent) {
                sendRegistration(true);
            }
        }
    }
}

void IRCConnectionController::handleCapability(const IRCMessage &message)
{
    // ":server CAP <target> <subcommand> [*] :<capabilities>"
    if (message.parameters.size() < 3) {
        return;
    }
    const QString subcommand = message.parameters.at(1).toUpper();
    const bool more = message.parameters.size() >= 4 && message.parameters.at(2) == QLatin1String("*");
    const QString capabilities = more ? message.parameters.at(3) : message.parameters.at(2);
    const QStringList names = capabilities.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (subcommand == QLatin1String("LS")) {
        if (m_negotiation != Negotiation::WaitingForList) {
            return;
        }
        m_offeredCapabilities += names;
        if (!more) {
            capabilitiesListed();
        }
    } else if (subcommand == QLatin1String("ACK")) {
        if (m_negotiation == Negotiation::SaslRequested && names.contains(QLatin1String("sasl"))) {
            stopCapabilityWait();
            m_negotiation = Negotiation::Authenticating;
            sendRegistration(false);
            send(QStringLiteral("AUTHENTICATE PLAIN"));
        }
    } else if (subcommand == QLatin1String("NAK")) {
        if (m_negotiation == Negotiation::SaslRequested) {
            sendRegistration(true);
            endCapabilityNegotiation();
        }
    }
}

bool IRCConnectionController::offersSaslPlain() const
{
    for (const QString &capability : m_offeredCapabilities) {
        const qsizetype equals = capability.indexOf(QLatin1Char('='));
        if (capability.first(equals < 0 ? capability.size() : equals) != QLatin1String("sasl")) {
            continue;
        }
        // "sasl" alone (CAP 3.1) names no mechanisms; "sasl=PLAIN,EXTERNAL" does.
        if (equals < 0) {
            return true;
        }
        const QStringList mechanisms = capability.sliced(equals + 1).split(QLatin1Char(','), Qt::SkipEmptyParts);
        return mechanisms.isEmpty() || mechanisms.contains(QLatin1String("PLAIN"), Qt::CaseInsensitive);
    }
    return false;
}

void IRCConnectionController::capabilitiesListed()
{
    stopCapabilityWait();
    if (!m_pass.isEmpty() && !m_registrationSent && offersSaslPlain()) {
        // The registration lines wait for the answer: refused, the password goes as PASS instead.
        m_negotiation = Negotiation::SaslRequested;
        send(QStringLiteral("CAP REQ :sasl"));
        startCapabilityWait();
        return;
    }
    if (!m_registrationSent) {
        sendRegistration(true);
    }
    endCapabilityNegotiation();
}

void IRCConnectionController::startCapabilityWait()
{
    if (!m_capabilityWait) {
        m_capabilityWait = m_clock.createTimer();
        m_capabilityWait->setSingleShot(true);
        m_capabilityWait->setCallback([this] { capabilityWaitEnded(); });
    }
    m_capabilityWait->start(CapabilityTimeout);
}

void IRCConnectionController::stopCapabilityWait()
{
    // Stopped, not destroyed: this may run inside the timer's own callback.
    if (m_capabilityWait) {
        m_capabilityWait->stop();
    }
}

void IRCConnectionController::capabilityWaitEnded()
{
    if (m_negotiation != Negotiation::WaitingForList && m_negotiation != Negotiation::SaslRequested) {
        return;
    }
    printErr("[!] No answer to the capability negotiation from " + m_endpoint + '\n');
    if (!m_registrationSent) {
        sendRegistration(true);
    }
    // A server that knows CAP holds the registration until it hears the end.
    endCapabilityNegotiation();
}

void IRCConnectionController::sendRegistration(bool withPassword)
{
    if (m_registrationSent) {
        return;
    }
    m_registrationSent = true;
    const QString packet = IRCProtocol::sharedInstance().craftHandshakePacket(
        m_currentNick, withPassword ? m_pass : QString(), m_mode, m_name);
    if (send(packet) == -1) {
        printErr(NotConnectedLine);
    }
}

void IRCConnectionController::endCapabilityNegotiation()
{
    stopCapabilityWait();
    if (m_negotiation == Negotiation::Ended) {
        return;
    }
    m_negotiation = Negotiation::Ended;
    send(QStringLiteral("CAP END"));
}

void IRCConnectionController::nickRefused(const QString &reason)
{
    m_refusedNicks.append(m_currentNick);
    if (m_refusedNicks.size() <= NickAlternatives) {
        m_currentNick = m_nick + QString(m_refusedNicks.size(), QLatin1Char('_'));
        printOut("[~] Nick refused, trying " + m_currentNick.toUtf8() + '\n');
        send(IRCProtocol::sharedInstance().craftNickPacket(m_currentNick));
        return;
    }
    //: A notice when an IRC server refused every nick tried: the server's host, the nicks, the server's reason.
    const QString description = QCoreApplication::translate("IRCConnectionController", "%1 refused the nicks %2: %3")
                                    .arg(m_host, m_refusedNicks.join(QStringLiteral(", ")), reason);
    refused({.kind = IRCFailure::Kind::NickRefused, .description = description});
}

void IRCConnectionController::refused(const IRCFailure &failure)
{
    printErr("[!] Refused by " + m_endpoint + ": " + failure.description.toUtf8() + '\n');
    connectionLost(failure);
}

void IRCConnectionController::registrationFinished()
{
    if (m_finishedRegistering.load() || m_state.load() != 1) {
        return;
    }
    m_finishedRegistering = true;
    // A server without CAP, or one that welcomed us in the middle of it: nothing is negotiated now.
    stopCapabilityWait();
    m_negotiation = Negotiation::Ended;
    const QStringList waiting = std::exchange(m_afterRegistration, {});
    for (const QString &line : waiting) {
        if (send(line) == -1) {
            printErr(NotConnectedLine);
        }
    }
    if (m_delegate != nullptr && !m_outcomeReported) {
        m_delegate->clientDidConnect();
    }
}

void IRCConnectionController::handleConnectionError(const QString &description)
{
    qCInfo(lcIrc) << "Connection error with" << m_endpoint << description;
    ++m_connectionErrors;
    printErr("[!] There was an error while connecting to " + m_endpoint);
    // Every socket error ends the connection; a server that closes it reports one too.
    connectionLost(connectionFailure(description));
}

void IRCConnectionController::handleDisconnected()
{
    printOut("[~] Disconnected from " + m_endpoint);
    m_authenticated = false;
    m_didSendPong = false;
    m_finishedRegistering = false;
    m_awaitingPong = false;
    m_state = 0;
    // Stopped, not destroyed: this may run inside the timer's own callback.
    if (m_keepAlive) {
        m_keepAlive->stop();
    }
    stopCapabilityWait();
    m_afterRegistration.clear();
    m_reader.clear();
}

void IRCConnectionController::connectionLost(const IRCFailure &failure)
{
    if (m_outcomeReported) {
        return;
    }
    m_outcomeReported = true;
    const bool wasRegistered = m_finishedRegistering.load();
    if (m_socket) {
        // The socket's later signals would report the same end again.
        QObject::disconnect(m_socket, nullptr, nullptr, nullptr);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    handleDisconnected();
    if (m_delegate == nullptr) {
        return;
    }
    if (wasRegistered && failure.kind == IRCFailure::Kind::Connection) {
        m_delegate->clientDidDisconnect();
    } else {
        m_delegate->clientDidFail(failure);
    }
}

void IRCConnectionController::keepAliveTick()
{
    if (m_state.load() != 1) {
        return;
    }
    // The previous PING is still unanswered: the link is dead even if the socket has not noticed.
    if (m_awaitingPong.exchange(true)) {
        printErr("[!] No answer to the keep-alive PING from " + m_endpoint + '\n');
        connectionLost(connectionFailure(QStringLiteral("The server did not answer the keep-alive PING.")));
        return;
    }
    ping();
}

// Gives the byte count including CR LF, so "abc" counts as 5. From another thread the count only
// means that the write was queued; a failure after that does not reach the caller.
int IRCConnectionController::send(const QString &text)
{
    if (m_state.load() != 1) {
        return -1;
    }
    QByteArray bytes = text.toUtf8();
    bytes.append("\r\n", 2);
    const int size = static_cast<int>(bytes.size());
    if (isOnConnectionThread()) {
        return writeNow(bytes);
    }
    // All writes happen on the connection thread, in the order they were asked for.
    return runOnConnectionThread([this, bytes] { writeNow(bytes); }) ? size : -1;
}

int IRCConnectionController::writeNow(const QByteArray &bytes)
{
    // Checked again, because the connection may have ended between posting the write and running
    // it.
    if (!m_socket || m_state.load() != 1) {
        return -1;
    }
    return static_cast<int>(m_socket->write(bytes));
}

int IRCConnectionController::handshake()
{
    printOut("[+] Sending handshake...\n");
    m_currentNick = m_nick;
    if (send(QStringLiteral("CAP LS 302")) == -1) {
        printErr(NotConnectedLine);
        return -1;
    }
    m_negotiation = Negotiation::WaitingForList;
    if (m_pass.isEmpty()) {
        // Nothing to choose between SASL and PASS for: the server hears who we are at once.
        sendRegistration(false);
        return 0;
    }
    startCapabilityWait();
    return 0;
}

int IRCConnectionController::join(const QString &channel)
{
    const QString line = IRCProtocol::sharedInstance().craftJoinPacket(channel);
    // A result of 0 means that the work was accepted by the connection thread. If sending fails
    // there later, it is only printed.
    if (!runOnConnectionThread([this, line] { sendOrQueueAfterRegistration(line, "[+] Joining channel...\n"); })) {
        printErr(NotConnectedLine);
        return -1;
    }
    return 0;
}

// Runs on the connection thread, as does the release of the waiting lines in
// clientHasReceivedBytes(). Testing the flag and appending therefore need no lock, and no line can
// slip in after the list was emptied.
void IRCConnectionController::sendOrQueueAfterRegistration(const QString &line, const char *progress)
{
    // Waiting for "255" is a queue, not a blocked thread; the line goes out when the reply arrives.
    if (!m_finishedRegistering.load()) {
        m_afterRegistration.append(line);
        return;
    }
    if (progress != nullptr) {
        printOut(progress);
    }
    if (send(line) == -1) {
        printErr(NotConnectedLine);
    }
}

// Does not touch m_awaitingPong; only keepAliveTick() sets a deadline. A PONG to either kind of
// PING clears the flag.
bool IRCConnectionController::ping()
{
    return send(QStringLiteral("PING :hey!")) != -1;
}

// Called from another thread, it waits until the connection is closed and the thread has ended.
// Called on the connection thread, it closes at once but leaves m_queue for the destructor;
// m_ended already makes other threads' work be refused. A second call returns at once.
void IRCConnectionController::endConnection()
{
    std::unique_ptr<CallbackQueue> queue;
    {
        QMutexLocker lock(&m_queueMutex);
        if (!m_queue || m_ended) {
            return;
        }
        m_ended = true;
        if (m_queue->isCurrent()) {
            // A thread cannot join itself: close now, the destructor ends the thread.
            lock.unlock();
            closeOnThread();
            return;
        }
        // Taken out under the lock but waited for without it, since work on the connection thread
        // may need the mutex to finish.
        queue = std::move(m_queue);
    }
    // The order matters: the socket is closed on its own thread while that still runs, then the
    // thread ends, and only then is its pointer cleared.
    queue->postAndWait([this] { closeOnThread(); });
    queue.reset();
    m_thread = nullptr;
}

void IRCConnectionController::closeOnThread()
{
    // A close we asked for is not news to the delegate.
    m_outcomeReported = true;
    m_afterRegistration.clear();
    m_keepAlive.reset();
    m_capabilityWait.reset();
    if (!m_socket) {
        return;
    }
    const bool wasOpen = m_socket->state() != QAbstractSocket::UnconnectedState;
    // Our own close is not an event: the signals go before the socket does.
    QObject::disconnect(m_socket, nullptr, nullptr, nullptr);
    m_socket->abort();
    if (wasOpen) {
        handleDisconnected();
    }
}

// Before registration the PART waits in the same list as the JOINs, so joining and then leaving a
// channel keeps its order. An empty name sends nothing and gives 0.
int IRCConnectionController::leaveChannel(const QString &channel)
{
    if (channel.isEmpty()) {
        return 0;
    }
    const QString line = QStringLiteral("PART ") + channel;
    return runOnConnectionThread([this, line] { sendOrQueueAfterRegistration(line, nullptr); }) ? 0 : -1;
}

// Only sends the line; the socket stays open until the server closes it or endConnection() is
// called. Before registration nothing is sent and the result is 0.
int IRCConnectionController::quit(const QString &message)
{
    if (!m_finishedRegistering.load()) {
        return 0;
    }
    printOut("[+] Quitting...\n");
    if (send(QStringLiteral("QUIT :") + message) == -1) {
        printErr(NotConnectedLine);
        return -1;
    }
    return 0;
}

int IRCConnectionController::AFK(const QString &message)
{
    if (!m_finishedRegistering.load()) {
        return 0;
    }
    printOut("[+] Setting AFK...\n");
    if (send(QStringLiteral("AWAY :") + message) == -1) {
        printErr(NotConnectedLine);
        return -1;
    }
    // Set only once send() has accepted the line, so a refused one leaves the flag as it was.
    m_isAFK = true;
    return 0;
}

// Gives -1 when not away, but 0 without sending when away and not registered. In IRC, AWAY without
// a text removes the away mark.
int IRCConnectionController::exitAFK()
{
    if (!m_isAFK.load()) {
        return -1;
    }
    if (!m_finishedRegistering.load()) {
        return 0;
    }
    printOut("[+] Exiting AFK...\n");
    if (send(QStringLiteral("AWAY")) == -1) {
        printErr(NotConnectedLine);
        return -1;
    }
    m_isAFK = false;
    return 0;
}

int IRCConnectionController::msgToChannel(const QString &text, const QString &channel)
{
    // Unlike quit() and AFK(), this gives -1 before registration, so the caller learns that the
    // text was not sent.
    if (text.isEmpty() || channel.isEmpty() || !m_finishedRegistering.load()) {
        return -1;
    }
    // The three values are filled in by one arg() call, which does not look for placeholders
    // inside them: the text "hi %1" from bob to #qt becomes ":bob PRIVMSG #qt :hi %1". Chained
    // calls would replace the %1 in the text.
    return send(QStringLiteral(":%1 PRIVMSG %2 :%3").arg(m_nick, channel, text)) == -1 ? -1 : 0;
}
