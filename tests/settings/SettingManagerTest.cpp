#include "SettingManager.h"
#include "ApplicationImage.h"
#include "ManualClock.h"
#include "NotificationCenter.h"
#include "SettingArchive.h"
#include "StreamController.h"
#include "UserDefaults.h"

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class FakeAccount : public Account
{
public:
    FakeAccount(QString kind, QString identifier) : m_kind(std::move(kind)), m_identifier(std::move(identifier)) {}
    QString identifier() const override { return m_identifier; }
    QString kind() const override { return m_kind; }

private:
    QString m_kind;
    QString m_identifier;
};

class CountingHandle : public StreamHandle
{
public:
    explicit CountingHandle(int &disconnects) : m_disconnects(disconnects) {}
    void disconnect() override { ++m_disconnects; }

private:
    int &m_disconnects;
};

// The one connection of a kind whose accounts it streams all at once.
class FakeSharedConnection : public SharedStreamConnection
{
public:
    void startStreamingWithAccount(const std::shared_ptr<Account> &account) override
    {
        started << account->identifier();
    }
    void stopStreamingWithAccount(const std::shared_ptr<Account> &) override {}
    void accountStreamingStateChangedWithAccount(const std::shared_ptr<Account> &account) override
    {
        told << account->identifier();
    }
    QStringList started;
    QStringList told;
};

class SettingManagerTest : public ::testing::Test
{
protected:
    SettingManagerTest()
    {
        // Registered out of order on purpose: the list follows the kinds' order.
        registerKind(QStringLiteral("IrcKind"), 2, {QStringLiteral("irc-1")});
        registerKind(QStringLiteral("MastodonKind"), 0, {QStringLiteral("m.example:1"), QStringLiteral("m.example:2")});
        center.addObserver(&observer, QString(), {}); // keeps the observer registered
    }

    void registerKind(const QString &name, int order, const QStringList &identifiers)
    {
        AccountKind kind;
        kind.name = name;
        kind.order = order;
        kind.allAccounts = [name, identifiers] {
            QList<std::shared_ptr<Account>> accounts;
            for (const QString &identifier : identifiers) {
                accounts.append(std::make_shared<FakeAccount>(name, identifier));
            }
            return accounts;
        };
        kind.openStream = [this](const std::shared_ptr<Account> &account) {
            opened << account->identifier();
            return std::make_unique<CountingHandle>(disconnects);
        };
        registry.registerKind(kind);
    }

    QString path() const { return m_dir.filePath(QStringLiteral("defaults.json")); }
    QJsonObject fileObject() const
    {
        QFile file(path());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    QStringList watch(const QStringList &names)
    {
        auto seen = std::make_shared<QStringList>();
        for (const QString &name : names) {
            center.addObserver(&observer, name, [this](const Notification &n) { posted << n.name; });
        }
        return {};
    }
    SettingManager &settings()
    {
        if (!m_settings) {
            m_settings = std::make_unique<SettingManager>(defaults, registry, streams, center);
        }
        return *m_settings;
    }

    QTemporaryDir m_dir;
    UserDefaults defaults{path()};
    AccountKindRegistry registry;
    ManualClock clock;
    StreamController streams{registry, clock};
    NotificationCenter center;
    QObject observer;
    FakeSharedConnection connection;
    QStringList posted;
    QStringList opened;
    int disconnects = 0;
    std::unique_ptr<SettingManager> m_settings;
};

const QStringList AllNotifications{
    SettingNotification::RainDropAppearanceChanged,  SettingNotification::RainDropSpeedChanged,
    SettingNotification::FlipUpDownChanged,          SettingNotification::WindowLevelChanged,
    SettingNotification::CursorBehaviourChanged,     SettingNotification::StreamingAccountsChanged,
    SettingNotification::FullScreenBehaviourChanged, SettingNotification::GlobalShortcutsChanged,
};

TEST_F(SettingManagerTest, FreshInstallationDefaults)
{
    SettingManager &s = settings();
    EXPECT_TRUE(s.showProfileImage());
    EXPECT_TRUE(s.truncateStatus());
    EXPECT_TRUE(s.showShadow());
    EXPECT_TRUE(s.animateGif());
    EXPECT_FALSE(s.removeLinks());
    EXPECT_FALSE(s.ignoreContentWarnings());
    EXPECT_FALSE(s.flipUpDown());
    EXPECT_EQ(s.truncateStatusLength(), 50);
    EXPECT_EQ(s.opacity(), 1.0f);
    EXPECT_EQ(s.speed(), 15.0f);
    EXPECT_EQ(s.historyPreserveLimit(), 500);
    EXPECT_EQ(s.historyPreserveDuration(), 180.0);
    EXPECT_EQ(s.windowLevel(), OverlayLevelBelowMenuBar);
    EXPECT_EQ(s.cursorBehaviour(), CursorBehaviourPause);
    EXPECT_EQ(s.fullScreenBehaviour(), FullScreenPause);
    EXPECT_EQ(s.globalShortcut(GlobalShortcutAction::ToggleRain), QKeySequence(QStringLiteral("Ctrl+Alt+R")));
    EXPECT_TRUE(s.globalShortcut(GlobalShortcutAction::PauseRain).isEmpty());
    EXPECT_TRUE(s.globalShortcut(GlobalShortcutAction::ClearRain).isEmpty());
    EXPECT_EQ(s.textColor(), QColor(Qt::white));
    EXPECT_EQ(s.shadowColor(), QColor(Qt::black));
    EXPECT_EQ(s.hoverBackgroundColor(), QColor(Qt::white));
    EXPECT_EQ(SettingManager::defaultFont().family(), QStringLiteral("Arial"));
    EXPECT_EQ(SettingManager::defaultFont().pointSizeF(), 36.0);
    // The default family may not be installed; then there is no font and callers use the system's.
    EXPECT_EQ(s.font().has_value(), QFontDatabase::hasFamily(QStringLiteral("Arial")));
    EXPECT_FALSE(s.customIcon().has_value());
}

struct SetterCase
{
    const char *name;
    std::function<void(SettingManager &)> set;
    std::function<bool(SettingManager &)> readsBack;
    QString key;
    QJsonValue::Type storedAs;
    QString notification; // empty: none
};

void PrintTo(const SetterCase &c, std::ostream *os)
{
    *os << c.name;
}

class SettingSetterTest : public SettingManagerTest, public ::testing::WithParamInterface<SetterCase>
{};

TEST_P(SettingSetterTest, StoresFlushesAndAnnounces)
{
    const SetterCase &c = GetParam();
    for (const QString &name : AllNotifications) {
        center.addObserver(&observer, name, [this](const Notification &n) { posted << n.name; });
    }
    c.set(settings());
    EXPECT_TRUE(c.readsBack(settings()));
    // Also after a restart: the value is on disk (the store writes it shortly after, or at once here).
    ASSERT_TRUE(defaults.synchronize());
    UserDefaults reloaded(path());
    SettingManager fresh(reloaded, registry, streams, center);
    EXPECT_TRUE(c.readsBack(fresh));
    EXPECT_EQ(fileObject().value(c.key).type(), c.storedAs);
    EXPECT_EQ(posted, c.notification.isEmpty() ? QStringList() : QStringList{c.notification});
}

INSTANTIATE_TEST_SUITE_P(
    EveryKey, SettingSetterTest,
    ::testing::Values(
        SetterCase{"showProfileImage", [](SettingManager &s) { s.setShowProfileImage(false); },
                   [](SettingManager &s) { return !s.showProfileImage(); }, QStringLiteral("showProfileImage"),
                   QJsonValue::Bool, SettingNotification::RainDropAppearanceChanged},
        SetterCase{"removeLinks", [](SettingManager &s) { s.setRemoveLinks(true); },
                   [](SettingManager &s) { return s.removeLinks(); }, QStringLiteral("removeLinks"), QJsonValue::Bool,
                   SettingNotification::RainDropAppearanceChanged},
        SetterCase{"truncateStatus", [](SettingManager &s) { s.setTruncateStatus(false); },
                   [](SettingManager &s) { return !s.truncateStatus(); }, QStringLiteral("truncateStatus"),
                   QJsonValue::Bool, QString()},
        SetterCase{"truncateStatusLength", [](SettingManager &s) { s.setTruncateStatusLength(80); },
                   [](SettingManager &s) { return s.truncateStatusLength() == 80; },
                   QStringLiteral("truncateStatusLength"), QJsonValue::Double, QString()},
        SetterCase{"opacity", [](SettingManager &s) { s.setOpacity(0.3f); },
                   [](SettingManager &s) { return s.opacity() == 0.3f; }, QStringLiteral("opacity"), QJsonValue::Double,
                   SettingNotification::RainDropAppearanceChanged},
        SetterCase{"showShadow", [](SettingManager &s) { s.setShowShadow(false); },
                   [](SettingManager &s) { return !s.showShadow(); }, QStringLiteral("showShadow"), QJsonValue::Bool,
                   SettingNotification::RainDropAppearanceChanged},
        SetterCase{"animateGif", [](SettingManager &s) { s.setAnimateGif(false); },
                   [](SettingManager &s) { return !s.animateGif(); }, QStringLiteral("animateGif"), QJsonValue::Bool,
                   SettingNotification::RainDropAppearanceChanged},
        SetterCase{"speed", [](SettingManager &s) { s.setSpeed(20.5f); },
                   [](SettingManager &s) { return s.speed() == 20.5f; }, QStringLiteral("speed"), QJsonValue::Double,
                   SettingNotification::RainDropSpeedChanged},
        SetterCase{"ignoreContentWarnings", [](SettingManager &s) { s.setIgnoreContentWarnings(true); },
                   [](SettingManager &s) { return s.ignoreContentWarnings(); }, QStringLiteral("ignoreContentWarnings"),
                   QJsonValue::Bool, QString()},
        SetterCase{"historyPreserveLimit", [](SettingManager &s) { s.setHistoryPreserveLimit(123); },
                   [](SettingManager &s) { return s.historyPreserveLimit() == 123; },
                   QStringLiteral("historyPreserveLimit"), QJsonValue::Double, QString()},
        SetterCase{"historyPreserveDuration", [](SettingManager &s) { s.setHistoryPreserveDuration(42.25); },
                   [](SettingManager &s) { return s.historyPreserveDuration() == 42.25; },
                   QStringLiteral("historyPreserveDuration"), QJsonValue::Double, QString()},
        SetterCase{"flipUpDown", [](SettingManager &s) { s.setFlipUpDown(true); },
                   [](SettingManager &s) { return s.flipUpDown(); }, QStringLiteral("flipUpDown"), QJsonValue::Bool,
                   SettingNotification::FlipUpDownChanged},
        SetterCase{"windowLevel", [](SettingManager &s) { s.setWindowLevel(99); },
                   [](SettingManager &s) { return s.windowLevel() == 99; }, QStringLiteral("windowLevel"),
                   QJsonValue::Double, SettingNotification::WindowLevelChanged},
        SetterCase{"cursorBehaviour", [](SettingManager &s) { s.setCursorBehaviour(CursorBehaviourClip); },
                   [](SettingManager &s) { return s.cursorBehaviour() == CursorBehaviourClip; },
                   QStringLiteral("cursorBehaviour"), QJsonValue::Double, SettingNotification::CursorBehaviourChanged},
        SetterCase{"fullScreenBehaviour", [](SettingManager &s) { s.setFullScreenBehaviour(FullScreenRainOver); },
                   [](SettingManager &s) { return s.fullScreenBehaviour() == FullScreenRainOver; },
                   QStringLiteral("fullScreenBehaviour"), QJsonValue::Double,
                   SettingNotification::FullScreenBehaviourChanged},
        // Stored in the portable form, whatever the language.
        SetterCase{"pauseRainShortcut",
                   [](SettingManager &s) {
                       s.setGlobalShortcut(GlobalShortcutAction::PauseRain, QKeySequence(Qt::META | Qt::Key_F9));
                   },
                   [](SettingManager &s) {
                       return s.globalShortcut(GlobalShortcutAction::PauseRain) == QKeySequence(Qt::META | Qt::Key_F9);
                   },
                   QStringLiteral("pauseRainShortcut"), QJsonValue::String,
                   SettingNotification::GlobalShortcutsChanged},
        // Taken away, the default does not come back.
        SetterCase{"toggleRainShortcut",
                   [](SettingManager &s) { s.setGlobalShortcut(GlobalShortcutAction::ToggleRain, QKeySequence()); },
                   [](SettingManager &s) { return s.globalShortcut(GlobalShortcutAction::ToggleRain).isEmpty(); },
                   QStringLiteral("toggleRainShortcut"), QJsonValue::String,
                   SettingNotification::GlobalShortcutsChanged},
        SetterCase{"clearRainShortcut",
                   [](SettingManager &s) {
                       s.setGlobalShortcut(GlobalShortcutAction::ClearRain,
                                           QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Delete));
                   },
                   [](SettingManager &s) {
                       return s.globalShortcut(GlobalShortcutAction::ClearRain) ==
                              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Delete);
                   },
                   QStringLiteral("clearRainShortcut"), QJsonValue::String,
                   SettingNotification::GlobalShortcutsChanged},
        SetterCase{"textColor", [](SettingManager &s) { s.setTextColor(QColor(10, 20, 30, 40)); },
                   [](SettingManager &s) { return s.textColor() == QColor(10, 20, 30, 40); },
                   QStringLiteral("textColor"), QJsonValue::Object, SettingNotification::RainDropAppearanceChanged},
        SetterCase{"shadowColor", [](SettingManager &s) { s.setShadowColor(QColor(Qt::red)); },
                   [](SettingManager &s) { return s.shadowColor() == QColor(Qt::red); }, QStringLiteral("shadowColor"),
                   QJsonValue::Object, SettingNotification::RainDropAppearanceChanged},
        SetterCase{"hoverBackgroundColor", [](SettingManager &s) { s.setHoverBackgroundColor(QColor(Qt::green)); },
                   [](SettingManager &s) { return s.hoverBackgroundColor() == QColor(Qt::green); },
                   QStringLiteral("hoverBackgroundColor"), QJsonValue::Object, QString()},
        SetterCase{"font",
                   [](SettingManager &s) {
                       QFont font(QStringLiteral("DejaVu Sans"));
                       font.setPointSizeF(20.5);
                       font.setItalic(true);
                       font.setWeight(QFont::Bold);
                       s.setFont(font);
                   },
                   [](SettingManager &s) {
                       const std::optional<QFont> font = s.font();
                       return font && font->family() == QStringLiteral("DejaVu Sans") && font->pointSizeF() == 20.5 &&
                              font->italic() && font->weight() == QFont::Bold;
                   },
                   QStringLiteral("font"), QJsonValue::Object, SettingNotification::RainDropAppearanceChanged}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SettingManagerTest, LegacyColourArchiveIsConvertedOnceAndBadDataGivesTheDefault)
{
    defaults.setValue(QStringLiteral("textColor"), QByteArray("#80112233"));
    EXPECT_EQ(settings().textColor(), QColor(0x11, 0x22, 0x33, 0x80));
    const QByteArray rewritten = defaults.dataForKey(QStringLiteral("textColor"));
    EXPECT_EQ(SettingArchive<QColor>::decode(rewritten), QColor(0x11, 0x22, 0x33, 0x80));
    EXPECT_EQ(settings().textColor(), QColor(0x11, 0x22, 0x33, 0x80));

    QFont legacyFont(QStringLiteral("DejaVu Serif"));
    legacyFont.setPointSize(18);
    defaults.setValue(QStringLiteral("font"), legacyFont.toString().toUtf8());
    ASSERT_TRUE(settings().font().has_value());
    EXPECT_EQ(settings().font()->family(), QStringLiteral("DejaVu Serif"));
    EXPECT_TRUE(SettingArchive<QFont>::decode(defaults.dataForKey(QStringLiteral("font"))).has_value());

    defaults.setValue(QStringLiteral("shadowColor"), QByteArray("\x01\x02 not a colour"));
    EXPECT_EQ(settings().shadowColor(), QColor(Qt::black));
    defaults.setValue(QStringLiteral("hoverBackgroundColor"), QStringLiteral("#000000")); // a string, not data
    EXPECT_EQ(settings().hoverBackgroundColor(), QColor(Qt::white));
    SettingManager &s = settings();
    s.setFont([] {
        QFont missing(QStringLiteral("No Such Family Quillfen"));
        missing.setPointSize(12);
        return missing;
    }());
    EXPECT_FALSE(s.font().has_value());
}

TEST_F(SettingManagerTest, NumbersOutOfRangeInTheFileReadAsTheDefaults)
{
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"opacity": 1e300, "speed": -1e300, "windowLevel": 4294967296, "cursorBehaviour": -5,
                       "truncateStatusLength": 1e300, "historyPreserveLimit": -1e300})");
    }
    UserDefaults damaged(path());
    SettingManager s(damaged, registry, streams, center);
    EXPECT_EQ(s.opacity(), 1.0F);
    EXPECT_EQ(s.speed(), 15.0F);
    EXPECT_EQ(s.windowLevel(), 1u);
    EXPECT_EQ(s.cursorBehaviour(), 0u);
    EXPECT_EQ(s.truncateStatusLength(), 50);
    EXPECT_EQ(s.historyPreserveLimit(), 500);
}

TEST_F(SettingManagerTest, AccountsFollowTheKindOrderAndDropRetiredKeys)
{
    registry.addRetiredDefaultsKey(QStringLiteral("LXSlackAccount"));
    defaults.setValue(QStringLiteral("LXSlackAccount"), QVariantMap{{QStringLiteral("x"), 1}});
    defaults.setValue(QStringLiteral("LXKeptAccount"), QVariantMap{{QStringLiteral("x"), 1}});
    QStringList identifiers;
    for (const auto &account : settings().accounts()) {
        identifiers << account->identifier();
    }
    EXPECT_EQ(identifiers,
              (QStringList{QStringLiteral("m.example:1"), QStringLiteral("m.example:2"), QStringLiteral("irc-1")}));
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_FALSE(UserDefaults(path()).contains(QStringLiteral("LXSlackAccount")));
    EXPECT_TRUE(UserDefaults(path()).contains(QStringLiteral("LXKeptAccount"))) << "a key nobody retired went";
    EXPECT_EQ(settings().accountWithIdentifier(QStringLiteral("irc-1"))->kind(), QStringLiteral("IrcKind"));
    EXPECT_EQ(settings().accountWithIdentifier(QStringLiteral("nope")), nullptr);
}

TEST_F(SettingManagerTest, LegacySelectedAccountIsMigratedOnlyWhenThereAreAccounts)
{
    defaults.setValue(QStringLiteral("selectedAccountId"), QStringLiteral("m.example:2"));
    AccountKindRegistry empty;
    SettingManager noAccounts(defaults, empty, streams, center);
    EXPECT_TRUE(noAccounts.streamingAccounts().isEmpty());
    EXPECT_TRUE(defaults.contains(QStringLiteral("selectedAccountId")));

    const auto streaming = settings().streamingAccounts();
    ASSERT_EQ(streaming.size(), 1);
    EXPECT_EQ(streaming.first()->identifier(), QStringLiteral("m.example:2"));
    EXPECT_FALSE(defaults.contains(QStringLiteral("selectedAccountId")));
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(UserDefaults(path()).stringArrayForKey(QStringLiteral("streamingAccountIds")),
              QStringList{QStringLiteral("m.example:2")});
}

TEST_F(SettingManagerTest, StreamingAccountsKeepListOrderAndDropUnknownIdentifiers)
{
    defaults.setValue(QStringLiteral("streamingAccountIds"),
                      QStringList{QStringLiteral("irc-1"), QStringLiteral("gone"), QStringLiteral("m.example:1")});
    const auto streaming = settings().streamingAccounts();
    ASSERT_EQ(streaming.size(), 2);
    EXPECT_EQ(streaming[0]->identifier(), QStringLiteral("m.example:1"));
    EXPECT_EQ(streaming[1]->identifier(), QStringLiteral("irc-1"));
    EXPECT_EQ(defaults.stringArrayForKey(QStringLiteral("streamingAccountIds")),
              (QStringList{QStringLiteral("m.example:1"), QStringLiteral("irc-1")}));
}

TEST_F(SettingManagerTest, SwitchingStreamingOnAndOff)
{
    center.addObserver(&observer, SettingNotification::StreamingAccountsChanged,
                       [this](const Notification &n) { posted << n.name; });
    SettingManager &s = settings();
    const auto account = s.accountWithIdentifier(QStringLiteral("m.example:1"));

    s.setStreamingStateForAccount(true, account);
    EXPECT_TRUE(s.isAccountStreaming(*account));
    EXPECT_EQ(opened, QStringList{QStringLiteral("m.example:1")});
    EXPECT_EQ(posted.size(), 1);

    // Already on: restarted, nothing announced.
    s.setStreamingStateForAccount(true, account);
    EXPECT_EQ(opened.size(), 2);
    EXPECT_EQ(disconnects, 1);
    EXPECT_EQ(posted.size(), 1);

    s.setStreamingStateForAccount(false, account);
    EXPECT_FALSE(s.isAccountStreaming(*account));
    EXPECT_EQ(disconnects, 2);
    EXPECT_TRUE(streams.streams().empty());
    EXPECT_EQ(posted.size(), 2);

    // Already off: nothing at all.
    s.setStreamingStateForAccount(false, account);
    EXPECT_EQ(disconnects, 2);
    EXPECT_EQ(posted.size(), 2);
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_TRUE(UserDefaults(path()).stringArrayForKey(QStringLiteral("streamingAccountIds")).isEmpty());
}

TEST_F(SettingManagerTest, AnAccountOnASharedConnectionIsHandedToItAndToldOfEverySwitch)
{
    registerKind(QStringLiteral("SharedKind"), 3, {QStringLiteral("shared-1")});
    registry.setSharedConnection(QStringLiteral("SharedKind"), &connection);
    SettingManager &s = settings();
    const auto account = s.accountWithIdentifier(QStringLiteral("shared-1"));
    ASSERT_NE(account, nullptr);
    s.setStreamingStateForAccount(true, account);
    EXPECT_TRUE(s.isAccountStreaming(*account));
    EXPECT_EQ(connection.started, QStringList{QStringLiteral("shared-1")});
    EXPECT_TRUE(opened.isEmpty()) << "no stream of its own";
    EXPECT_TRUE(streams.streams().empty());
    EXPECT_EQ(connection.told, QStringList{QStringLiteral("shared-1")});
    s.setStreamingStateForAccount(true, account); // already on: not told again
    s.setStreamingStateForAccount(false, account);
    EXPECT_EQ(connection.told, (QStringList{QStringLiteral("shared-1"), QStringLiteral("shared-1")}));

    // An account with a stream of its own is none of the connection's business.
    s.setStreamingStateForAccount(true, s.accountWithIdentifier(QStringLiteral("m.example:1")));
    EXPECT_EQ(connection.told.size(), 2);
}

TEST_F(SettingManagerTest, CustomIconReplacesTheApplicationIconAtOnce)
{
    const auto pixels = [](const QIcon &icon) { return icon.pixmap(32, 32).toImage(); };
    SettingManager &s = settings();
    s.setCustomIcon(QStringLiteral("RIP1"));
    EXPECT_EQ(s.customIcon(), QStringLiteral("RIP1"));
    EXPECT_EQ(pixels(QGuiApplication::windowIcon()), pixels(ApplicationImage::icon(QStringLiteral("RIP1"))));

    s.setCustomIcon(std::nullopt);
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_FALSE(UserDefaults(path()).contains(QStringLiteral("customIcon")));
    EXPECT_EQ(pixels(QGuiApplication::windowIcon()),
              pixels(ApplicationImage::icon(ApplicationImage::StandardIconName)));

    // A name that is no image of ours (or tries to reach elsewhere) keeps the standard icon.
    s.setCustomIcon(QStringLiteral("../../etc/passwd"));
    EXPECT_EQ(pixels(QGuiApplication::windowIcon()),
              pixels(ApplicationImage::icon(ApplicationImage::StandardIconName)));
    EXPECT_FALSE(QGuiApplication::windowIcon().isNull());
}

} // namespace

TEST(SettingArchiveTest, AFontRecordThatQtCannotKeepIsRefused)
{
    // A family QFont reads as an empty list entry would be written back without a family.
    for (const char *family : {",X", "'''',", "'Quoted'"}) {
        const QString record =
            QStringLiteral(R"({"class":"QFont","version":1,"family":"%1","pointSize":12})").arg(QLatin1String(family));
        EXPECT_FALSE(SettingArchive<QFont>::decode(record.toUtf8())) << family;
    }
    const std::optional<QFont> font =
        SettingArchive<QFont>::decode(R"({"class":"QFont","version":1,"family":"DejaVu Sans","pointSize":12})");
    ASSERT_TRUE(font);
    EXPECT_TRUE(SettingArchive<QFont>::decode(SettingArchive<QFont>::encode(*font)));
}
