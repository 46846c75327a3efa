#pragma once

#include "Error.h"
#include "LXMisskeyAccount.h"
#include "LXMisskeyStreamSource.h"
#include "NetworkQueue.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class CallbackQueue;
class Clock;
class Keychain;
class LXMisskeyStreamHandle;
class QNetworkAccessManager;
class UserDefaults;

// The one client of Misskey servers: MiAuth (the sign-in page address and the token check), the
// antenna, user list, followed channel and emoji reads, and one WebSocket per account carrying a
// channel subscription per stream source. It owns a serial callback queue (a worker thread) on
// which its network access manager and sockets live; every completion runs there.
// The process uses `shared()`; tests build their own with their own stores and clock.
class LXMisskeyClient
{
public:
    static constexpr const char *errorDomain = "NSCocoaErrorDomain";
    static constexpr const char *callbackURL = "quillfen://misskeyoauth";
    static constexpr const char *permission = "write:notes,write:favorites,write:reactions,read:account,read:channels";

    using AccountCompletion = std::function<void(std::shared_ptr<LXMisskeyAccount>, std::optional<Error>)>;
    using SourcesCompletion = std::function<void(std::optional<QList<LXMisskeyStreamSource>>, std::optional<Error>)>;
    using EmojiCompletion = std::function<void(std::optional<LXMisskeyAccount::EmojiDict>, std::optional<Error>)>;

    // `iconURL` is shown on the sign-in page; `clock` drives the streams' keep-alive.
    LXMisskeyClient(Keychain &keychain, UserDefaults &defaults, Clock &clock, QString iconURL);
    LXMisskeyClient(Keychain &keychain, UserDefaults &defaults);
    ~LXMisskeyClient();
    LXMisskeyClient(const LXMisskeyClient &) = delete;
    LXMisskeyClient &operator=(const LXMisskeyClient &) = delete;

    // The process's client over the system keyring, preferences and clock, made on first use.
    static LXMisskeyClient &shared();

    CallbackQueue &callbackQueue() const { return m_network.queue(); }
    // Lives on the callback queue's thread; use it only there.
    QNetworkAccessManager *urlSession() const { return m_network.network(); }
    Clock &clock() const { return m_clock; }
    // The stores the accounts this client makes are kept in.
    LXMisskeyAccount::Stores stores() const;
    // How long a REST request may go without a byte moving before it fails. Set it before the
    // first request (tests shorten it).
    void setTransferTimeout(std::chrono::milliseconds timeout) { m_transferTimeout = timeout; }

    // --- MiAuth ---

    // The sign-in page: "<host>/miauth/<new session UUID>" with the query items name, icon,
    // callback ("quillfen://misskeyoauth") and permission, in that order, each percent-encoded as
    // a query value. A fresh session every call.
    QUrl authURLWithHost(const QUrl &host) const;
    // Asks the server for the token of an approved session ("/api/miauth/<session>/check") and
    // completes with the new account, saved (token in the keyring only); signing in again to an
    // account already saved keeps the stream sources chosen for it. A reply holding "error"
    // gives code 0 with the reply under "response"; one without a token and a user (the request was
    // not approved) gives an error and saves nothing.
    void newAccountWithHost(const QUrl &host, const QString &sessionId, AccountCompletion completion);

    // --- Reads ---

    // The user's antennas (type 5, up to 999), user lists (type 6, up to 999) and followed channels
    // (type 7, up to 100) as stream sources, in the server's order. A reply that is not an array
    // (an error object, a page that is no JSON) completes with nothing and an error.
    void getAntennaSourcesWithAccount(const std::shared_ptr<LXMisskeyAccount> &account, SourcesCompletion completion);
    void getUserListSourcesWithAccount(const std::shared_ptr<LXMisskeyAccount> &account, SourcesCompletion completion);
    void getChannelSourcesWithAccount(const std::shared_ptr<LXMisskeyAccount> &account, SourcesCompletion completion);
    // The server's custom emoji by name (a later one of the same name wins); an object without
    // "emojis" gives an empty map. No token is sent.
    void getEmojiListWithAccount(const std::shared_ptr<LXMisskeyAccount> &account, EmojiCompletion completion);

    // `path` resolved against a server's base URL, replacing any path, query and fragment.
    static QUrl urlWithHostName(const QString &hostName, const QString &path);

    // --- Streaming ---

    // A new handle at once; its connection starts on the caller's next event-loop turn (at once
    // without an event loop), after the caller has set the callbacks. The account's emoji list is
    // loaded into the emoji table at the same time.
    std::shared_ptr<LXMisskeyStreamHandle> streamStatusWithAccount(const std::shared_ptr<LXMisskeyAccount> &account);

private:
    // Raw reply reading shared by every request: the size cap, transport errors and JSON parsing.
    using JsonCompletion = std::function<void(std::optional<QJsonDocument>, std::optional<Error>)>;
    void send(const QUrl &url, const QByteArray &method, const QByteArray &body, qint64 sizeCap,
              JsonCompletion completion);
    void getSources(const std::shared_ptr<LXMisskeyAccount> &account, const QString &path, int limit, unsigned type,
                    SourcesCompletion completion);

    Keychain &m_keychain;
    UserDefaults &m_defaults;
    Clock &m_clock;
    QString m_iconURL;
    std::chrono::milliseconds m_transferTimeout;
    NetworkQueue m_network; // the callback queue and the access manager that lives on it
};
