#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

class QuillfenServerAPI;
class UserDefaults;

// The relay server's last system-constants document, kept as raw JSON bytes in the user defaults
// under "quillfenSystemConstants" across runs and replaced at every successful fetch.
class QuillfenSystemConstants
{
public:
    static constexpr const char *defaultsKey = "quillfenSystemConstants";

    // Fetches the document; on success it replaces the stored one, on failure the stored one stays
    // (and the failure is logged). Either way `handler` then gets `stored` on the main thread: the
    // update prompt reads it.
    static void refreshInBackground(QuillfenServerAPI &api, UserDefaults &defaults,
                                    std::function<void(const QVariantMap &)> handler);
    // The shared API and the process's defaults.
    static void refreshInBackground(std::function<void(const QVariantMap &)> handler);

    // The stored document as a map; empty when nothing is stored or it is not a JSON object.
    static QVariantMap stored(UserDefaults &defaults);
    static QVariantMap stored();
    // stored["slack"]["enabled"] when that is a boolean; false otherwise.
    static bool slackEnabled(UserDefaults &defaults);
    static bool slackEnabled();
    // Whether the relay said outright that Slack is off (stored["slack"]["enabled"] is false). Not
    // knowing, because no relay answered yet, is not a refusal.
    static bool slackRefused(UserDefaults &defaults);
    // stored["slack"]["oauth-user-agent"] when that is a non-empty text.
    static std::optional<QString> oauthUserAgent(UserDefaults &defaults);
    static std::optional<QString> oauthUserAgent();
};
