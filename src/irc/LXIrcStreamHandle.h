#pragma once

#include "IRCConnectionControllerDelegate.h"
#include "StreamCallbacks.h"

#include <QString>

#include <memory>
#include <optional>

class IRCConnectionController;

// Picks the non-empty texts of PRIVMSG and NOTICE lines out of what its connection parses and passes
// each to `onMessage`, formatting codes and all, and passes on how the connection fares; all on the
// connection thread, with the promises of StreamCallbacks. A CTCP ACTION ("/me waves") is passed
// as IRC clients show it, "* nick waves"; other CTCP requests and replies (VERSION, PING, ...) are
// not texts. A refused nick also gives the user a notice before its error. Owns the connection
// (`cc`); destroying it ends it.
class LXIrcStreamHandle : public IRCConnectionControllerDelegate
{
public:
    using Callbacks = StreamCallbacks<QString>;
    using MessageCallback = Callbacks::StatusCallback;
    using EventCallback = Callbacks::EventCallback;
    using ErrorCallback = Callbacks::ErrorCallback;

    // Domain of the errors reported for a connection that failed; "description" says why.
    static constexpr const char *errorDomain = "IRCConnection";
    enum ErrorCode
    {
        ConnectionFailed = 0,
        AuthenticationRejected = 1, // the server refused the password or banned the user
        NickRefused = 2,            // the nick and every alternative were refused
    };
    // Whether `error` means the server refused the account's credentials, so retrying is pointless.
    static bool isAuthenticationFailure(const Error &error);
    // The text a PRIVMSG or NOTICE rains as: its own, the action of a CTCP ACTION, or none (other
    // CTCP, no text). `source` is the line's sender ("nick!user@host").
    static std::optional<QString> textOfMessage(const QString &source, const QString &text);

    explicit LXIrcStreamHandle(std::unique_ptr<IRCConnectionController> cc);
    ~LXIrcStreamHandle() override;
    LXIrcStreamHandle(const LXIrcStreamHandle &) = delete;
    LXIrcStreamHandle &operator=(const LXIrcStreamHandle &) = delete;

    IRCConnectionController &cc() const { return *m_cc; }
    // May be set or cleared from any thread.
    void setOnMessage(MessageCallback callback) { m_callbacks.setOnStatus(std::move(callback)); }
    void setOnConnected(EventCallback callback) { m_callbacks.setOnConnected(std::move(callback)); }
    void setOnDisconnected(EventCallback callback) { m_callbacks.setOnDisconnected(std::move(callback)); }
    void setOnError(ErrorCallback callback) { m_callbacks.setOnError(std::move(callback)); }
    void clearCallbacks() { m_callbacks.clear(); }

    void clientHasReceivedBytes(const QList<IRCMessage> &messages) override;
    void clientDidConnect() override;
    void clientDidDisconnect() override;
    void clientDidFail(const IRCFailure &failure) override;
    void disconnect();

private:
    std::unique_ptr<IRCConnectionController> m_cc;
    Callbacks m_callbacks;
};
