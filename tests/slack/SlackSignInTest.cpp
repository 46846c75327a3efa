// Signing a Slack workspace in through the relay's log-in page: the callback's results, the page's
// address, the sign-in errors and their alert, and whole sign-ins in Qt WebEngine against the relay
// contract server and the fake Slack Web API, with the session's real keyring.
#include "AccountKindUi.h"
#include "FakeSlackApp.h"
#include "FakeSlackWebApi.h"
#include "Keychain.h"
#include "NotificationCenter.h"
#include "QuillfenAppSession.h"
#include "QuillfenEnterpriseAuthWindowController.h"
#include "QuillfenServerEnvironment.h"
#include "QuillfenSystemConstants.h"
#include "RelayAddressDialog.h"
#include "RelayServer.h"
#include "SignInWebWindow.h"
#include "SlackAccountKindUi.h"
#include "SlackInfoCache.h"
#include "UserDefaults.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace {

// Upper bounds for QTest::qWaitFor, not fixed delays: each wait ends as soon as its condition
// holds. Steps that need the web engine to load or run a page get this longer limit, while keyring
// work, Slack requests and deferred deletion get the shorter one below.
constexpr int PageTimeoutMs = 60000;
constexpr int TaskTimeoutMs = 20000;

using Controller = QuillfenEnterpriseAuthWindowController;

// Lines written to the log while it lives.
class LogCapture
{
public:
    // One capture may exist at a time, because the lines and the previous handler are static: a
    // second one would clear the first one's lines and take handle() itself for the previous
    // handler. The mutex stays locked across the installation, so a message from another thread
    // waits in handle() until s_previous has its value.
    LogCapture()
    {
        QMutexLocker locker(&s_mutex);
        s_lines.clear();
        s_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() { qInstallMessageHandler(s_previous); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // Returns a copy taken under the lock, so a caller can walk through the lines while other
    // threads go on logging.
    QStringList lines() const
    {
        QMutexLocker locker(&s_mutex);
        return s_lines;
    }
    bool contains(const QString &text) const
    {
        const QStringList all = lines();
        return std::any_of(all.begin(), all.end(), [&](const QString &line) { return line.contains(text); });
    }

private:
    // Stores the message, then passes it on, so the normal log output still appears. The inner
    // block releases the mutex before the previous handler runs; QMutex is not recursive, and a
    // message logged from inside that handler would otherwise deadlock here.
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        {
            QMutexLocker locker(&s_mutex);
            s_lines.append(message);
        }
        if (s_previous) {
            s_previous(type, context, message);
        }
    }

    // Static because Qt takes a plain function pointer as message handler and hands it no object
    // to find its state by.
    static inline QMutex s_mutex;
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

// What a completion reported, and how often.
struct Report
{
    int calls = 0;
    std::shared_ptr<QuillfenSlackAccount> account;
    std::optional<SlackLogInError> error;

    Controller::Completion completion()
    {
        return [this](const std::shared_ptr<QuillfenSlackAccount> &a, const std::optional<SlackLogInError> &e) {
            ++calls;
            account = a;
            error = e;
        };
    }
};

// The relay contract server, reached under a name of this test's own below "localhost" (the web
// engine takes every such name for this computer), so that its keyring items are this test's alone
// while other tests run; the fake Slack Web API named by the preferences; a workspace cache in a
// temporary folder.
class SlackSignInTest : public ::testing::Test
{
protected:
    // The one token the fake Slack API is told to accept. The callback addresses in the tests
    // spell it out again as "xoxp-trial", so both must change together; "xoxp-other" stands for a
    // token Slack refuses.
    static constexpr const char *slackToken = "xoxp-trial";

    // "<test name>.localhost:<port>"
    static QString relayAuthority(quint16 port)
    {
        // Lower case, since host names ignore case and QUrl lowers them anyway. The test name
        // becomes one label of a host name, which may have 63 characters at most; two names in
        // this file already reach 61, so a longer test name can break the address.
        const QString test = QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        return QStringLiteral("%1.localhost:%2").arg(test.toLower()).arg(port);
    }

    void SetUp() override
    {
        // The relay has to listen first, because its port goes into the address stored next. The
        // environment member was built before this preference was written, so the tests rely on it
        // reading the address from the preferences when asked.
        ASSERT_TRUE(relay.listen());
        defaults.setValue(QString::fromLatin1(QuillfenServerEnvironment::serverURLKey),
                          QStringLiteral("http://%1").arg(relayAuthority(relay.httpPort())));
        defaults.setValue(QString::fromLatin1(SlackAPIClient::baseURLKey), api.baseURL().toString());
        api.setToken(QString::fromLatin1(slackToken));
        // The identity that auth.test answers with. Later checks depend on these values: T0QUILL
        // finds the saved account and ends its identifier, and the host of the url becomes the
        // team domain.
        api.setIdentity(QJsonObject{{QStringLiteral("team_id"), QStringLiteral("T0QUILL")},
                                    {QStringLiteral("team"), QStringLiteral("Quillfen Trials")},
                                    {QStringLiteral("user_id"), QStringLiteral("U0TRIAL")},
                                    {QStringLiteral("user"), QStringLiteral("trial")},
                                    {QStringLiteral("url"), QStringLiteral("https://quillfen-trials.slack.com/")}});
        api.setEmoji(QJsonObject{{QStringLiteral("quill"), QStringLiteral("https://emoji.example/quill.png")}});
        // Counts the announcements of a changed account list, so that tests can tell a single save
        // from none or from several.
        NotificationCenter::defaultCenter().addObserver(&observer,
                                                        QuillfenSlackAccount::accountsChangedNotificationName(),
                                                        [this](const Notification &) { ++accountsChanged; });
    }
    void TearDown() override
    {
        // The keyring is the real one and outlasts the process, so what a test stored under its
        // own relay name has to be taken out again. Only the server is named here, as the test
        // does not track which accounts were written.
        Keychain::system().remove({.server = environment.keychainServer(), .account = {}, .type = {}});
    }

    // Hands out pointers to the fixture's own members, so the result must not outlive the test.
    // Repeated calls name the same stores, which is how a test reads back through stores() what a
    // controller saved.
    QuillfenSlackAccount::Stores stores()
    {
        return {.keychain = &Keychain::system(),
                .defaults = &defaults,
                .serverAPI = nullptr,
                .appSession = &session,
                .infoCache = &cache};
    }
    // The controller has no owner: it deletes itself some time after finishing. Tests therefore
    // hold it in a QPointer, which turns null at that moment, and one that does not finish must be
    // closed or deleted by the test.
    Controller *controller(Report &report, const std::optional<QString> &teamId = std::nullopt)
    {
        return new Controller(teamId, report.completion(), stores());
    }

    // The order of these members matters, as they are built from top to bottom: defaults and cache
    // need the folder, environment needs defaults, session needs environment, and cache needs the
    // address of api. Destruction runs the other way, so the folder goes last.
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    RelayServer relay;
    FakeSlackWebApi api;
    QuillfenServerEnvironment environment{QuillfenServerEnvironment::production, &defaults};
    QuillfenAppSession session{environment, QuillfenKeychain(&Keychain::system())};
    SlackInfoCache cache{dir.filePath(QStringLiteral("SlackCache")), api.baseURL()};
    QObject observer;
    int accountsChanged = 0;
};

TEST_F(SlackSignInTest, TheCallbacksQueryDecidesTheOutcome)
{
    // Three of these outcomes end the sign-in. startOver reports nothing and leaves the controller
    // running, and signedIn reports later than the two failures, since Slack has to be asked
    // first.
    enum Outcome
    {
        refused,
        missingTokens,
        startOver,
        signedIn,
    };
    // Each row is one callback and what must come of it. The defaults of the later fields let a
    // row stop after the last value that matters to it; the fields marked for one outcome are not
    // looked at for the others.
    const struct
    {
        const char *url;
        // Whether a session is stored decides what invalid_app_session means. With one stored, the
        // sign-in drops it and starts over; with none there is nothing to give up, so the same
        // code is an ordinary refusal.
        bool tokenStored;
        Outcome outcome;
        // With two error parameters the first one counts, so "error=denied&error=other" gives
        // "denied". An empty "error=" counts as no error at all, and the sign-in goes on to the
        // tokens.
        const char *code = "";             // refused
        // An empty "message=" is read as no message, which lets the description fall back to the
        // code.
        std::optional<QString> message{};  // refused
        std::optional<QUrl> help{};        // refused
        // A signed 64-bit number: "%2B12" decodes to "+12" and gives 12, and -7 is valid. "12a",
        // an empty value and 9223372036854775808, one more than the largest qint64, give no id,
        // yet the sign-in still succeeds.
        std::optional<qint64> linkageId{}; // signedIn
        bool loggedNoLinkage = false;      // signedIn
    } cases[] = {
        {"quillfen://auth?error=access_denied&message=You%20said%20no&help_url=https://relay.example/help", false,
         refused, "access_denied", QStringLiteral("You said no"), QUrl(QStringLiteral("https://relay.example/help"))},
        {"quillfen:?error=denied&message=&help_url=HTTP://relay.example/why", false, refused, "denied", std::nullopt,
         QUrl(QStringLiteral("http://relay.example/why"))},
        {"quillfen://x/y?error=denied&help_url=ftp://relay.example/help", false, refused, "denied"},
        {"quillfen://auth?error=denied&help_url=javascript:alert(1)", false, refused, "denied"},
        {"quillfen://auth?error=denied&error=other", false, refused, "denied"},
        {"quillfen://auth?error=invalid_app_session", false, refused, "invalid_app_session"},
        {"quillfen://auth?error=invalid_app_session&message=Unknown", true, startOver},
        {"quillfen://auth?slack_access_token=&token=app-1&id=3", false, missingTokens},
        {"quillfen://auth?slack_access_token=xoxp-trial&id=3", false, missingTokens},
        {"quillfen://auth?token=app-1", false, missingTokens},
        {"quillfen://auth", false, missingTokens},
        {"quillfen://auth?error=&slack_access_token=xoxp-trial&token=app-1&id=%2B12", false, signedIn, "", std::nullopt,
         std::nullopt, 12},
        {"quillfen://auth?slack_access_token=xoxp-trial&token=app-1&id=-7", false, signedIn, "", std::nullopt,
         std::nullopt, -7},
        {"quillfen://auth?slack_access_token=xoxp-trial&token=app-1&id=12a", false, signedIn, "", std::nullopt,
         std::nullopt, std::nullopt, true},
        {"quillfen://auth?slack_access_token=xoxp-trial&token=app-1&id=", false, signedIn, "", std::nullopt,
         std::nullopt, std::nullopt, true},
        {"quillfen://auth?slack_access_token=xoxp-trial&token=app-1&id=9223372036854775808", false, signedIn, "",
         std::nullopt, std::nullopt, std::nullopt, true},
        {"quillfen://auth?slack_access_token=xoxp-trial&token=app-1", false, signedIn, "", std::nullopt, std::nullopt,
         std::nullopt, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        // Set afresh for each row, because a signed-in row leaves "app-1" stored and that would
        // change how a later invalid_app_session is treated.
        if (c.tokenStored) {
            session.setToken(QStringLiteral("stale-session"));
        } else {
            session.clearToken();
        }
        LogCapture log;
        Report report;
        QPointer<Controller> auth = controller(report);
        // Called directly, the callback is handled before this returns, so failures can be checked
        // at once without a wait.
        auth->handleCallbackURL(QUrl(QString::fromLatin1(c.url)));
        switch (c.outcome) {
        case startOver:
            EXPECT_EQ(report.calls, 0);
            EXPECT_TRUE(auth->hasStartedOver());
            EXPECT_FALSE(auth->hasFinished());
            EXPECT_FALSE(session.hasToken()) << "the refused session is given up";
            EXPECT_TRUE(log.contains(QStringLiteral("the server does not know our app session, starting a new one")));
            // This controller is still waiting for another callback and will not go away by
            // itself. It is deleted while the Report its completion points to still exists.
            delete auth.data();
            break;
        case refused:
        case missingTokens: {
            // Fatal checks here, since the lines below dereference the error.
            ASSERT_EQ(report.calls, 1);
            ASSERT_TRUE(report.error && report.error->authError());
            EXPECT_FALSE(report.account);
            const QuillfenAuthError &error = *report.error->authError();
            if (c.outcome == missingTokens) {
                EXPECT_EQ(error.kind(), QuillfenAuthError::missingTokens);
            } else {
                EXPECT_EQ(error, QuillfenAuthError::makeRefused(QString::fromLatin1(c.code), c.message, c.help));
                EXPECT_EQ(error.helpURL(), c.help);
            }
            break;
        }
        case signedIn:
            // Finished means that the callback was accepted, not that the result is in: the report
            // follows once Slack has answered, hence the wait on the next line.
            EXPECT_TRUE(auth->hasFinished());
            ASSERT_TRUE(QTest::qWaitFor([&] { return report.calls > 0; }, TaskTimeoutMs));
            ASSERT_TRUE(report.account) << report.error->localizedDescription().toStdString();
            EXPECT_EQ(report.account->linkageId(), c.linkageId);
            EXPECT_EQ(log.contains(QStringLiteral("the log-in sent back no linkage id")), c.loggedNoLinkage);
            EXPECT_EQ(session.token(), QStringLiteral("app-1"));
            break;
        }
        // Looked at after the outcome is in, so the lines written while Slack was asked are
        // covered too. The stored session counts as a secret just like the two tokens from the
        // callback.
        for (const QString &line : log.lines()) {
            EXPECT_FALSE(line.contains(QStringLiteral("xoxp-trial")) || line.contains(QStringLiteral("app-1")) ||
                         line.contains(QStringLiteral("stale-session")))
                << "a token was logged: " << line.toStdString();
        }
        EXPECT_LE(report.calls, 1);
        // A finished controller goes away by itself.
        if (report.calls == 1) {
            // Waiting here also keeps the Report and the log capture alive until the controller
            // that refers to the Report is gone.
            EXPECT_TRUE(QTest::qWaitFor([&] { return auth.isNull(); }, TaskTimeoutMs));
        }
    }
}

// The address the relay's log-in page is opened with: the session's token first, the team second.
TEST_F(SlackSignInTest, TheLogInAddressCarriesTokenThenTeam)
{
    const QUrl base(QStringLiteral("https://relay.example/base/users/log-in-with-slack"));
    const struct
    {
        // Missing and empty are treated alike for both values: the parameter is left out, and with
        // neither value the address gets no question mark.
        std::optional<QString> token;
        std::optional<QString> team;
        // Compared as encoded bytes, because the escaping is the point. In "a+b&c=d e" the "&" and
        // "=" would split the query and many servers read "+" as a space, so the token must travel
        // as "a%2Bb%26c%3Dd%20e".
        const char *encoded;
    } cases[] = {
        {std::nullopt, std::nullopt, "https://relay.example/base/users/log-in-with-slack"},
        {QStringLiteral(""), QStringLiteral(""), "https://relay.example/base/users/log-in-with-slack"},
        {QStringLiteral("s-1"), std::nullopt, "https://relay.example/base/users/log-in-with-slack?token=s-1"},
        {std::nullopt, QStringLiteral("T1"), "https://relay.example/base/users/log-in-with-slack?team=T1"},
        {QStringLiteral("s-1"), QStringLiteral("T1"),
         "https://relay.example/base/users/log-in-with-slack?token=s-1&team=T1"},
        {QStringLiteral("a+b&c=d e"), QStringLiteral("T1"),
         "https://relay.example/base/users/log-in-with-slack?token=a%2Bb%26c%3Dd%20e&team=T1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.encoded);
        const QUrl url = Controller::logInURLWithQuery(base, c.token, c.team);
        EXPECT_EQ(url.toEncoded(), QByteArray(c.encoded));
        if (c.token && !c.token->isEmpty()) {
            // Reads the token back the way a server would, to show that the escaping loses
            // nothing; the fully decoded form turns "%2B" into "+" again.
            EXPECT_EQ(QUrlQuery(url).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded), *c.token);
        }
    }

    // From the stored session; after a start-over only the team remains.
    session.setToken(QStringLiteral("s-9"));
    Report report;
    QPointer<Controller> auth = controller(report, QStringLiteral("T0QUILL"));
    const QString logIn = environment.logInURL().toString();
    EXPECT_EQ(auth->logInRequestURL().toString(), logIn + QStringLiteral("?token=s-9&team=T0QUILL"));
    // The first refusal clears the stored session without a report, so the same controller now
    // builds its address from the team alone.
    auth->handleCallbackURL(QUrl(QStringLiteral("quillfen://auth?error=invalid_app_session")));
    EXPECT_EQ(auth->logInRequestURL().toString(), logIn + QStringLiteral("?team=T0QUILL"));

    // A second refusal of the session in the same window ends the sign-in, even with a session stored.
    session.setToken(QStringLiteral("s-10"));
    auth->handleCallbackURL(QUrl(QStringLiteral("quillfen://auth?error=invalid_app_session")));
    ASSERT_EQ(report.calls, 1);
    ASSERT_TRUE(report.error && report.error->authError());
    EXPECT_EQ(report.error->authError()->code(), QStringLiteral("invalid_app_session"));
    EXPECT_EQ(session.token(), QStringLiteral("s-10")) << "only the first refusal gives the session up";
}

TEST(QuillfenAuthErrorTest, DescriptionsAndHelpPages)
{
    const struct
    {
        QuillfenAuthError error;
        const char *description;
        bool hasHelp;
    } cases[] = {
        {QuillfenAuthError::makeRefused(QStringLiteral("team_gone"), QStringLiteral("That workspace is gone."),
                                        QUrl(QStringLiteral("https://relay.example/help"))),
         "That workspace is gone.", true},
        {QuillfenAuthError::makeRefused(QStringLiteral("team_gone"), QStringLiteral("")),
         "The Quillfen server refused the log-in: team_gone", false},
        {QuillfenAuthError::makeRefused(QStringLiteral("team_gone")),
         "The Quillfen server refused the log-in: team_gone", false},
        {QuillfenAuthError::makeRefused(QStringLiteral("x"), std::nullopt,
                                        QUrl(QStringLiteral("ftp://relay.example/"))),
         "The Quillfen server refused the log-in: x", false},
        {QuillfenAuthError::makeMissingTokens(), "The Quillfen server did not send back a Slack token.", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.description);
        const SlackLogInError error(c.error);
        EXPECT_EQ(error.localizedDescription(), QString::fromUtf8(c.description));
        EXPECT_EQ(error.helpURL().has_value(), c.hasHelp);

        QMessageBox *alert = Controller::makeLogInErrorAlert(error);
        EXPECT_EQ(alert->text(), QString::fromUtf8(c.description));
        QStringList buttons;
        for (QAbstractButton *button : alert->buttons()) {
            buttons << button->text().remove(QLatin1Char('&'));
        }
        if (c.hasHelp) {
            EXPECT_EQ(buttons.size(), 2);
            EXPECT_TRUE(buttons.contains(QStringLiteral("OK")) && buttons.contains(QStringLiteral("Open Help")));
        } else {
            EXPECT_EQ(buttons, QStringList{QStringLiteral("OK")});
        }
        delete alert;
    }
    EXPECT_EQ(SlackLogInError(SlackAPIError::makeApi(QStringLiteral("invalid_auth"))).localizedDescription(),
              SlackAPIError::makeApi(QStringLiteral("invalid_auth")).localizedDescription());
}

// Receives the addresses QDesktopServices would give the browser.
class OpenedUrls : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    // QDesktopServices calls this by its name through Qt's meta-object system, so it has to be a
    // slot, and its name must match the "open" given to setUrlHandler.
    void open(const QUrl &url) { urls.append(url); }
};

// Presses each button of the alert in turn with real mouse events. Both end the alert, but the
// help address may reach the browser for "Open Help" alone.
TEST(QuillfenAuthErrorTest, OpenHelpOpensTheHelpPageInTheBrowser)
{
    OpenedUrls browser;
    // Takes over https for the whole process, so the help address lands in the list and no real
    // browser starts.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    QWidget window;
    window.show();
    const QUrl help(QStringLiteral("https://relay.example/help/team_gone"));
    for (const QString &pressed : {QStringLiteral("OK"), QStringLiteral("Open Help")}) {
        SCOPED_TRACE(pressed.toStdString());
        browser.urls.clear();
        Controller::presentLogInErrorForWindow(
            QuillfenAuthError::makeRefused(QStringLiteral("team_gone"), std::nullopt, help), &window);
        // The alert is a child of the window it was presented for. The search is unambiguous in
        // the second round because the first round waited until its alert was deleted.
        auto *alert = window.findChild<QMessageBox *>();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->windowModality(), Qt::WindowModal) << "a sheet on its window";
        ASSERT_TRUE(QTest::qWaitForWindowExposed(alert));
        QAbstractButton *button = nullptr;
        for (QAbstractButton *candidate : alert->buttons()) {
            if (candidate->text().remove(QLatin1Char('&')) == pressed) {
                button = candidate;
            }
        }
        ASSERT_NE(button, nullptr);
        // The alert deletes itself once answered, so it must not be touched after the click; the
        // QPointer shows when it is gone.
        QPointer<QMessageBox> gone(alert);
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return gone.isNull(); }, 5000));
        EXPECT_EQ(browser.urls, pressed == QLatin1String("OK") ? QList<QUrl>{} : QList<QUrl>{help});
    }
    // The handler is a local object, and QDesktopServices must not keep a pointer to it after the
    // test.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

// --- Whole sign-ins in Qt WebEngine ---

class SlackSignInPageTest : public SlackSignInTest
{
protected:
    // Waits until the page shows the link of that id (the relay's "Log in with Slack" unless told),
    // then follows it once: one question to the page at a time, and the page remembers that it was
    // clicked.
    static bool clickLogIn(Controller *auth, const QString &linkId = QStringLiteral("authorize"))
    {
        auto clicked = std::make_shared<bool>(false);
        auto asking = std::make_shared<bool>(false);
        const QPointer<Controller> guard(auth);
        const bool shown = QTest::qWaitFor(
            [&] {
                if (*clicked || !guard) {
                    return true;
                }
                if (!*asking) {
                    *asking = true;
                    guard->webView()->page()->runJavaScript(
                        QStringLiteral("(function(){if(window.quillfenClicked)return true;"
                                       "var a=document.getElementById('%1');if(!a)return false;"
                                       "window.quillfenClicked=true;a.click();return true;})()")
                            .arg(linkId),
                        [clicked, asking](const QVariant &value) {
                            *clicked = *clicked || value.toBool();
                            *asking = false;
                        });
                }
                return false;
            },
            PageTimeoutMs);
        return shown && *clicked;
    }

    // What the page's scripts read as navigator.userAgent once the relay's page shows.
    static std::optional<QString> pageUserAgent(Controller *auth)
    {
        auto seen = std::make_shared<std::optional<QString>>();
        auto asking = std::make_shared<bool>(false);
        const QPointer<Controller> guard(auth);
        const bool shown = QTest::qWaitFor(
            [&] {
                if (seen->has_value() || !guard) {
                    return true;
                }
                if (!*asking) {
                    *asking = true;
                    guard->webView()->page()->runJavaScript(
                        QStringLiteral("document.getElementById('authorize') ? navigator.userAgent : ''"),
                        [seen, asking](const QVariant &value) {
                            if (!value.toString().isEmpty()) {
                                *seen = value.toString();
                            }
                            *asking = false;
                        });
                }
                return false;
            },
            PageTimeoutMs);
        return shown ? *seen : std::nullopt;
    }

    // Gives a token only if the relay holds exactly one session, so a sign-in that left an extra
    // session behind fails the test along with one that made none.
    static std::optional<QString> relaySessionToken(RelayServer &relay)
    {
        const QList<RelayStore::Session *> sessions = relay.store().sessions();
        if (sessions.size() != 1) {
            return std::nullopt;
        }
        return sessions.first()->token;
    }
};

// With a Slack app of its own, the relay sends the window on to Slack's authorisation page; the
// user's "Allow" there comes back through the relay to the program, and the workspace is saved with
// the token Slack granted, while the relay keeps its bot token sealed.
TEST_F(SlackSignInPageTest, OnARelayWithASlackAppTheWorkspaceSignsInOnSlacksOwnPage)
{
    FakeSlackApp slack("xapp-1-A0FAKE-1-secret");
    slack.workspace().teamId = QStringLiteral("T0QUILL");
    slack.workspace().teamName = QStringLiteral("Quillfen Trials");
    slack.workspace().userId = QStringLiteral("U0TRIAL");
    slack.workspace().userToken = QString::fromLatin1(slackToken);
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    RelayServer::Options options;
    options.slack = RelayServer::SlackApp{.clientId = QStringLiteral("1.2"),
                                          .clientSecret = QStringLiteral("fake-client-secret"),
                                          .apiUrl = slack.apiUrl(),
                                          .authorizeUrl = slack.authorizeUrl(),
                                          .appToken = "xapp-1-A0FAKE-1-secret",
                                          .signingSecret = {}};
    options.publicUrl = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
    RelayServer slackRelay(options);
    ASSERT_TRUE(slackRelay.listen(port, 0));
    defaults.setValue(QString::fromLatin1(QuillfenServerEnvironment::serverURLKey), options.publicUrl.toString());

    Report report;
    QPointer<Controller> auth = controller(report);
    auth->showWindow();
    ASSERT_TRUE(clickLogIn(auth, QStringLiteral("allow")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return report.calls > 0; }, PageTimeoutMs));
    ASSERT_TRUE(report.account) << report.error->localizedDescription().toStdString();
    EXPECT_TRUE(
        slack.lastAuthorization().queryItemValue(QStringLiteral("scope")).contains(QStringLiteral("channels:history")));

    const QList<RelayStore::Session *> sessions = slackRelay.store().sessions();
    ASSERT_EQ(sessions.size(), 1);
    ASSERT_EQ(sessions.first()->linkages.size(), 1);
    const RelayStore::Linkage &linkage = sessions.first()->linkages.first();
    EXPECT_EQ(linkage.botToken, slack.workspace().botToken);
    EXPECT_EQ(session.token(), sessions.first()->token);
    const auto saved = QuillfenSlackAccount::accountWithTeamId(QStringLiteral("T0QUILL"), stores());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->linkageId(), linkage.id);
    EXPECT_EQ(saved->accessToken(), QString::fromLatin1(slackToken));
    ASSERT_TRUE(QTest::qWaitFor([&] { return auth.isNull(); }, TaskTimeoutMs));
}

TEST_F(SlackSignInPageTest, SigningInOnTheRelaysPageSavesTheWorkspaceWithItsTokenAndEmoji)
{
    defaults.setValue(
        QString::fromLatin1(QuillfenSystemConstants::defaultsKey),
        QJsonDocument(QJsonObject{{QStringLiteral("slack"), QJsonObject{{QStringLiteral("enabled"), true},
                                                                        {QStringLiteral("oauth-user-agent"),
                                                                         QStringLiteral("QuillfenTrialBrowser/1.0")}}}})
            .toJson(QJsonDocument::Compact));
    LogCapture log;
    Report report;
    QPointer<Controller> auth = controller(report);
    auth->showWindow();
    EXPECT_EQ(auth->window()->windowTitle(), QStringLiteral("Log in with Slack"));
    EXPECT_EQ(auth->window()->size(), QSize(520, 740));
    EXPECT_EQ(auth->loadingIndicator()->accessibleName(), QStringLiteral("Loading"));
    // The page's scripts see the relay's User-Agent as the relay does.
    EXPECT_EQ(pageUserAgent(auth), QStringLiteral("QuillfenTrialBrowser/1.0"));
    ASSERT_TRUE(clickLogIn(auth));
    ASSERT_TRUE(QTest::qWaitFor([&] { return report.calls > 0; }, PageTimeoutMs));
    EXPECT_EQ(report.calls, 1);
    ASSERT_TRUE(report.account) << report.error->localizedDescription().toStdString();

    // The relay made a session for the page (with our User-Agent) and a linkage for the workspace.
    const auto relayToken = relaySessionToken(relay);
    ASSERT_TRUE(relayToken);
    EXPECT_EQ(relay.store().sessions().first()->userAgent, QStringLiteral("QuillfenTrialBrowser/1.0"));
    EXPECT_EQ(session.token(), *relayToken);

    const auto saved = QuillfenSlackAccount::accountWithTeamId(QStringLiteral("T0QUILL"), stores());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->teamName(), QStringLiteral("Quillfen Trials"));
    EXPECT_EQ(saved->teamDomain(), QStringLiteral("quillfen-trials.slack.com"));
    EXPECT_EQ(saved->slackUserId(), QStringLiteral("U0TRIAL"));
    EXPECT_EQ(saved->slackUserName(), QStringLiteral("trial"));
    EXPECT_EQ(saved->linkageId(), relay.store().sessions().first()->linkages.first().id);
    EXPECT_EQ(saved->accessToken(), QString::fromLatin1(slackToken)) << "read back from the keyring";
    EXPECT_EQ(saved->identifier(), report.account->identifier());
    EXPECT_EQ(accountsChanged, 1);
    EXPECT_EQ(cache.emojiURL(QStringLiteral("quill"), QStringLiteral("T0QUILL")),
              QUrl(QStringLiteral("https://emoji.example/quill.png")));
    EXPECT_EQ(api.requestCount(QStringLiteral("auth.test")), 1);

    ASSERT_TRUE(QTest::qWaitFor([&] { return auth.isNull(); }, TaskTimeoutMs)) << "the controller stays";
    for (const QString &line : log.lines()) {
        EXPECT_FALSE(line.contains(*relayToken) || line.contains(QString::fromLatin1(slackToken)))
            << "a token was logged: " << line.toStdString();
    }
}

// The relay no longer knows the stored session: the page is asked again without it, once, and the
// sign-in goes on with the session the relay makes.
TEST_F(SlackSignInPageTest, AnUnknownSessionStartsOverWithANewOneForTheSameTeam)
{
    // The relay has just started and knows no sessions, so this token is bound to be refused and
    // the page answers with a start-over.
    session.setToken(QStringLiteral("forgotten-session"));
    Report report;
    QPointer<Controller> auth = controller(report, QStringLiteral("T0QUILL"));
    auth->showWindow();
    ASSERT_TRUE(clickLogIn(auth));
    ASSERT_TRUE(QTest::qWaitFor([&] { return report.calls > 0; }, PageTimeoutMs));
    EXPECT_EQ(report.calls, 1);
    ASSERT_TRUE(report.account) << report.error->localizedDescription().toStdString();
    // The helper demands a single session, which also shows that the forgotten token did not
    // become a session of the relay.
    const auto relayToken = relaySessionToken(relay);
    ASSERT_TRUE(relayToken);
    EXPECT_NE(*relayToken, QStringLiteral("forgotten-session"));
    EXPECT_EQ(session.token(), *relayToken);
}

// Refuses the log-in at the relay itself, so the code, message and help address make the whole way
// through the page and the callback before they reach the report.
TEST_F(SlackSignInPageTest, ARefusalOnThePageEndsTheSignInWithTheRelaysWords)
{
    // The identity is set through the control interface, as a trial by hand would.
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(relay.baseUrl() + QStringLiteral("/control/log_in_identity")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply *reply = network.post(
        request,
        QJsonDocument(
            QJsonObject{{QStringLiteral("error"), QStringLiteral("not_allowed")},
                        {QStringLiteral("message"), QStringLiteral("Your workspace does not allow Quillfen.")},
                        {QStringLiteral("help_url"), QStringLiteral("https://relay.example/help/not_allowed")}})
            .toJson());
    ASSERT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }, TaskTimeoutMs));
    ASSERT_EQ(reply->error(), QNetworkReply::NoError);
    reply->deleteLater();

    Report report;
    QPointer<Controller> auth = controller(report);
    auth->showWindow();
    ASSERT_TRUE(clickLogIn(auth));
    ASSERT_TRUE(QTest::qWaitFor([&] { return report.calls > 0; }, PageTimeoutMs));
    EXPECT_EQ(report.calls, 1);
    ASSERT_TRUE(report.error && report.error->authError());
    EXPECT_EQ(*report.error->authError(),
              QuillfenAuthError::makeRefused(QStringLiteral("not_allowed"),
                                             QStringLiteral("Your workspace does not allow Quillfen."),
                                             QUrl(QStringLiteral("https://relay.example/help/not_allowed"))));
    // The session is stored together with a successful sign-in, so a refused one must leave
    // neither a session nor an account.
    EXPECT_FALSE(session.hasToken());
    EXPECT_TRUE(QuillfenSlackAccount::allAccounts(stores()).isEmpty());
}

// Once Slack is being asked, closing the window does not end the sign-in: its outcome is the one
// report. Before that, closing reports neither account nor error.
TEST_F(SlackSignInPageTest, ClosingTheWindowReportsOnceWhateverIsRunning)
{
    {
        // The first part has its own scope and waits for its controller to go, so nothing of it
        // can mix with the second sign-in.
        Report report;
        QPointer<Controller> auth = controller(report);
        auth->showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(auth->window()));
        // Closing reports before close() returns, so the check needs no wait; only the
        // controller's deletion comes later.
        auth->window()->close();
        EXPECT_EQ(report.calls, 1);
        EXPECT_FALSE(report.account);
        EXPECT_FALSE(report.error);
        ASSERT_TRUE(QTest::qWaitFor([&] { return auth.isNull(); }, TaskTimeoutMs));
    }

    // Slack's slow answer opens a gap of about 1.5 seconds between the accepted callback and the
    // report. The window has to be closed within that gap, which would otherwise be too short to
    // hit.
    api.setDelay(QStringLiteral("auth.test"), 1500);
    Report report;
    QPointer<Controller> auth = controller(report);
    auth->showWindow();
    ASSERT_TRUE(clickLogIn(auth));
    // Finished without a report is the state this part is about: the page is done and Slack has
    // not answered yet. The pointer is tested first, because the controller may be deleted while
    // the event loop runs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return auth && auth->hasFinished(); }, PageTimeoutMs));
    ASSERT_EQ(report.calls, 0);
    EXPECT_TRUE(auth->loadingIndicator()->isVisible()) << "the spinner turns while Slack is asked";
    auth->window()->close();
    EXPECT_EQ(report.calls, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return report.calls > 0; }, TaskTimeoutMs));
    // The saved account is checked after the controller is gone, so the count of one also rules
    // out a late second report on its way out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return auth.isNull(); }, TaskTimeoutMs));
    EXPECT_EQ(report.calls, 1);
    EXPECT_TRUE(report.account);
    EXPECT_TRUE(QuillfenSlackAccount::accountWithTeamId(QStringLiteral("T0QUILL"), stores()));
}

// Slack refuses the token: nothing is stored. Slack refuses the emoji: the account stays saved.
TEST_F(SlackSignInTest, SlacksRefusalsStoreNothingOrKeepTheSavedAccount)
{
    Report refusedIdentity;
    // A token the fake API does not know fails at auth.test. That question comes before anything
    // is stored, so "app-2" must not become the session and no change may be announced.
    controller(refusedIdentity)
        ->handleCallbackURL(QUrl(QStringLiteral("quillfen://auth?slack_access_token=xoxp-other&token=app-2&id=1")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return refusedIdentity.calls > 0; }, TaskTimeoutMs));
    ASSERT_TRUE(refusedIdentity.error && refusedIdentity.error->slackError());
    EXPECT_EQ(*refusedIdentity.error->slackError(), SlackAPIError::makeApi(QStringLiteral("invalid_auth")));
    EXPECT_FALSE(session.hasToken());
    EXPECT_TRUE(QuillfenSlackAccount::allAccounts(stores()).isEmpty());
    EXPECT_EQ(accountsChanged, 0);

    // Replaces the answer to emoji.list alone; auth.test still succeeds. The sign-in thus fails at
    // its last step, after session and account have been saved.
    api.script(QStringLiteral("emoji.list"),
               FakeSlackWebApi::json(QJsonObject{{QStringLiteral("ok"), false},
                                                 {QStringLiteral("error"), QStringLiteral("missing_scope")}}));
    Report refusedEmoji;
    controller(refusedEmoji)
        ->handleCallbackURL(QUrl(QStringLiteral("quillfen://auth?slack_access_token=xoxp-trial&token=app-2&id=1")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return refusedEmoji.calls > 0; }, TaskTimeoutMs));
    ASSERT_TRUE(refusedEmoji.error && refusedEmoji.error->slackError());
    EXPECT_EQ(*refusedEmoji.error->slackError(), SlackAPIError::makeApi(QStringLiteral("missing_scope")));
    // The error is reported although the workspace is usable: session, account and token stay, and
    // the single change announced is that of the save.
    EXPECT_EQ(session.token(), QStringLiteral("app-2"));
    const auto saved = QuillfenSlackAccount::accountWithTeamId(QStringLiteral("T0QUILL"), stores());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->accessToken(), QString::fromLatin1(slackToken));
    EXPECT_EQ(accountsChanged, 1);
}

// Covers the third kind of sign-in error, beside the relay's refusals and Slack's: the page itself
// fails to load, so there is no callback and the report comes from the failed load.
TEST_F(SlackSignInPageTest, APageThatCannotBeLoadedEndsTheSignInWithItsError)
{
    // A port nobody listens on: the one of a server just closed.
    quint16 closedPort = 0;
    {
        // Listening once makes the system hand out a free port, and the end of this block closes
        // it again, so a connection to it is refused at once instead of running into a timeout.
        RelayServer gone;
        ASSERT_TRUE(gone.listen());
        closedPort = gone.httpPort();
    }
    // Replaces the address from SetUp before the controller is made, so the window never asks the
    // relay that is still running.
    defaults.setValue(QString::fromLatin1(QuillfenServerEnvironment::serverURLKey),
                      QStringLiteral("http://%1").arg(relayAuthority(closedPort)));
    Report report;
    QPointer<Controller> auth = controller(report);
    auth->showWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return report.calls > 0; }, PageTimeoutMs));
    EXPECT_EQ(report.calls, 1);
    ASSERT_TRUE(report.error && report.error->pageLoadFailure());
    EXPECT_EQ(
        report.error->localizedDescription(),
        QStringLiteral("The log-in page could not be loaded (%1).").arg(report.error->pageLoadFailure()->description));
    EXPECT_FALSE(report.error->pageLoadFailure()->description.isEmpty());
    EXPECT_FALSE(report.account);
}

// A log-in page that sends nothing: the request gives up after its timeout (a minute unless set)
// and the sign-in ends with that failure.
TEST_F(SlackSignInPageTest, ALogInPageThatSendsNothingEndsTheSignInAtItsTimeout)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    int connections = 0;
    QObject::connect(&silent, &QTcpServer::newConnection, &silent, [&] {
        while (silent.hasPendingConnections()) {
            silent.nextPendingConnection(); // kept open, never answered
            ++connections;
        }
    });
    defaults.setValue(QString::fromLatin1(QuillfenServerEnvironment::serverURLKey),
                      QStringLiteral("http://%1").arg(relayAuthority(silent.serverPort())));
    Report report;
    QPointer<Controller> auth = controller(report);
    EXPECT_EQ(auth->logInTimeout(), std::chrono::seconds(60));
    auth->setLogInTimeout(std::chrono::seconds(2));
    auth->showWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return report.calls > 0; }, PageTimeoutMs));
    EXPECT_GE(connections, 1);
    EXPECT_EQ(report.calls, 1);
    EXPECT_FALSE(report.account);
    ASSERT_TRUE(report.error && report.error->pageLoadFailure());
    EXPECT_EQ(report.error->localizedDescription(),
              QStringLiteral("The log-in page could not be loaded (no answer within 2 seconds)."));
    EXPECT_TRUE(QTest::qWaitFor([&] { return auth.isNull(); }, TaskTimeoutMs));
}

// Nothing of the "quillfen" scheme is loaded, and only the relay's own callback ("quillfen://auth")
// is taken: another sign-in's callback, or any other address a page sends there, changes nothing.
TEST_F(SlackSignInTest, TheCallbackSchemeIsNeverLoadedAndOnlyItsOwnCallbackCounts)
{
    Report report;
    QPointer<Controller> auth = controller(report);
    // The order makes the test work: the first four carry an error too, so if any of them were
    // taken, the sign-in would end with code "a". The fifth is the relay's own callback and must
    // win, and the sixth shows that a later one no longer counts.
    for (const char *url : {"quillfen://oauth?error=a&code=c", "quillfen://misskeyoauth?error=a&session=s",
                            "quillfen://elsewhere/deep/path?error=a", "quillfen:?error=a", "quillfen://auth?error=own",
                            "quillfen://auth?error=b"}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(auth->window()->decidePolicyForNavigation(QUrl(QString::fromLatin1(url))));
    }
    // The counterpart: an ordinary web address is allowed, so the refusals above are due to the
    // scheme.
    EXPECT_TRUE(auth->window()->decidePolicyForNavigation(environment.logInURL()));
    EXPECT_EQ(report.calls, 0) << "the callback is handled from the event loop";
    ASSERT_TRUE(QTest::qWaitFor([&] { return report.calls > 0; }, TaskTimeoutMs));
    EXPECT_EQ(report.calls, 1) << "the first callback finished the sign-in";
    ASSERT_TRUE(report.error && report.error->authError());
    EXPECT_EQ(report.error->authError()->code(), QStringLiteral("own"));
}

// The preferences window's side: what it lends the "+" menu's Slack flow.
class RecordingHost : public AccountKindUiHost
{
public:
    // Gives the flow a real widget to attach to. Of the calls back into the preferences, this host
    // records signed-in accounts, alerts and requests to show a window, and ignores the rest.
    QWidget *hostWidget() override { return &widget; }
    void accountsDidChange() override {}
    void accountDidChangeRestartingStream(const std::shared_ptr<Account> &) override {}
    void accountDidChangeStartingStream(const std::shared_ptr<Account> &) override {}
    void accountDidSignIn(const std::shared_ptr<Account> &account) override { signedIn.append(account); }
    void showSignInWindow(QWidget *) override { ++signInWindows; }
    void presentAlert(const QString &headline, const QString &) override { alerts.append(headline); }
    void accountStateDidChange() override {}
    QWidget *showAccountDetails(const std::shared_ptr<Account> &) override { return nullptr; }

    QWidget widget;
    QList<std::shared_ptr<Account>> signedIn;
    QStringList alerts;
    int signInWindows = 0;
};

// The sign-in window that shows, if any.
SignInWebWindow *shownSignInWindow()
{
    for (QWidget *candidate : QApplication::topLevelWidgets()) {
        if (auto *signIn = qobject_cast<SignInWebWindow *>(candidate); signIn && signIn->isVisible()) {
            return signIn;
        }
    }
    return nullptr;
}

TEST_F(SlackSignInTest, TheAddMenusSlackItemSignsInAndHandsTheAccountToThePreferences)
{
    // The menu item first asks the relay whether it answers, by a name the system resolves.
    defaults.setValue(QString::fromLatin1(QuillfenServerEnvironment::serverURLKey),
                      QStringLiteral("http://127.0.0.1:%1").arg(relay.httpPort()));
    const auto kindServices = [this] {
        SlackAccountKindUi::Services services;
        services.stores = stores();
        return services;
    };
    AccountKindUiRegistry registry;
    SlackAccountKindUi::registerKindUi(registry, 3, kindServices());
    const AccountKindUi *ui = registry.kindUi(QString::fromLatin1(QuillfenSlackAccount::kindName));
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(ui->order, 3);
    EXPECT_EQ(ui->addMenuTitle, QStringLiteral("Slack…"));
    EXPECT_EQ(ui->addMenuObjectName, QStringLiteral("addSlackAccount"));
    ASSERT_TRUE(ui->addAccount);

    // The menu item opens the sign-in window once the relay answers; closing it tells the
    // preferences nothing.
    RecordingHost host;
    ui->addAccount(host);
    SignInWebWindow *window = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (window = shownSignInWindow()) != nullptr; }, TaskTimeoutMs));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Log in with Slack"));
    // Asked again while it is open, the menu item brings the same window forward.
    SlackAccountKindUi::signIn(host, kindServices());
    int visibleSignIns = 0;
    for (QWidget *candidate : QApplication::topLevelWidgets()) {
        visibleSignIns += qobject_cast<SignInWebWindow *>(candidate) != nullptr && candidate->isVisible() ? 1 : 0;
    }
    EXPECT_EQ(visibleSignIns, 1);
    QPointer<SignInWebWindow> closed(window);
    window->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed.isNull(); }, TaskTimeoutMs));
    EXPECT_TRUE(host.signedIn.isEmpty());

    // A signed-in workspace is handed over.
    QPointer<Controller> auth = SlackAccountKindUi::signIn(host, kindServices());
    auth->handleCallbackURL(QUrl(QStringLiteral("quillfen://auth?slack_access_token=xoxp-trial&token=app-3&id=4")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host.signedIn.isEmpty(); }, TaskTimeoutMs));
    ASSERT_EQ(host.signedIn.size(), 1);
    EXPECT_EQ(host.signedIn.first()->identifier(), QStringLiteral("quillfen-slack:T0QUILL"));

    // A refusal is shown in an alert of its own, with the relay's words.
    QString alertText;
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        if (auto *alert = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            alertText = alert->text();
            alert->accept();
        }
    });
    answerer.start(50);
    auth = SlackAccountKindUi::signIn(host, kindServices());
    auth->handleCallbackURL(QUrl(QStringLiteral("quillfen://auth?error=denied&message=Not%20this%20time.")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alertText.isEmpty(); }, TaskTimeoutMs));
    EXPECT_EQ(alertText, QStringLiteral("Not this time."));
    EXPECT_EQ(host.signedIn.size(), 1);
    EXPECT_EQ(host.signInWindows, 0) << "the sign-in keeps its own window";
}

// A user whose relay cannot be reached, or who has none yet, is asked for its address; only an
// address where a relay answers is kept, and the sign-in then starts there.
TEST_F(SlackSignInTest, WithoutAReachableRelayTheSlackItemAsksForTheRelaysAddress)
{
    const auto closedPort = [] {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        return probe.serverPort();
    };
    const QString unreachable = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
    const QString serverKey = QString::fromLatin1(QuillfenServerEnvironment::serverURLKey);
    const QString streamKey = QString::fromLatin1(QuillfenServerEnvironment::streamURLKey);
    defaults.setValue(serverKey, unreachable);
    QJsonObject constants = relay.systemConstants();
    constants.insert(QStringLiteral("stream-url"), relay.streamBaseUrl());
    relay.setSystemConstants(constants);

    SlackAccountKindUi::Services services;
    services.stores = stores();
    AccountKindUiRegistry registry;
    SlackAccountKindUi::registerKindUi(registry, 3, services);
    const AccountKindUi *ui = registry.kindUi(QString::fromLatin1(QuillfenSlackAccount::kindName));
    ASSERT_NE(ui, nullptr);
    // Nothing known of the relay is no refusal: the item stays so the user can reach the sheet.
    EXPECT_TRUE(ui->showsAddMenuItem());

    RecordingHost host;
    ui->addAccount(host);
    QPointer<RelayAddressDialog> dialog;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (QWidget *candidate : QApplication::topLevelWidgets()) {
                if (auto *sheet = qobject_cast<RelayAddressDialog *>(candidate); sheet && sheet->isVisible()) {
                    dialog = sheet;
                }
            }
            return !dialog.isNull();
        },
        TaskTimeoutMs));
    EXPECT_TRUE(dialog->messageLabel()->text().contains(QStringLiteral("cannot reach its relay server")));
    EXPECT_EQ(dialog->relayField()->text(), unreachable);
    auto *connectButton = dialog->findChild<QPushButton *>(QStringLiteral("connectRelay"));
    ASSERT_NE(connectButton, nullptr);

    const struct
    {
        QString typed;
        const char *message;
    } refusals[] = {
        {QStringLiteral("not a web address"), "Enter the relay's web address"},
        {QStringLiteral("ftp://127.0.0.1/"), "Enter the relay's web address"},
        {QStringLiteral("http://127.0.0.1:%1").arg(closedPort()), "could not reach a relay at"},
        {api.baseURL().toString(), "could not reach a relay at"}, // a web server, but no relay
    };
    for (const auto &refusal : refusals) {
        SCOPED_TRACE(refusal.typed.toStdString());
        dialog->relayField()->setText(refusal.typed);
        dialog->messageLabel()->clear();
        connectButton->click();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return dialog->messageLabel()->text().contains(QString::fromLatin1(refusal.message)); },
            TaskTimeoutMs))
            << dialog->messageLabel()->text().toStdString();
        EXPECT_EQ(defaults.value(serverKey).toString(), unreachable) << "nothing kept";
        EXPECT_FALSE(defaults.value(streamKey).isValid());
    }

    // The relay's address alone: the real-time address comes from what the relay says.
    const QString relayAddress = QStringLiteral("http://127.0.0.1:%1").arg(relay.httpPort());
    dialog->relayField()->setText(relayAddress);
    connectButton->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isNull() || !dialog->isVisible(); }, TaskTimeoutMs));
    EXPECT_EQ(defaults.value(serverKey).toString(), relayAddress);
    EXPECT_EQ(defaults.value(streamKey).toString(), relay.streamBaseUrl());
    EXPECT_TRUE(QuillfenSystemConstants::slackEnabled(defaults));
    SignInWebWindow *window = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (window = shownSignInWindow()) != nullptr; }, TaskTimeoutMs));
    QPointer<SignInWebWindow> closed(window);
    window->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed.isNull(); }, TaskTimeoutMs));

    // A relay that says Slack is off takes the item away.
    defaults.setValue(QString::fromLatin1(QuillfenSystemConstants::defaultsKey),
                      QByteArray(R"({"slack":{"enabled":false}})"));
    EXPECT_FALSE(ui->showsAddMenuItem());
}

} // namespace

#include "SlackSignInTest.moc"
