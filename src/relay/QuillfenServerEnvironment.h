#pragma once

#include <QString>
#include <QUrl>

class UserDefaults;

// Which relay server the program talks to, and the addresses derived from it. The user defaults
// "quillfenServerURL" and "quillfenCentrifugoURL" redirect the relay and its real-time side (a local
// relay for trials); otherwise the build's default hosts of the environment apply. A value type;
// every relay object of the process uses `production`.
class QuillfenServerEnvironment
{
public:
    enum Value
    {
        production,
        staging,
    };

    // `defaults` (the process's store when null) is read at every call, so a changed override
    // applies at once. It must outlive the value.
    explicit QuillfenServerEnvironment(Value value = production, UserDefaults *defaults = nullptr);

    Value value() const { return m_value; }
    UserDefaults &defaults() const;

    // The relay's base URL: the override when it is a valid URL, else the environment's default.
    QUrl serverURL() const;
    // The real-time base URL: the override when it is a valid URL, else the environment's default.
    QUrl streamURL() const;
    // The stream base with scheme "ws" for "http" and "wss" otherwise, path "/connection/websocket",
    // no query.
    QUrl webSocketURL() const;
    // The server base with "users/log-in-with-slack" appended to its path.
    QUrl logInURL() const;
    // The host of the server base URL (the production default relay's host when it has none): each
    // relay server has its own keyring items.
    QString keychainServer() const;

    static QUrl defaultServerURL(Value value);
    static QUrl defaultStreamURL(Value value);

    static constexpr const char *serverURLKey = "quillfenServerURL";
    static constexpr const char *streamURLKey = "quillfenCentrifugoURL";

private:
    QUrl overrideOr(const char *key, const QUrl &fallback) const;

    Value m_value;
    UserDefaults *m_defaults;
};
