#pragma once

#include "Account.h"
#include "MuteFilter.h"

#include <QColor>
#include <QFont>
#include <QKeySequence>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class AccountKindRegistry;
class NotificationCenter;
class Status;
class StreamController;
class UserDefaults;

enum OverlayWindowLevel : unsigned
{
    OverlayLevelAboveAll = 0,
    OverlayLevelBelowMenuBar = 1,
    OverlayLevelDesktop = 2,
    OverlayLevelVisibleArea = 3,
};

enum CursorBehaviour : unsigned
{
    CursorBehaviourPause = 0,
    CursorBehaviourHide = 1,
    CursorBehaviourIgnore = 2,
    CursorBehaviourClip = 3,
};

// What the rain does while another program's window is full screen (a film, a game, a talk).
enum FullScreenBehaviour : unsigned
{
    FullScreenRainOver = 0,
    FullScreenPause = 1,
};

// What a global shortcut does; each has a key sequence of its own in the settings.
enum class GlobalShortcutAction
{
    ToggleRain, // hides the rain, or shows it again
    PauseRain,  // stops every drop, or lets them go on
    ClearRain,  // takes every drop off the screen
};

// Notification names posted by the settings and the overlay.
namespace SettingNotification {
inline const QString RainDropAppearanceChanged = QStringLiteral("kRainDropAppearanceChangedNotification");
inline const QString RainDropSpeedChanged = QStringLiteral("kRainDropSpeedChanegdNotification");
inline const QString FlipUpDownChanged = QStringLiteral("kFlipUpDownChangedNotification");
inline const QString WindowLevelChanged = QStringLiteral("kWindowLevelChanged");
inline const QString CursorBehaviourChanged = QStringLiteral("kCursorBehaviourChanged");
inline const QString StreamingAccountsChanged = QStringLiteral("kStreamingAccountsChangedNotification");
inline const QString WindowScreenChanged = QStringLiteral("kWindowScreenChanged");
inline const QString RainDropAppeared = QStringLiteral("kRainDropAppearedNotification");
inline const QString GlobalShortcutsChanged = QStringLiteral("kGlobalShortcutsChangedNotification");
inline const QString FullScreenBehaviourChanged = QStringLiteral("kFullScreenBehaviourChanged");
// The muted authors, servers or words changed.
inline const QString MuteFiltersChanged = QStringLiteral("kMuteFiltersChangedNotification");
} // namespace SettingNotification

// The user's appearance and behaviour preferences, the account list and which accounts stream.
// Every read goes to the preferences store; every write goes there too (which writes the file
// shortly after, off this thread) and, where it changes what is on screen, is announced.
// Main thread only.
class SettingManager
{
public:
    SettingManager(UserDefaults &defaults, AccountKindRegistry &registry, StreamController &streams,
                   NotificationCenter &center);

    static SettingManager &sharedManager();

    bool showProfileImage() const;
    void setShowProfileImage(bool on);
    bool removeLinks() const;
    void setRemoveLinks(bool on);
    bool truncateStatus() const;
    void setTruncateStatus(bool on);
    qint64 truncateStatusLength() const;
    void setTruncateStatusLength(qint64 length);
    float opacity() const;
    void setOpacity(float opacity);
    bool showShadow() const;
    void setShowShadow(bool on);
    bool animateGif() const;
    void setAnimateGif(bool on);
    // Not a velocity: a drop crosses the overlay in 25 - speed seconds.
    float speed() const;
    void setSpeed(float speed);
    bool ignoreContentWarnings() const;
    void setIgnoreContentWarnings(bool on);
    qint64 historyPreserveLimit() const;
    void setHistoryPreserveLimit(qint64 limit);
    double historyPreserveDuration() const; // seconds
    void setHistoryPreserveDuration(double seconds);
    bool flipUpDown() const;
    void setFlipUpDown(bool on);
    unsigned windowLevel() const; // an OverlayWindowLevel, or another number
    void setWindowLevel(unsigned level);
    unsigned cursorBehaviour() const; // a CursorBehaviour
    void setCursorBehaviour(unsigned behaviour);
    unsigned fullScreenBehaviour() const; // a FullScreenBehaviour
    void setFullScreenBehaviour(unsigned behaviour);
    // The key sequence of a global shortcut; empty when it has none. Only showing and hiding the
    // rain has one until the user says otherwise.
    QKeySequence globalShortcut(GlobalShortcutAction action) const;
    void setGlobalShortcut(GlobalShortcutAction action, const QKeySequence &sequence);
    static QKeySequence defaultGlobalShortcut(GlobalShortcutAction action);
    QColor textColor() const;
    void setTextColor(const QColor &color);
    QColor shadowColor() const;
    void setShadowColor(const QColor &color);
    QColor hoverBackgroundColor() const;
    void setHoverBackgroundColor(const QColor &color);
    // No font when the family is not installed; callers then use the system's default font.
    std::optional<QFont> font() const;
    void setFont(const QFont &font);
    // The name of an application image used as the application icon instead of the standard one.
    std::optional<QString> customIcon() const;
    void setCustomIcon(const std::optional<QString> &name);

    static QFont defaultFont(); // Arial, 36 pt

    // At most this many drops of one author are on screen (or on their way there) at once; the
    // rest wait. 0 or less: no limit.
    qint64 maxDropsPerAuthor() const;
    void setMaxDropsPerAuthor(qint64 count);
    static constexpr qint64 DefaultMaxDropsPerAuthor = 3;

    // The mutes, in their stored forms (MuteFilter's normalised ones), in the order they were added.
    // Setting a list keeps each entry once and leaves out empty ones; every change is announced
    // with MuteFiltersChanged.
    QStringList mutedAuthors() const;
    void setMutedAuthors(const QStringList &authors);
    QStringList mutedServers() const;
    void setMutedServers(const QStringList &servers);
    QStringList mutedWords() const;
    void setMutedWords(const QStringList &words);
    // Adds one mute; false when there was nothing to add (empty, or already muted).
    bool muteAuthor(const QString &author);
    bool muteServer(const QString &server);
    bool muteWord(const QString &word);
    MuteFilter muteFilter() const;
    // The status's author as mutes name it: the handle, with the author's server where the
    // account's kind has servers ("alice@example.social"); empty for a status without author.
    QString authorOfStatus(const Status &status) const;
    // The server of the status's author where its account's kind has servers (AccountKind's
    // authorServer); nothing otherwise.
    std::optional<QString> authorServerOfStatus(const Status &status) const;
    // What the mute filter judges the status by.
    MuteFilter::Subject muteSubjectOfStatus(const Status &status) const;

    // Who shows the application icon (the window icon, and the tray icon once there is one).
    // The default sets the application's window icon.
    using IconHandler = std::function<void(const QIcon &)>;
    void setApplicationIconHandler(IconHandler handler);
    // The icon the custom-icon setting selects: the named image, or the standard icon.
    QIcon applicationIcon() const;

    const QList<std::shared_ptr<Account>> &accounts() const { return m_accounts; }
    // The streams of the accounts, and what they know of them (an account whose server refused it).
    StreamController &streamController() const { return m_streams; }
    void reloadAccounts();
    std::shared_ptr<Account> accountWithIdentifier(const QString &identifier) const;
    QList<std::shared_ptr<Account>> streamingAccounts();
    bool isAccountStreaming(const Account &account) const;
    void setStreamingStateForAccount(bool on, const std::shared_ptr<Account> &account);

    // The archived colour or font under `key`; a legacy archive is converted once.
    template<typename T>
    T settingDataWithKey(const QString &key, const T &defaultValue) const;

private:
    bool boolSetting(const QString &key, bool fallback) const;
    float floatSetting(const QString &key, float fallback) const;
    unsigned unsignedSetting(const QString &key, unsigned fallback) const;
    void store(const QString &key, const QVariant &value, const QString &notification = {});
    void applyApplicationIcon() const;
    void storeMutes(const QString &key, const QStringList &entries, QString (*normalized)(const QString &));

    UserDefaults &m_defaults;
    AccountKindRegistry &m_registry;
    StreamController &m_streams;
    NotificationCenter &m_center;
    QList<std::shared_ptr<Account>> m_accounts;
    IconHandler m_iconHandler;
};
