#include "AppDelegate.h"
#include "ApplicationImage.h"
#include "BuildInfo.h"
#include "DummyStatus.h"
#include "HistoryWindowController.h"
#include "IconAnimator.h"
#include "ImageStore.h"
#include "IrcPeer.h"
#include "IrcStreamHandle.h"
#include "LXIrcAccount.h"
#include "LXIrcClient.h"
#include "LXIrcStreamHandle.h"
#include "ManualClock.h"
#include "NewUpdateStatus.h"
#include "NgircdServer.h"
#include "NotificationCenter.h"
#include "OverlayWindowController.h"
#include "SettingManager.h"
#include "SettingViewController.h"
#include "StreamController.h"
#include "UserDefaults.h"

#include <QAbstractButton>
#include <QAction>
#include <QDesktopServices>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class FakeAccount : public Account
{
public:
    FakeAccount(QString kind, QString identifier) : m_kind(std::move(kind)), m_identifier(std::move(identifier)) {}
    QString identifier() const override { return m_identifier; }
    QString kind() const override { return m_kind; }
    QString shortDisplayName() const override { return QStringLiteral("@") + m_identifier; }
    QIcon serviceImage() const override { return ApplicationImage::icon(QStringLiteral("RIP1")); }

private:
    QString m_kind;
    QString m_identifier;
};

class CountingHandle : public StreamHandle
{
public:
    explicit CountingHandle(QStringList &closed, QString identifier)
        : m_closed(closed), m_identifier(std::move(identifier))
    {}
    void disconnect() override { m_closed << m_identifier; }

private:
    QStringList &m_closed;
    QString m_identifier;
};

// Receives what QDesktopServices would hand to the browser.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl &url) { opened << url; }
};

// Counts the events of one type sent to any object of the application.
class EventCounter : public QObject
{
public:
    EventCounter(QEvent::Type type, int &count) : m_type(type), m_count(count) {}
    bool eventFilter(QObject * /*watched*/, QEvent *event) override
    {
        if (event->type() == m_type) {
            ++m_count;
        }
        return false;
    }

private:
    QEvent::Type m_type;
    int &m_count;
};

class AppTest : public ::testing::Test
{
protected:
    // Kinds registered out of order on purpose: the menu follows the account list's order.
    void registerKind(const QString &name, int order, const QStringList &identifiers)
    {
        AccountKind kind;
        kind.name = name;
        kind.order = order;
        kind.allAccounts = [this, name] {
            QList<std::shared_ptr<Account>> accounts;
            for (const QString &identifier : identifiersOfKind.value(name)) {
                accounts.append(std::make_shared<FakeAccount>(name, identifier));
            }
            return accounts;
        };
        kind.openStream = [this](const std::shared_ptr<Account> &account) {
            opened << account->identifier();
            return std::make_unique<CountingHandle>(closed, account->identifier());
        };
        identifiersOfKind.insert(name, identifiers);
        registry.registerKind(kind);
    }

    SettingManager &settings()
    {
        if (!m_settings) {
            m_settings = std::make_unique<SettingManager>(defaults, registry, streams, center);
        }
        return *m_settings;
    }
    // `trayAvailable` stands in for the desktop's answer when set.
    AppDelegate &launch(std::function<bool()> trayAvailable = {})
    {
        m_delegate = std::make_unique<AppDelegate>(settings(), streams, center, clock);
        if (trayAvailable) {
            m_delegate->setSystemTrayAvailability(std::move(trayAvailable));
        }
        // The fixture's own windows, on the fixture's settings, instead of the process-wide ones.
        m_preferences = std::make_unique<SettingViewController>(settings(), center, defaults);
        m_history = std::make_unique<HistoryWindowController>(settings(), clock, images);
        m_delegate->setPreferencesWindow(m_preferences.get());
        m_delegate->setHistoryWindow(m_history.get());
        m_delegate->setReleaseTagsUrl(releaseTagsUrl);
        m_delegate->applicationDidFinishLaunching();
        return *m_delegate;
    }

    struct Item
    {
        QString text;
        bool enabled = false;
        bool checkable = false;
        bool checked = false;
        QString data;
        bool operator==(const Item &) const = default;
    };
    friend void PrintTo(const Item &item, std::ostream *os)
    {
        *os << item.text.toStdString() << (item.enabled ? "" : " (disabled)") << (item.checkable ? " checkable" : "")
            << (item.checked ? " checked" : "") << " " << item.data.toStdString();
    }
    // The menu as it is when it opens.
    QList<Item> openMenu()
    {
        Q_EMIT m_delegate->menu()->aboutToShow();
        QList<Item> items;
        for (QAction *action : m_delegate->menu()->actions()) {
            items << (action->isSeparator() ? Item{QStringLiteral("---"), false, false, false, {}}
                                            : Item{action->text(), action->isEnabled(), action->isCheckable(),
                                                   action->isChecked(), action->data().toString()});
        }
        return items;
    }
    QAction *menuAction(const QString &text)
    {
        for (QAction *action : m_delegate->menu()->actions()) {
            if (action->text() == text) {
                return action;
            }
        }
        return nullptr;
    }

    static QList<Item> fixedItems()
    {
        return {{QStringLiteral("---"), false, false, false, {}},
                {QStringLiteral("Preferences…"), true, false, false, {}},
                {QStringLiteral("History"), true, false, false, {}},
                {QStringLiteral("Check for Updates…"), true, false, false, {}},
                {QStringLiteral("Quit"), true, false, false, {}}};
    }
    static Item account(const QString &identifier, bool checked)
    {
        return {QStringLiteral("@") + identifier, true, true, checked, identifier};
    }

    QUrl releaseTagsUrl; // none: no tag check
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    AccountKindRegistry registry;
    QHash<QString, QStringList> identifiersOfKind;
    QStringList opened;
    QStringList closed;
    ManualClock clock;
    StreamController streams{registry, clock};
    NotificationCenter center;
    ImageStore images{nullptr, dir.filePath(QStringLiteral("images"))};
    std::unique_ptr<SettingManager> m_settings;
    // Destroyed after the delegate, which refers to them.
    std::unique_ptr<SettingViewController> m_preferences;
    std::unique_ptr<HistoryWindowController> m_history;
    std::unique_ptr<AppDelegate> m_delegate;
};

TEST_F(AppTest, LaunchStartsTheStreamingAccountsAndShowsTheStandardIcon)
{
    registerKind(QStringLiteral("IrcKind"), 2, {QStringLiteral("irc-1"), QStringLiteral("irc-2")});
    defaults.setValue(QStringLiteral("streamingAccountIds"), QStringList{QStringLiteral("irc-2")});
    AppDelegate &delegate = launch();
    EXPECT_EQ(opened, QStringList{QStringLiteral("irc-2")});

    ASSERT_NE(delegate.trayIcon(), nullptr);
    const auto pixels = [](const QIcon &icon) { return icon.pixmap(22, 22).toImage(); };
    const QImage standard = pixels(ApplicationImage::icon(ApplicationImage::StandardIconName));
    EXPECT_EQ(pixels(delegate.trayIcon()->icon()), standard);
    EXPECT_EQ(pixels(QGuiApplication::windowIcon()), standard);

    // The tray icon follows a custom application icon.
    settings().setCustomIcon(QStringLiteral("RIP2"));
    EXPECT_EQ(pixels(delegate.trayIcon()->icon()), pixels(ApplicationImage::icon(QStringLiteral("RIP2"))));
}

TEST_F(AppTest, ADropOnTheOverlayAnimatesTheTrayIconAndLeavesTheWindowIcon)
{
    AppDelegate &delegate = launch();
    ASSERT_NE(delegate.iconAnimator(), nullptr);
    // Every window icon change reaches the application object first, whatever window it is for.
    int windowIconChanges = 0;
    EventCounter counter(QEvent::ApplicationWindowIconChange, windowIconChanges);
    qApp->installEventFilter(&counter);
    const qint64 windowIcon = QGuiApplication::windowIcon().cacheKey();

    center.post(SettingNotification::RainDropAppeared);
    for (int k = 0; k < IconAnimator::FrameCount; ++k) {
        clock.advance(100ms);
        EXPECT_EQ(delegate.trayIcon()->icon().cacheKey(), delegate.iconAnimator()->frameIcon(k).cacheKey()) << k;
    }
    clock.advance(100ms);
    EXPECT_FALSE(delegate.iconAnimator()->isAnimating());
    EXPECT_EQ(delegate.trayIcon()->icon().cacheKey(), delegate.iconAnimator()->frameIcon(0).cacheKey());
    EXPECT_EQ(QGuiApplication::windowIcon().cacheKey(), windowIcon);
    EXPECT_EQ(windowIconChanges, 0);

    // The application icon setting still reaches the windows.
    settings().setCustomIcon(QStringLiteral("RIP2"));
    EXPECT_NE(QGuiApplication::windowIcon().cacheKey(), windowIcon);
    EXPECT_GT(windowIconChanges, 0);
    qApp->removeEventFilter(&counter);
}

TEST_F(AppTest, MenuWithoutAccountsSaysSo)
{
    launch();
    const QList<Item> expected =
        QList<Item>{Item{QStringLiteral("No account available"), false, false, false, {}}} + fixedItems();
    EXPECT_EQ(openMenu(), expected);
}

TEST_F(AppTest, MenuListsTheAccountsInOrderAndTogglesTheirStreams)
{
    registerKind(QStringLiteral("IrcKind"), 2, {QStringLiteral("irc-1")});
    registerKind(QStringLiteral("MastodonKind"), 0, {QStringLiteral("m.example:1"), QStringLiteral("m.example:2")});
    defaults.setValue(QStringLiteral("streamingAccountIds"),
                      QStringList{QStringLiteral("irc-1"), QStringLiteral("m.example:2")});
    launch();
    const QString m1 = QStringLiteral("m.example:1");
    const QString m2 = QStringLiteral("m.example:2");
    const QString irc = QStringLiteral("irc-1");
    EXPECT_EQ(openMenu(), QList<Item>({account(m1, false), account(m2, true), account(irc, true)}) + fixedItems());
    for (QAction *action : m_delegate->menu()->actions().mid(0, 3)) {
        EXPECT_FALSE(action->icon().isNull()) << action->text().toStdString();
    }

    // Switching on and off goes through the settings, which start and stop the streams.
    opened.clear();
    menuAction(QStringLiteral("@m.example:1"))->trigger();
    menuAction(QStringLiteral("@irc-1"))->trigger();
    EXPECT_EQ(opened, QStringList{m1});
    EXPECT_EQ(closed, QStringList{irc});
    EXPECT_TRUE(settings().isAccountStreaming(*settings().accountWithIdentifier(m1)));
    EXPECT_FALSE(settings().isAccountStreaming(*settings().accountWithIdentifier(irc)));

    // Each opening shows the state and the accounts of that moment.
    settings().setStreamingStateForAccount(false, settings().accountWithIdentifier(m2));
    identifiersOfKind[QStringLiteral("IrcKind")] << QStringLiteral("irc-2");
    settings().reloadAccounts();
    EXPECT_EQ(openMenu(), QList<Item>({account(m1, true), account(m2, false), account(irc, false),
                                       account(QStringLiteral("irc-2"), false)}) +
                              fixedItems());
}

TEST_F(AppTest, PreferencesOpenAtLaunchOnlyWhenNothingStreams)
{
    registerKind(QStringLiteral("IrcKind"), 2, {QStringLiteral("irc-1")});
    launch();
    EXPECT_TRUE(m_preferences->isVisible());
    EXPECT_TRUE(m_delegate->isOverlayVisible());
    m_preferences->close();

    defaults.setValue(QStringLiteral("streamingAccountIds"), QStringList{QStringLiteral("irc-1")});
    launch();
    EXPECT_FALSE(m_preferences->isVisible());
    EXPECT_TRUE(m_delegate->isOverlayVisible());
}

TEST_F(AppTest, MenuOpensThePreferencesAndTheHistoryOfShownDrops)
{
    registerKind(QStringLiteral("IrcKind"), 2, {QStringLiteral("irc-1")});
    defaults.setValue(QStringLiteral("streamingAccountIds"), QStringList{QStringLiteral("irc-1")});
    launch();
    openMenu();
    menuAction(QStringLiteral("Preferences…"))->trigger();
    EXPECT_TRUE(m_preferences->isVisible());
    menuAction(QStringLiteral("History"))->trigger();
    EXPECT_TRUE(m_history->isVisible());

    // What the overlay puts on screen is what the history keeps.
    OverlayWindowController *overlay = m_delegate->windowController();
    QSignalSpy handled(overlay, &OverlayWindowController::statusHandled);
    auto notice = std::make_shared<DummyStatus>(QStringLiteral("Connecting to irc-1"));
    overlay->streamControllerDidReceivedStatus(streams, notice);
    ASSERT_TRUE(handled.wait(5000));
    ASSERT_EQ(m_history->statuses().size(), 1);
    EXPECT_EQ(m_history->statuses().first(), notice);
}

// Xvfb has no tray, like a desktop without a status area: the menu is reached from the preferences
// window, with the accounts, History and Quit in it.
TEST_F(AppTest, WithoutATrayThePreferencesWindowCarriesTheMenu)
{
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "the test display has a tray";
    registerKind(QStringLiteral("IrcKind"), 2, {QStringLiteral("irc-1")});
    launch();
    ASSERT_TRUE(m_preferences->isVisible()); // nothing streams yet
    QToolButton *button = m_preferences->toolbarMenuButton();
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isVisibleTo(m_preferences.get()));
    EXPECT_EQ(button->menu(), m_delegate->menu());

    // Clicked, the button opens the menu as it is now; its History item opens the history.
    QList<Item> shown;
    QTimer::singleShot(0, button, [&] {
        QMenu *menu = button->menu();
        if (!QTest::qWaitForWindowExposed(menu)) {
            return;
        }
        QAction *history = nullptr;
        for (QAction *action : menu->actions()) {
            shown << (action->isSeparator() ? Item{QStringLiteral("---"), false, false, false, {}}
                                            : Item{action->text(), action->isEnabled(), action->isCheckable(),
                                                   action->isChecked(), action->data().toString()});
            if (action->text() == QLatin1String("History")) {
                history = action;
            }
        }
        if (history != nullptr) {
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(history).center());
        }
        menu->close();
    });
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(shown, QList<Item>{account(QStringLiteral("irc-1"), false)} + fixedItems());
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_history->isVisible(); }, 5000));
}

TEST_F(AppTest, WithATrayThePreferencesWindowHasNoMenu)
{
    launch([] { return true; });
    EXPECT_TRUE(m_preferences->isVisible());
    EXPECT_EQ(m_preferences->toolbarMenuButton(), nullptr);
}

TEST_F(AppTest, CheckForUpdatesOpensTheReleasePage)
{
    launch();
    const QUrl releasePage(QStringLiteral(QUILLFEN_RELEASE_PAGE_URL));
    UrlCatcher browser;
    QDesktopServices::setUrlHandler(releasePage.scheme(), &browser, "open");
    openMenu();
    menuAction(QStringLiteral("Check for Updates…"))->trigger();
    QDesktopServices::unsetUrlHandler(releasePage.scheme());
    EXPECT_EQ(browser.opened, QList<QUrl>{releasePage});
}

TEST_F(AppTest, ANewerReleaseTagRainsTheUpdateNotice)
{
    QHttpServer tags;
    tags.route(QStringLiteral("/tags"),
               [] { return QHttpServerResponse("application/json", R"([{"name":"quillfen-99999.0"}])"); });
    const quint16 port = tags.listen(QHostAddress::LocalHost, 0);
    ASSERT_NE(port, 0);
    releaseTagsUrl = QUrl(QStringLiteral("http://127.0.0.1:%1/tags").arg(port));
    AppDelegate &delegate = launch();
    ASSERT_NE(delegate.updateTagCheck(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QList<std::shared_ptr<Status>> shown = delegate.overlayStatuses();
            return std::any_of(shown.begin(), shown.end(), [](const std::shared_ptr<Status> &status) {
                return dynamic_cast<NewUpdateStatus *>(status.get()) != nullptr &&
                       status->text() == QStringLiteral("New version of Quillfen available!");
            });
        },
        10000));
}

TEST_F(AppTest, AnEnforcedUpdateOpensTheDownloadPageAndQuits)
{
    AppDelegate &delegate = launch();
    const QUrl downloadPage(QStringLiteral(QUILLFEN_RELEASE_PAGE_URL));
    UrlCatcher browser;
    QDesktopServices::setUrlHandler(downloadPage.scheme(), &browser, "open");
    QSignalSpy aboutToQuit(qApp, &QCoreApplication::aboutToQuit);
    // The alert's OK, pressed once it is up.
    QTimer press;
    QObject::connect(&press, &QTimer::timeout, [&press] {
        if (auto *alert = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            press.stop();
            alert->buttons().first()->click();
        }
    });
    press.start(20);
    const qint64 build = QStringLiteral(QUILLFEN_BUILD_NUMBER).toLongLong();
    QTimer::singleShot(0, &delegate, [&delegate, build] {
        delegate.evaluateUpdatePrompt({{QStringLiteral("enforced-lowest-build"), build + 1}});
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    watchdog.start(10s);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    QDesktopServices::unsetUrlHandler(downloadPage.scheme());
    EXPECT_EQ(aboutToQuit.count(), 1);
    EXPECT_EQ(browser.opened, QList<QUrl>{downloadPage});
}

TEST_F(AppTest, QuitMenuItemEndsTheEventLoop)
{
    launch();
    openMenu();
    QAction *quit = menuAction(QStringLiteral("Quit"));
    ASSERT_NE(quit, nullptr);
    QSignalSpy aboutToQuit(qApp, &QCoreApplication::aboutToQuit);
    QTimer::singleShot(0, quit, &QAction::trigger);
    // A watchdog so a broken Quit fails the test instead of hanging it.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    watchdog.start(10s);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(aboutToQuit.count(), 1);
}

TEST_F(AppTest, QuitWithAnIrcStreamOpenStopsItAndEndsTheLoop)
{
    NgircdServer server({});
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    IrcPeer peer;
    ASSERT_TRUE(peer.connectAndJoin(server.port(), "#rain"));

    auto irc = std::make_shared<LXIrcAccount>();
    irc->setUuid(QStringLiteral("0B7D4C59-6F1C-8E2A-9E3A-2D4B5C6E7F80"));
    irc->setHost(NgircdServer::host());
    irc->setPort(server.port());
    irc->setNick(QStringLiteral("rainy"));
    irc->setChannels({QStringLiteral("#rain")});
    AccountKind kind;
    kind.name = LXIrcAccount::DefaultsKey;
    kind.allAccounts = [irc] { return QList<std::shared_ptr<Account>>{irc}; };
    kind.openStream = [](const std::shared_ptr<Account> &account) -> std::unique_ptr<StreamHandle> {
        return std::make_unique<IrcStreamHandle>(
            LXIrcClient::shared().streamWithAccount(static_cast<const LXIrcAccount &>(*account)));
    };
    registry.registerKind(kind);
    defaults.setValue(QStringLiteral("streamingAccountIds"), QVariantList{irc->identifier()});

    launch();
    ASSERT_TRUE(peer.waitFor(":rainy!")) << server.output().toStdString();
    openMenu();
    QAction *quit = menuAction(QStringLiteral("Quit"));
    ASSERT_NE(quit, nullptr);
    QTimer::singleShot(0, quit, &QAction::trigger);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    watchdog.start(10s);
    EXPECT_EQ(QCoreApplication::exec(), 0);

    // Stopped before anything is destroyed: the connection and its thread have ended, and the
    // account still streams at the next start.
    EXPECT_TRUE(streams.streams().empty());
    EXPECT_TRUE(peer.waitFor(":rainy!~rainy@127.0.0.1 QUIT"));
    EXPECT_TRUE(settings().isAccountStreaming(*irc));
}

} // namespace

#include "AppTest.moc"
