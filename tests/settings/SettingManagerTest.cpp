#include "SettingManager.h"
#include "ApplicationImage.h"
#include "ManualClock.h"
#include "NotificationCenter.h"
#include "SettingArchive.h"
#include "StreamController.h"
#include "User.h"
#include "UserDefaults.h"

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// An account reduced to its kind and identifier, the two properties these tests look at.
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

// Counts disconnections in an integer owned by the fixture, so the number is still there after the
// stream controller has destroyed the handle.
class CountingHandle : public StreamHandle
{
public:
    explicit CountingHandle(int &disconnects) : m_disconnects(disconnects) {}
    void disconnect() override { ++m_disconnects; }

private:
    // A reference, so the counter must outlive each handle that is still going to be disconnected.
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
        // Both captures are by value because the parameters are references that end with
        // registerKind, while this function is called later. Each call builds new account objects,
        // so accounts have to be compared by identifier and not by pointer.
        kind.allAccounts = [name, identifiers] {
            QList<std::shared_ptr<Account>> accounts;
            for (const QString &identifier : identifiers) {
                accounts.append(std::make_shared<FakeAccount>(name, identifier));
            }
            return accounts;
        };
        // Notes the identifier and hands out a handle tied to the shared counter. A restart
        // therefore shows up as one more entry in opened and one more disconnection.
        kind.openStream = [this](const std::shared_ptr<Account> &account) {
            opened << account->identifier();
            return std::make_unique<CountingHandle>(disconnects);
        };
        registry.registerKind(kind);
    }

    QString path() const { return m_dir.filePath(QStringLiteral("defaults.json")); }
    // Reads the file itself, not the defaults object, so it shows only what has already been
    // synchronized to disk.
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
    // Created on the first call and reused afterwards. This lets a test put old values into the
    // defaults or add retired keys before the manager exists.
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
    SettingNotification::MuteFiltersChanged,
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

// One row of the setter table: how to change a setting, how to recognize the change, and what must
// then be found in the file and among the posted notifications.
struct SetterCase
{
    // Also becomes the suffix of the generated test's name, so it must be unique and contain only
    // characters allowed in a C++ identifier.
    const char *name;
    std::function<void(SettingManager &)> set;
    // Returns a verdict instead of a value, so settings of different types fit in one table. It is
    // run against two managers: the one that was changed and one loaded from the file.
    std::function<bool(SettingManager &)> readsBack;
    QString key;
    // JSON has a single number type, so integers and floats are both expected as Double. Colours
    // and the font are stored as objects.
    QJsonValue::Type storedAs;
    QString notification; // empty: none
};

// GoogleTest finds this by argument-dependent lookup and prints the setting's name in a failure
// message instead of the raw bytes of the struct.
void PrintTo(const SetterCase &c, std::ostream *os)
{
    *os << c.name;
}

// Combines the fixture with the table parameter; TEST_P needs both in one class.
class SettingSetterTest : public SettingManagerTest, public ::testing::WithParamInterface<SetterCase>
{};

TEST_P(SettingSetterTest, StoresFlushesAndAnnounces)
{
    const SetterCase &c = GetParam();
    // Observes the whole list and not just the expected name, so a setter that posts a wrong or
    // additional notification fails too.
    for (const QString &name : AllNotifications) {
        center.addObserver(&observer, name, [this](const Notification &n) { posted << n.name; });
    }
    c.set(settings());
    EXPECT_TRUE(c.readsBack(settings()));
    // Also after a restart: the value is on disk (the store writes it shortly after, or at once here).
    ASSERT_TRUE(defaults.synchronize());
    // A second defaults object and a second manager share no cached value with the first pair, so
    // a correct answer here can only come from the file.
    UserDefaults reloaded(path());
    SettingManager fresh(reloaded, registry, streams, center);
    EXPECT_TRUE(c.readsBack(fresh));
    EXPECT_EQ(fileObject().value(c.key).type(), c.storedAs);
    // Exactly one entry, or none when the row has no notification. The second manager uses the
    // same center, so this also shows that loading and reading settings posts nothing.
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
                   QStringLiteral("font"), QJsonValue::Object, SettingNotification::RainDropAppearanceChanged},
        SetterCase{"maxDropsPerAuthor", [](SettingManager &s) { s.setMaxDropsPerAuthor(7); },
                   [](SettingManager &s) { return s.maxDropsPerAuthor() == 7; }, QStringLiteral("maxDropsPerAuthor"),
                   QJsonValue::Double, QString()},
        // Kept once each, in their normalised forms.
        SetterCase{
            "mutedAuthors",
            [](SettingManager &s) {
                s.setMutedAuthors({QStringLiteral("@Alice@One.Example"), QStringLiteral("alice@one.example"),
                                   QStringLiteral(" "), QStringLiteral("bob")});
            },
            [](SettingManager &s) {
                return s.mutedAuthors() == QStringList{QStringLiteral("alice@one.example"), QStringLiteral("bob")};
            },
            QStringLiteral("mutedAuthors"), QJsonValue::Array, SettingNotification::MuteFiltersChanged},
        SetterCase{
            "mutedServers",
            [](SettingManager &s) {
                s.setMutedServers({QStringLiteral("https://Spam.Example/about"), QStringLiteral("spam.example")});
            },
            [](SettingManager &s) { return s.mutedServers() == QStringList{QStringLiteral("spam.example")}; },
            QStringLiteral("mutedServers"), QJsonValue::Array, SettingNotification::MuteFiltersChanged},
        SetterCase{"mutedWords",
                   [](SettingManager &s) {
                       s.setMutedWords({QStringLiteral("  spoiler  alert "), QString()});
                   },
                   [](SettingManager &s) { return s.mutedWords() == QStringList{QStringLiteral("spoiler alert")}; },
                   QStringLiteral("mutedWords"), QJsonValue::Array, SettingNotification::MuteFiltersChanged}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Mutes ----

struct MuteCase
{
    const char *name;
    QStringList authors, servers, words;
    MuteFilter::Subject subject;
    bool muted;
};

void PrintTo(const MuteCase &c, std::ostream *os)
{
    *os << c.name;
}

class MuteFilterTest : public ::testing::TestWithParam<MuteCase>
{};

TEST_P(MuteFilterTest, MutesWhatItNames)
{
    const MuteCase &c = GetParam();
    EXPECT_EQ(MuteFilter(c.authors, c.servers, c.words).mutes(c.subject), c.muted);
}

MuteFilter::Subject by(const QString &author, const QString &server, const QString &text = {})
{
    return {author, server, text};
}

MuteFilter::Subject saying(const QString &text)
{
    return {QStringLiteral("someone@elsewhere.example"), QStringLiteral("elsewhere.example"), text};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MuteFilterTest,
    ::testing::Values(
        MuteCase{"NothingMuted", {}, {}, {}, saying(QStringLiteral("anything")), false},
        MuteCase{"Author",
                 {QStringLiteral("alice@one.example")},
                 {},
                 {},
                 by(QStringLiteral("alice@one.example"), QStringLiteral("one.example")),
                 true},
        MuteCase{"AuthorInAnyCaseWithAtSign",
                 {QStringLiteral("@Alice@ONE.example")},
                 {},
                 {},
                 by(QStringLiteral("alice@One.Example"), QStringLiteral("one.example")),
                 true},
        MuteCase{"SameNameOnAnotherServer",
                 {QStringLiteral("alice@one.example")},
                 {},
                 {},
                 by(QStringLiteral("alice@two.example"), QStringLiteral("two.example")),
                 false},
        MuteCase{
            "BareNameWhereThereAreNoServers", {QStringLiteral("nick")}, {}, {}, by(QStringLiteral("Nick"), {}), true},
        MuteCase{"Server",
                 {},
                 {QStringLiteral("one.example")},
                 {},
                 by(QStringLiteral("carol@one.example"), QStringLiteral("one.example")),
                 true},
        MuteCase{"ServerTakesItsSubdomains",
                 {},
                 {QStringLiteral("one.example")},
                 {},
                 by(QStringLiteral("dan@social.one.example"), QStringLiteral("social.one.example")),
                 true},
        MuteCase{"ServerIsNotAnySuffix",
                 {},
                 {QStringLiteral("one.example")},
                 {},
                 by(QStringLiteral("eve@someone.example"), QStringLiteral("someone.example")),
                 false},
        MuteCase{"InternationalServerInEitherSpelling",
                 {},
                 {QStringLiteral("xn--bcher-kva.example")},
                 {},
                 by(QStringLiteral("f@bücher.example"), QStringLiteral("Bücher.example")),
                 true},
        MuteCase{"WholeWord", {}, {}, {QStringLiteral("cat")}, saying(QStringLiteral("my cat, sleeping")), true},
        MuteCase{"WordInAnyCase", {}, {}, {QStringLiteral("cat")}, saying(QStringLiteral("CAT!")), true},
        MuteCase{"PartOfAWord", {}, {}, {QStringLiteral("cat")}, saying(QStringLiteral("concatenate cats")), false},
        MuteCase{"SeveralWordsAcrossALineBreak",
                 {},
                 {},
                 {QStringLiteral("spoiler alert")},
                 saying(QStringLiteral("Spoiler\n  alert: it ends")),
                 true},
        MuteCase{"SeveralWordsNotAllThere",
                 {},
                 {},
                 {QStringLiteral("spoiler alert")},
                 saying(QStringLiteral("no spoiler here, alert")),
                 false},
        MuteCase{"SeveralWordsAsTyped",
                 {},
                 {},
                 {QStringLiteral("spoiler alert")},
                 saying(QStringLiteral("(Spoiler Alert) it ends")),
                 true},
        MuteCase{"NonAsciiCase", {}, {}, {QStringLiteral("ÉTÉ")}, saying(QStringLiteral("un été chaud")), true},
        MuteCase{"NonAsciiPartOfAWord", {}, {}, {QStringLiteral("été")}, saying(QStringLiteral("société")), false},
        MuteCase{
            "ComposedOrNot", {}, {}, {QStringLiteral("caf\u00e9")}, saying(QStringLiteral("cafe\u0301 noir")), true},
        MuteCase{"SharpS", {}, {}, {QStringLiteral("straße")}, saying(QStringLiteral("STRASSE gesperrt")), true},
        MuteCase{"CyrillicCase", {}, {}, {QStringLiteral("кот")}, saying(QStringLiteral("Мой КОТ спит")), true},
        MuteCase{
            "BetweenIdeographs", {}, {}, {QStringLiteral("寿司")}, saying(QStringLiteral("今日は寿司を食べた")), true},
        MuteCase{"WordNeedsText", {}, {}, {QStringLiteral("cat")}, by(QStringLiteral("cat"), {}), false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SettingManagerTest, AuthorsAndServersComeFromTheStatussAccountKind)
{
    // Rain accounts' authors live on servers; the IRC-like kind has none.
    AccountKind rain;
    rain.name = QStringLiteral("RainKind");
    rain.allAccounts = [] {
        return QList<std::shared_ptr<Account>>{
            std::make_shared<FakeAccount>(QStringLiteral("RainKind"), QStringLiteral("home.example:1"))};
    };
    rain.authorServer = [](const Status &status) -> std::optional<QString> {
        const QString handle = status.user()->username();
        return handle.contains(QLatin1Char('@')) ? handle.section(QLatin1Char('@'), 1) : QStringLiteral("home.example");
    };
    registry.registerKind(rain);
    const auto status = [](const QString &account, const QString &handle) {
        auto s = std::make_shared<Status>();
        auto user = std::make_shared<User>();
        user->setUsername(handle);
        s->setUser(user);
        s->setAccountIdentifier(account);
        s->setText(QStringLiteral("hello"));
        return s;
    };
    SettingManager &s = settings();
    const auto local = status(QStringLiteral("home.example:1"), QStringLiteral("Alice"));
    EXPECT_EQ(s.authorOfStatus(*local), QStringLiteral("alice@home.example"));
    EXPECT_EQ(s.authorServerOfStatus(*local), QStringLiteral("home.example"));
    const auto remote = status(QStringLiteral("home.example:1"), QStringLiteral("bob@far.example"));
    EXPECT_EQ(s.authorOfStatus(*remote), QStringLiteral("bob@far.example"));
    EXPECT_EQ(s.authorServerOfStatus(*remote), QStringLiteral("far.example"));
    const auto chat = status(QStringLiteral("irc-1"), QStringLiteral("nick"));
    EXPECT_EQ(s.authorOfStatus(*chat), QStringLiteral("nick"));
    EXPECT_FALSE(s.authorServerOfStatus(*chat));
    // The program's own notices have no account: words never mute them.
    auto notice = std::make_shared<Status>();
    notice->setText(QStringLiteral("Connecting to cat.example"));
    EXPECT_TRUE(s.muteSubjectOfStatus(*notice).text.isEmpty());
    EXPECT_TRUE(s.muteSubjectOfStatus(*local).text.contains(QStringLiteral("hello")));

    EXPECT_TRUE(s.muteServer(QStringLiteral("@far.example")));
    EXPECT_FALSE(s.muteServer(QStringLiteral("FAR.example"))); // already there
    EXPECT_FALSE(s.muteWord(QStringLiteral("   ")));
    EXPECT_TRUE(s.muteFilter().mutes(s.muteSubjectOfStatus(*remote)));
    EXPECT_FALSE(s.muteFilter().mutes(s.muteSubjectOfStatus(*local)));
}

TEST_F(SettingManagerTest, LegacyColourArchiveIsConvertedOnceAndBadDataGivesTheDefault)
{
    // Qt reads eight hex digits as alpha, red, green, blue. #80112233 is therefore alpha 0x80 with
    // red 0x11, green 0x22 and blue 0x33, while the QColor constructor below takes alpha last.
    defaults.setValue(QStringLiteral("textColor"), QByteArray("#80112233"));
    EXPECT_EQ(settings().textColor(), QColor(0x11, 0x22, 0x33, 0x80));
    // Reading the colour has already replaced the stored bytes: they now decode in the current
    // archive format. The second read below goes through that new form and must give the same
    // colour.
    const QByteArray rewritten = defaults.dataForKey(QStringLiteral("textColor"));
    EXPECT_EQ(SettingArchive<QColor>::decode(rewritten), QColor(0x11, 0x22, 0x33, 0x80));
    EXPECT_EQ(settings().textColor(), QColor(0x11, 0x22, 0x33, 0x80));

    QFont legacyFont(QStringLiteral("DejaVu Serif"));
    legacyFont.setPointSize(18);
    // The older font form is the text of QFont::toString(). As with the colour, the first read
    // converts it in place.
    defaults.setValue(QStringLiteral("font"), legacyFont.toString().toUtf8());
    ASSERT_TRUE(settings().font().has_value());
    EXPECT_EQ(settings().font()->family(), QStringLiteral("DejaVu Serif"));
    EXPECT_TRUE(SettingArchive<QFont>::decode(defaults.dataForKey(QStringLiteral("font"))).has_value());

    // Bytes that fit neither the archive format nor a colour name lead to the default instead of
    // an invalid colour.
    defaults.setValue(QStringLiteral("shadowColor"), QByteArray("\x01\x02 not a colour"));
    EXPECT_EQ(settings().shadowColor(), QColor(Qt::black));
    // The text would be a valid black if it were accepted. Since the default is white, the check
    // can tell a refused value from one that was used.
    defaults.setValue(QStringLiteral("hoverBackgroundColor"), QStringLiteral("#000000")); // a string, not data
    EXPECT_EQ(settings().hoverBackgroundColor(), QColor(Qt::white));
    SettingManager &s = settings();
    // Storing a font with an unknown family is accepted, but reading it gives no font. Otherwise
    // Qt would silently substitute another family.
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
        // The inner block closes the file, which flushes it, before the second defaults object
        // reads it.
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The values are valid JSON but don't fit the target types. 4294967296 is 2^32, one more
        // than a 32-bit unsigned integer can hold; plain truncation would turn it into 0, so the
        // expected 1 shows that the value was refused, not wrapped.
        file.write(R"({"opacity": 1e300, "speed": -1e300, "windowLevel": 4294967296, "cursorBehaviour": -5,
                       "truncateStatusLength": 1e300, "historyPreserveLimit": -1e300})");
    }
    // A separate object is needed because the fixture's defaults were opened before this content
    // was written.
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
    // The registration and both stored keys come before the first settings() call, so the manager
    // finds them when it is created. Only the first key is retired; the second shows that a
    // similar name alone does not get a key removed.
    registry.addRetiredDefaultsKey(QStringLiteral("LXSlackAccount"));
    defaults.setValue(QStringLiteral("LXSlackAccount"), QVariantMap{{QStringLiteral("x"), 1}});
    defaults.setValue(QStringLiteral("LXKeptAccount"), QVariantMap{{QStringLiteral("x"), 1}});
    QStringList identifiers;
    for (const auto &account : settings().accounts()) {
        identifiers << account->identifier();
    }
    // The IRC kind was registered first but has order 2, so its account follows the two Mastodon
    // accounts of order 0. Within a kind, the order given by the kind is kept.
    EXPECT_EQ(identifiers,
              (QStringList{QStringLiteral("m.example:1"), QStringLiteral("m.example:2"), QStringLiteral("irc-1")}));
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_FALSE(UserDefaults(path()).contains(QStringLiteral("LXSlackAccount")));
    EXPECT_TRUE(UserDefaults(path()).contains(QStringLiteral("LXKeptAccount"))) << "a key nobody retired went";
    EXPECT_EQ(settings().accountWithIdentifier(QStringLiteral("irc-1"))->kind(), QStringLiteral("IrcKind"));
    // An unknown identifier gives a null pointer, so callers have to check before using the
    // result.
    EXPECT_EQ(settings().accountWithIdentifier(QStringLiteral("nope")), nullptr);
}

TEST_F(SettingManagerTest, LegacySelectedAccountIsMigratedOnlyWhenThereAreAccounts)
{
    defaults.setValue(QStringLiteral("selectedAccountId"), QStringLiteral("m.example:2"));
    // A registry without kinds can't resolve the old identifier. The manager must then leave the
    // key alone, or the user's choice would be lost before any accounts are available.
    AccountKindRegistry empty;
    SettingManager noAccounts(defaults, empty, streams, center);
    EXPECT_TRUE(noAccounts.streamingAccounts().isEmpty());
    EXPECT_TRUE(defaults.contains(QStringLiteral("selectedAccountId")));

    // The fixture's manager is first created here, on the same defaults but with a filled
    // registry, so it finds the key the other manager left behind and can migrate it.
    const auto streaming = settings().streamingAccounts();
    ASSERT_EQ(streaming.size(), 1);
    EXPECT_EQ(streaming.first()->identifier(), QStringLiteral("m.example:2"));
    // Migration moves the value: the old single key disappears, and the identifier becomes the
    // only entry of the new list, also on disk.
    EXPECT_FALSE(defaults.contains(QStringLiteral("selectedAccountId")));
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(UserDefaults(path()).stringArrayForKey(QStringLiteral("streamingAccountIds")),
              QStringList{QStringLiteral("m.example:2")});
}

TEST_F(SettingManagerTest, StreamingAccountsKeepListOrderAndDropUnknownIdentifiers)
{
    // Stored as irc-1, gone, m.example:1. The unknown "gone" is dropped and the rest is sorted
    // into the account list's order, giving m.example:1, irc-1.
    defaults.setValue(QStringLiteral("streamingAccountIds"),
                      QStringList{QStringLiteral("irc-1"), QStringLiteral("gone"), QStringLiteral("m.example:1")});
    const auto streaming = settings().streamingAccounts();
    ASSERT_EQ(streaming.size(), 2);
    EXPECT_EQ(streaming[0]->identifier(), QStringLiteral("m.example:1"));
    EXPECT_EQ(streaming[1]->identifier(), QStringLiteral("irc-1"));
    // The read also writes the cleaned list back, so the stored identifiers match the accounts
    // that were returned.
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
    // QIcon has no equality operator, so both icons are rendered at the same size and their pixels
    // compared.
    const auto pixels = [](const QIcon &icon) { return icon.pixmap(32, 32).toImage(); };
    SettingManager &s = settings();
    s.setCustomIcon(QStringLiteral("RIP1"));
    EXPECT_EQ(s.customIcon(), QStringLiteral("RIP1"));
    // The window icon belongs to the whole application, so the setter's effect is visible there
    // without asking the manager.
    EXPECT_EQ(pixels(QGuiApplication::windowIcon()), pixels(ApplicationImage::icon(QStringLiteral("RIP1"))));

    // Clearing the setting removes its key instead of storing an empty value, and the standard
    // icon returns immediately.
    s.setCustomIcon(std::nullopt);
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_FALSE(UserDefaults(path()).contains(QStringLiteral("customIcon")));
    EXPECT_EQ(pixels(QGuiApplication::windowIcon()),
              pixels(ApplicationImage::icon(ApplicationImage::StandardIconName)));

    // A name that is no image of ours (or tries to reach elsewhere) keeps the standard icon.
    s.setCustomIcon(QStringLiteral("../../etc/passwd"));
    EXPECT_EQ(pixels(QGuiApplication::windowIcon()),
              pixels(ApplicationImage::icon(ApplicationImage::StandardIconName)));
    // Two null icons would render to equal images and pass the comparison above; this rules that
    // case out.
    EXPECT_FALSE(QGuiApplication::windowIcon().isNull());
}

} // namespace

TEST(SettingArchiveTest, AFontRecordThatQtCannotKeepIsRefused)
{
    // A family QFont reads as an empty list entry would be written back without a family.
    for (const char *family : {",X", "'''',", "'Quoted'"}) {
        // Apart from the family and the size of no concern here, the record has the same shape as
        // the accepted one below, so a refusal can only be due to the family.
        const QString record =
            QStringLiteral(R"({"class":"QFont","version":1,"family":"%1","pointSize":12})").arg(QLatin1String(family));
        EXPECT_FALSE(SettingArchive<QFont>::decode(record.toUtf8())) << family;
    }
    // The counterpart with an ordinary family: it must decode, and encoding the result must give a
    // record that decodes again.
    const std::optional<QFont> font =
        SettingArchive<QFont>::decode(R"({"class":"QFont","version":1,"family":"DejaVu Sans","pointSize":12})");
    ASSERT_TRUE(font);
    EXPECT_TRUE(SettingArchive<QFont>::decode(SettingArchive<QFont>::encode(*font)));
}
