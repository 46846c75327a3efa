#include "SettingManager.h"

#include "AccountKindRegistry.h"
#include "ApplicationImage.h"
#include "Keychain.h"
#include "NotificationCenter.h"
#include "SettingArchive.h"
#include "SettingsLogging.h"
#include "Status.h"
#include "StreamController.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QGuiApplication>

#include <cmath>
#include <limits>

namespace Key {
const QString showProfileImage = QStringLiteral("showProfileImage");
const QString removeLinks = QStringLiteral("removeLinks");
const QString truncateStatus = QStringLiteral("truncateStatus");
const QString truncateStatusLength = QStringLiteral("truncateStatusLength");
const QString opacity = QStringLiteral("opacity");
const QString showShadow = QStringLiteral("showShadow");
const QString animateGif = QStringLiteral("animateGif");
const QString speed = QStringLiteral("speed");
const QString ignoreContentWarnings = QStringLiteral("ignoreContentWarnings");
const QString historyPreserveLimit = QStringLiteral("historyPreserveLimit");
const QString historyPreserveDuration = QStringLiteral("historyPreserveDuration");
const QString flipUpDown = QStringLiteral("flipUpDown");
const QString windowLevel = QStringLiteral("windowLevel");
const QString cursorBehaviour = QStringLiteral("cursorBehaviour");
const QString fullScreenBehaviour = QStringLiteral("fullScreenBehaviour");
const QString toggleRainShortcut = QStringLiteral("toggleRainShortcut");
const QString pauseRainShortcut = QStringLiteral("pauseRainShortcut");
const QString clearRainShortcut = QStringLiteral("clearRainShortcut");
const QString textColor = QStringLiteral("textColor");
const QString shadowColor = QStringLiteral("shadowColor");
const QString hoverBackgroundColor = QStringLiteral("hoverBackgroundColor");
const QString font = QStringLiteral("font");
const QString customIcon = QStringLiteral("customIcon");
const QString streamingAccountIds = QStringLiteral("streamingAccountIds");
const QString selectedAccountId = QStringLiteral("selectedAccountId");
const QString maxDropsPerAuthor = QStringLiteral("maxDropsPerAuthor");
const QString mutedAuthors = QStringLiteral("mutedAuthors");
const QString mutedServers = QStringLiteral("mutedServers");
const QString mutedWords = QStringLiteral("mutedWords");
} // namespace Key

SettingManager::SettingManager(UserDefaults &defaults, AccountKindRegistry &registry, StreamController &streams,
                               NotificationCenter &center)
    : m_defaults(defaults), m_registry(registry), m_streams(streams), m_center(center)
{
    reloadAccounts();
}

SettingManager &SettingManager::sharedManager()
{
    static SettingManager manager(UserDefaults::standard(), AccountKindRegistry::shared(), StreamController::shared(),
                                  NotificationCenter::defaultCenter());
    return manager;
}

bool SettingManager::boolSetting(const QString &key, bool fallback) const
{
    return m_defaults.boolForKey(key, fallback);
}

float SettingManager::floatSetting(const QString &key, float fallback) const
{
    // A double beyond float's range (or not finite) has no float value; converting it is undefined.
    const double value = m_defaults.doubleForKey(key, fallback);
    if (!std::isfinite(value) || std::abs(value) > std::numeric_limits<float>::max()) {
        return fallback;
    }
    return static_cast<float>(value);
}

unsigned SettingManager::unsignedSetting(const QString &key, unsigned fallback) const
{
    const qint64 value = m_defaults.integerForKey(key, fallback);
    return value >= 0 && value <= std::numeric_limits<unsigned>::max() ? static_cast<unsigned>(value) : fallback;
}

void SettingManager::store(const QString &key, const QVariant &value, const QString &notification)
{
    m_defaults.setValue(key, value); // flushes
    if (!notification.isEmpty()) {
        m_center.post(notification);
    }
}

bool SettingManager::showProfileImage() const
{
    return boolSetting(Key::showProfileImage, true);
}

void SettingManager::setShowProfileImage(bool on)
{
    store(Key::showProfileImage, on, SettingNotification::RainDropAppearanceChanged);
}

bool SettingManager::removeLinks() const
{
    return boolSetting(Key::removeLinks, false);
}

void SettingManager::setRemoveLinks(bool on)
{
    store(Key::removeLinks, on, SettingNotification::RainDropAppearanceChanged);
}

bool SettingManager::truncateStatus() const
{
    return boolSetting(Key::truncateStatus, true);
}

void SettingManager::setTruncateStatus(bool on)
{
    store(Key::truncateStatus, on);
}

qint64 SettingManager::truncateStatusLength() const
{
    return m_defaults.integerForKey(Key::truncateStatusLength, 50);
}

void SettingManager::setTruncateStatusLength(qint64 length)
{
    store(Key::truncateStatusLength, length);
}

float SettingManager::opacity() const
{
    return floatSetting(Key::opacity, 1.0F);
}

void SettingManager::setOpacity(float opacity)
{
    store(Key::opacity, opacity, SettingNotification::RainDropAppearanceChanged);
}

bool SettingManager::showShadow() const
{
    return boolSetting(Key::showShadow, true);
}

void SettingManager::setShowShadow(bool on)
{
    store(Key::showShadow, on, SettingNotification::RainDropAppearanceChanged);
}

bool SettingManager::animateGif() const
{
    return boolSetting(Key::animateGif, true);
}

void SettingManager::setAnimateGif(bool on)
{
    store(Key::animateGif, on, SettingNotification::RainDropAppearanceChanged);
}

float SettingManager::speed() const
{
    return floatSetting(Key::speed, 15.0F);
}

void SettingManager::setSpeed(float speed)
{
    store(Key::speed, speed, SettingNotification::RainDropSpeedChanged);
}

bool SettingManager::ignoreContentWarnings() const
{
    return boolSetting(Key::ignoreContentWarnings, false);
}

void SettingManager::setIgnoreContentWarnings(bool on)
{
    store(Key::ignoreContentWarnings, on);
}

qint64 SettingManager::historyPreserveLimit() const
{
    // Written as a 32-bit float; read back truncated to an integer.
    return m_defaults.integerForKey(Key::historyPreserveLimit, 500);
}

void SettingManager::setHistoryPreserveLimit(qint64 limit)
{
    store(Key::historyPreserveLimit, static_cast<float>(limit));
}

double SettingManager::historyPreserveDuration() const
{
    return m_defaults.doubleForKey(Key::historyPreserveDuration, 180.0);
}

void SettingManager::setHistoryPreserveDuration(double seconds)
{
    store(Key::historyPreserveDuration, seconds);
}

bool SettingManager::flipUpDown() const
{
    return boolSetting(Key::flipUpDown, false);
}

void SettingManager::setFlipUpDown(bool on)
{
    store(Key::flipUpDown, on, SettingNotification::FlipUpDownChanged);
}

unsigned SettingManager::windowLevel() const
{
    return unsignedSetting(Key::windowLevel, OverlayLevelBelowMenuBar);
}

void SettingManager::setWindowLevel(unsigned level)
{
    store(Key::windowLevel, static_cast<qint64>(level), SettingNotification::WindowLevelChanged);
}

unsigned SettingManager::cursorBehaviour() const
{
    return unsignedSetting(Key::cursorBehaviour, CursorBehaviourPause);
}

void SettingManager::setCursorBehaviour(unsigned behaviour)
{
    store(Key::cursorBehaviour, static_cast<qint64>(behaviour), SettingNotification::CursorBehaviourChanged);
}

unsigned SettingManager::fullScreenBehaviour() const
{
    return unsignedSetting(Key::fullScreenBehaviour, FullScreenPause);
}

void SettingManager::setFullScreenBehaviour(unsigned behaviour)
{
    store(Key::fullScreenBehaviour, static_cast<qint64>(behaviour), SettingNotification::FullScreenBehaviourChanged);
}

namespace {

const QString &shortcutKey(GlobalShortcutAction action)
{
    switch (action) {
    case GlobalShortcutAction::PauseRain:
        return Key::pauseRainShortcut;
    case GlobalShortcutAction::ClearRain:
        return Key::clearRainShortcut;
    case GlobalShortcutAction::ToggleRain:
        break;
    }
    return Key::toggleRainShortcut;
}

} // namespace

QKeySequence SettingManager::defaultGlobalShortcut(GlobalShortcutAction action)
{
    // Ctrl+Alt+R ("rain") is free on the usual desktops; the others are the user's to choose.
    return action == GlobalShortcutAction::ToggleRain ? QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R) : QKeySequence();
}

QKeySequence SettingManager::globalShortcut(GlobalShortcutAction action) const
{
    const QString &key = shortcutKey(action);
    if (!m_defaults.contains(key)) {
        return defaultGlobalShortcut(action);
    }
    // Stored in the portable form, so a change of language reads the same keys; an empty text is
    // a shortcut the user took away.
    return QKeySequence::fromString(m_defaults.stringForKey(key), QKeySequence::PortableText);
}

void SettingManager::setGlobalShortcut(GlobalShortcutAction action, const QKeySequence &sequence)
{
    store(shortcutKey(action), sequence.toString(QKeySequence::PortableText),
          SettingNotification::GlobalShortcutsChanged);
}

template<typename T>
T SettingManager::settingDataWithKey(const QString &key, const T &defaultValue) const
{
    const QByteArray data = m_defaults.dataForKey(key);
    if (data.isEmpty()) {
        return defaultValue;
    }
    if (const std::optional<T> current = SettingArchive<T>::decode(data)) {
        return *current;
    }
    if (const std::optional<T> legacy = SettingArchive<T>::decodeLegacy(data)) {
        m_defaults.setValue(key, SettingArchive<T>::encode(*legacy));
        qCInfo(lcSettings) << "Converted the stored" << key << "to the current form";
        return *legacy;
    }
    return defaultValue;
}

template QColor SettingManager::settingDataWithKey<QColor>(const QString &, const QColor &) const;
template QFont SettingManager::settingDataWithKey<QFont>(const QString &, const QFont &) const;

QColor SettingManager::textColor() const
{
    return settingDataWithKey<QColor>(Key::textColor, QColor(Qt::white));
}

void SettingManager::setTextColor(const QColor &color)
{
    store(Key::textColor, SettingArchive<QColor>::encode(color), SettingNotification::RainDropAppearanceChanged);
}

QColor SettingManager::shadowColor() const
{
    return settingDataWithKey<QColor>(Key::shadowColor, QColor(Qt::black));
}

void SettingManager::setShadowColor(const QColor &color)
{
    store(Key::shadowColor, SettingArchive<QColor>::encode(color), SettingNotification::RainDropAppearanceChanged);
}

QColor SettingManager::hoverBackgroundColor() const
{
    return settingDataWithKey<QColor>(Key::hoverBackgroundColor, QColor(Qt::white));
}

void SettingManager::setHoverBackgroundColor(const QColor &color)
{
    store(Key::hoverBackgroundColor, SettingArchive<QColor>::encode(color));
}

QFont SettingManager::defaultFont()
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(36.0);
    return font;
}

std::optional<QFont> SettingManager::font() const
{
    const QFont font = settingDataWithKey<QFont>(Key::font, defaultFont());
    if (!QFontDatabase::hasFamily(font.family())) {
        return std::nullopt;
    }
    return font;
}

void SettingManager::setFont(const QFont &font)
{
    store(Key::font, SettingArchive<QFont>::encode(font), SettingNotification::RainDropAppearanceChanged);
}

std::optional<QString> SettingManager::customIcon() const
{
    const QVariant value = m_defaults.value(Key::customIcon);
    if (value.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return value.toString();
}

void SettingManager::setCustomIcon(const std::optional<QString> &name)
{
    if (name) {
        store(Key::customIcon, *name);
    } else {
        m_defaults.remove(Key::customIcon);
    }
    applyApplicationIcon();
}

void SettingManager::setApplicationIconHandler(IconHandler handler)
{
    m_iconHandler = std::move(handler);
}

QIcon SettingManager::applicationIcon() const
{
    const std::optional<QString> name = customIcon();
    QIcon icon;
    if (name) {
        icon = ApplicationImage::icon(*name);
        if (icon.isNull()) {
            qCWarning(lcSettings) << "No application image named" << *name << "- keeping the standard icon";
        }
    }
    return icon.isNull() ? ApplicationImage::icon(ApplicationImage::StandardIconName) : icon;
}

void SettingManager::applyApplicationIcon() const
{
    if (m_iconHandler) {
        m_iconHandler(applicationIcon());
    } else if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr) {
        QGuiApplication::setWindowIcon(applicationIcon());
    }
}

qint64 SettingManager::maxDropsPerAuthor() const
{
    return m_defaults.integerForKey(Key::maxDropsPerAuthor, DefaultMaxDropsPerAuthor);
}

void SettingManager::setMaxDropsPerAuthor(qint64 count)
{
    store(Key::maxDropsPerAuthor, count);
}

QStringList SettingManager::mutedAuthors() const
{
    return m_defaults.stringArrayForKey(Key::mutedAuthors);
}

void SettingManager::setMutedAuthors(const QStringList &authors)
{
    storeMutes(Key::mutedAuthors, authors, &MuteFilter::normalizedAuthor);
}

QStringList SettingManager::mutedServers() const
{
    return m_defaults.stringArrayForKey(Key::mutedServers);
}

void SettingManager::setMutedServers(const QStringList &servers)
{
    storeMutes(Key::mutedServers, servers, &MuteFilter::normalizedServer);
}

QStringList SettingManager::mutedWords() const
{
    return m_defaults.stringArrayForKey(Key::mutedWords);
}

void SettingManager::setMutedWords(const QStringList &words)
{
    storeMutes(Key::mutedWords, words, &MuteFilter::normalizedWord);
}

void SettingManager::storeMutes(const QString &key, const QStringList &entries, QString (*normalized)(const QString &))
{
    QStringList kept;
    for (const QString &entry : entries) {
        const QString form = normalized(entry);
        if (!form.isEmpty() && !kept.contains(form, Qt::CaseInsensitive)) {
            kept.append(form);
        }
    }
    store(key, kept, SettingNotification::MuteFiltersChanged);
}

namespace {

bool addMute(const QStringList &current, const QString &entry, QString (*normalized)(const QString &),
             const std::function<void(const QStringList &)> &set)
{
    const QString form = normalized(entry);
    if (form.isEmpty() || current.contains(form, Qt::CaseInsensitive)) {
        return false;
    }
    set(QStringList(current) << form);
    return true;
}

} // namespace

bool SettingManager::muteAuthor(const QString &author)
{
    return addMute(mutedAuthors(), author, &MuteFilter::normalizedAuthor,
                   [this](const QStringList &list) { setMutedAuthors(list); });
}

bool SettingManager::muteServer(const QString &server)
{
    return addMute(mutedServers(), server, &MuteFilter::normalizedServer,
                   [this](const QStringList &list) { setMutedServers(list); });
}

bool SettingManager::muteWord(const QString &word)
{
    return addMute(mutedWords(), word, &MuteFilter::normalizedWord,
                   [this](const QStringList &list) { setMutedWords(list); });
}

MuteFilter SettingManager::muteFilter() const
{
    return {mutedAuthors(), mutedServers(), mutedWords()};
}

std::optional<QString> SettingManager::authorServerOfStatus(const Status &status) const
{
    if (status.accountIdentifier().isEmpty()) {
        return std::nullopt;
    }
    const std::shared_ptr<Account> account = accountWithIdentifier(status.accountIdentifier());
    const AccountKind *kind = account ? m_registry.kind(account->kind()) : nullptr;
    if (kind == nullptr || !kind->authorServer) {
        return std::nullopt;
    }
    std::optional<QString> server = kind->authorServer(status);
    if (server && server->isEmpty()) {
        return std::nullopt;
    }
    return server;
}

QString SettingManager::authorOfStatus(const Status &status) const
{
    const std::shared_ptr<User> user = status.user();
    if (!user || user->username().isEmpty()) {
        return {};
    }
    QString handle = user->username();
    if (handle.startsWith(QLatin1Char('@'))) {
        handle.remove(0, 1);
    }
    if (handle.contains(QLatin1Char('@'))) {
        return MuteFilter::normalizedAuthor(handle); // the handle names its server already
    }
    const std::optional<QString> server = authorServerOfStatus(status);
    return MuteFilter::normalizedAuthor(server ? handle + QLatin1Char('@') + *server : handle);
}

MuteFilter::Subject SettingManager::muteSubjectOfStatus(const Status &status) const
{
    MuteFilter::Subject subject;
    subject.author = authorOfStatus(status);
    subject.server = authorServerOfStatus(status).value_or(QString());
    // Words mute what accounts bring, as the rain and the details show it (content warning and
    // text, as plain text); never the program's own notices or what scripts show.
    if (!status.accountIdentifier().isEmpty()) {
        subject.text = status.spoilerText() + QLatin1Char('\n') + status.attributedText().string();
    }
    return subject;
}

void SettingManager::reloadAccounts()
{
    QList<std::shared_ptr<Account>> accounts;
    for (const AccountKind &kind : m_registry.kinds()) {
        if (kind.allAccounts) {
            accounts.append(kind.allAccounts());
        }
    }
    for (const QString &key : m_registry.retiredDefaultsKeys()) {
        m_defaults.remove(key);
    }
    m_accounts = std::move(accounts);
}

std::shared_ptr<Account> SettingManager::accountWithIdentifier(const QString &identifier) const
{
    for (const std::shared_ptr<Account> &account : m_accounts) {
        if (account->identifier() == identifier) {
            return account;
        }
    }
    return nullptr;
}

QList<std::shared_ptr<Account>> SettingManager::streamingAccounts()
{
    if (m_accounts.isEmpty()) {
        return {};
    }
    QStringList identifiers = m_defaults.stringArrayForKey(Key::streamingAccountIds);
    if (identifiers.isEmpty()) {
        const QVariant selected = m_defaults.value(Key::selectedAccountId);
        if (selected.typeId() == QMetaType::QString) {
            identifiers = QStringList{selected.toString()};
            m_defaults.remove(Key::selectedAccountId);
        }
    }

    QList<std::shared_ptr<Account>> result;
    QVariantList kept;
    for (const std::shared_ptr<Account> &account : std::as_const(m_accounts)) {
        if (identifiers.contains(account->identifier())) {
            result.append(account);
            kept.append(account->identifier());
        }
    }
    // Accounts left out because the keyring could not answer still exist: their flags stay.
    if (!Keychain::system().isFailing()) {
        m_defaults.setValue(Key::streamingAccountIds, kept);
    }
    return result;
}

bool SettingManager::isAccountStreaming(const Account &account) const
{
    return m_defaults.stringArrayForKey(Key::streamingAccountIds).contains(account.identifier());
}

void SettingManager::setStreamingStateForAccount(bool on, const std::shared_ptr<Account> &account)
{
    if (!account) {
        return;
    }
    const QString identifier = account->identifier();
    QStringList identifiers = m_defaults.stringArrayForKey(Key::streamingAccountIds);
    const bool present = identifiers.contains(identifier);
    bool changed = false;
    if (on) {
        if (!present) {
            identifiers.append(identifier);
            changed = true;
        }
        m_streams.startStreamingWithAccount(account);
    } else if (present) {
        identifiers.removeAll(identifier);
        changed = true;
        m_streams.disconnectStreamWithAccount(account);
    }
    m_defaults.setValue(Key::streamingAccountIds, QVariant(identifiers));
    if (changed) {
        m_center.post(SettingNotification::StreamingAccountsChanged);
        if (SharedStreamConnection *connection = m_streams.sharedConnectionFor(*account)) {
            connection->accountStreamingStateChangedWithAccount(account);
        }
    }
}
