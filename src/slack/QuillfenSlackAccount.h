#pragma once

#include "Account.h"
#include "QuillfenServerEnvironment.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class Keychain;
class QuillfenAppSession;
class QuillfenServerAPI;
class SlackInfoCache;
class UserDefaults;
struct QuillfenSessionOverview;

// One Slack workspace linked through the relay server: the workspace, the Slack user, the relay's
// linkage, the channels listened to and whether the link must be authorised again. The fields live
// in the preferences under "QuillfenSlackAccount" (team ID → entry); the access token only in the
// keyring ("slack-access-token|<teamId>" of the relay's keychain server), read at every access.
// Objects are short-lived snapshots of the stored state. Its messages do not stream through the
// stream controller: the relay client delivers them.
class QuillfenSlackAccount : public Account
{
public:
    // Where accounts and their side effects go; the process uses the system ones, tests their own.
    // Null members mean the process's objects.
    struct Stores
    {
        Keychain *keychain = nullptr;
        UserDefaults *defaults = nullptr;
        QuillfenServerAPI *serverAPI = nullptr;
        QuillfenAppSession *appSession = nullptr;
        SlackInfoCache *infoCache = nullptr;
        static Stores system() { return {}; }

        // The store given, or the process's own when none was.
        UserDefaults &defaultsOrStandard() const;
        QuillfenServerAPI &serverAPIOrShared() const;
        QuillfenAppSession &appSessionOrShared() const;
        SlackInfoCache &infoCacheOrShared() const;
    };

    static constexpr const char *kindName = "QuillfenSlackAccount";
    static constexpr const char *defaultsKey = "QuillfenSlackAccount";
    static constexpr const char *identifierPrefix = "quillfen-slack:";
    static constexpr const char *accessTokenItemPrefix = "slack-access-token|";
    static QString accountsChangedNotificationName() { return QStringLiteral("QuillfenSlackAccountsChanged"); }

    // A new account: no linkage, no channels, linked. Nothing is stored until save().
    QuillfenSlackAccount(QString teamId, QString teamName, std::optional<QString> teamDomain, QString slackUserId,
                         std::optional<QString> slackUserName, Stores stores = Stores::system());

    // Every stored account, by team ID; malformed entries are skipped.
    static QList<std::shared_ptr<QuillfenSlackAccount>> allAccounts(const Stores &stores = Stores::system());
    static std::shared_ptr<QuillfenSlackAccount> accountWithTeamId(const QString &teamId,
                                                                   const Stores &stores = Stores::system());
    // Every linked account becomes unlinked and is saved; then the notification is posted.
    static void markAllNeedAuthentication(const Stores &stores = Stores::system());
    // The app session is given up: its token is deleted, every account loses its linkage and needs
    // authentication, and the relay connection is brought up to date. Main thread.
    static void appSessionEnded(const Stores &stores = Stores::system());
    // Reconciles the stored accounts with the links the relay holds; returns the accounts that have
    // just lost their link (each once).
    static QList<std::shared_ptr<QuillfenSlackAccount>> applySessionOverview(const QuillfenSessionOverview &overview,
                                                                             const Stores &stores = Stores::system());
    static void postAccountsChanged();

    // Filled in by the relay client: brings its connection up to date with the app session and the
    // accounts (it disconnects without a session). Empty until then.
    static std::function<void()> &updateConnectionHook();
    // Filled in by the channel subscriptions: gives an account without channels its first channel
    // set (ID → name), stores it, saves the account and announces the change. Until then the
    // account simply takes the set and is saved with it.
    static std::function<void(QuillfenSlackAccount &, const QMap<QString, QString> &)> &replaceChannelsHook();

    const QString &teamId() const { return m_teamId; }
    const QString &teamName() const { return m_teamName; }
    void setTeamName(const QString &name) { m_teamName = name; }
    const std::optional<QString> &teamDomain() const { return m_teamDomain; }
    void setTeamDomain(const std::optional<QString> &domain) { m_teamDomain = domain; }
    const QString &slackUserId() const { return m_slackUserId; }
    void setSlackUserId(const QString &id) { m_slackUserId = id; }
    const std::optional<QString> &slackUserName() const { return m_slackUserName; }
    void setSlackUserName(const std::optional<QString> &name) { m_slackUserName = name; }
    const std::optional<qint64> &linkageId() const { return m_linkageId; }
    void setLinkageId(const std::optional<qint64> &id) { m_linkageId = id; }
    // Channel ID → channel name; none until first chosen or seeded.
    const std::optional<QMap<QString, QString>> &channels() const { return m_channels; }
    void setChannels(const std::optional<QMap<QString, QString>> &channels) { m_channels = channels; }
    bool needsAuthentication() const { return m_needsAuthentication; }
    void setNeedsAuthentication(bool needs) { m_needsAuthentication = needs; }
    const QuillfenServerEnvironment &environment() const { return m_environment; }
    const Stores &stores() const { return m_stores; }

    // Read from / written to the keyring at every access; none removes the item.
    std::optional<QString> accessToken() const;
    void setAccessToken(const std::optional<QString> &token);
    QString accessTokenItemName() const;

    QSet<QString> subscribedChannelIds() const;
    // Locale-aware, numbers by value.
    QStringList sortedChannelNames() const;

    QVariantMap storedDictionary() const;
    // Writes the entry (replacing an earlier one) and flushes; posts nothing.
    void save();
    // Removes the entry and the token, and lets the workspace cache forget the workspace.
    void removeLocally();

    // Account
    QString displayName() const override; // "(Slack) <teamName>"
    QString shortDisplayName() const override { return m_teamName; }
    QString identifier() const override; // "quillfen-slack:<teamId>"
    QIcon serviceImage() const override;
    void deleteAccount() override;
    QString kind() const override { return QString::fromLatin1(kindName); }

private:
    static std::shared_ptr<QuillfenSlackAccount> fromStored(const QString &teamId, const QVariantMap &entry,
                                                            const Stores &stores);

    QString m_teamId;
    QString m_teamName;
    std::optional<QString> m_teamDomain;
    QString m_slackUserId;
    std::optional<QString> m_slackUserName;
    std::optional<qint64> m_linkageId;
    std::optional<QMap<QString, QString>> m_channels;
    bool m_needsAuthentication = false;
    QuillfenServerEnvironment m_environment;
    Stores m_stores;
};
