/*
 * Runs the sign-in window against the fake server and checks which navigations it lets through and
 * what then reaches the delegate, the account store and the server. One test submits a real page
 * in Qt WebEngine; the other two pass URLs straight to decidePolicyForNavigation. Results arrive
 * on the client's queue, so a test first waits for the delegate's atomic flag and reads the
 * recorded account or error after that.
 */
#include "SettingOAuthWindowController.h"
#include "LXMastodonAccount.h"
#include "LXMastodonApp.h"
#include "MastodonTestSupport.h"
#include "SettingOAuthWindowControllerDelegate.h"

#include <QProgressBar>
#include <QUrlQuery>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace {

// Records what the window reports, from the client's queue.
class RecordingDelegate : public SettingOAuthWindowControllerDelegate
{
public:
    void settingOAuthWindowControllerDidLoggedInAccount(SettingOAuthWindowController *,
                                                        const std::shared_ptr<LXMastodonAccount> &account) override
    {
        const QMutexLocker locker(&mutex);
        this->account = account;
        // Set last, after the account is stored, so a test that sees the flag also finds the
        // result.
        done = true;
    }
    void settingOAuthWindowControllerReceivedError(SettingOAuthWindowController *, const Error &error) override
    {
        const QMutexLocker locker(&mutex);
        this->error = error;
        done = true;
    }

    // Guards account and error; the flag is atomic so that a wait loop can poll it without taking
    // the lock.
    QMutex mutex;
    std::atomic<bool> done = false;
    std::shared_ptr<LXMastodonAccount> account;
    std::optional<Error> error;
};

class SettingOAuthWindowControllerTest : public MastodonFixture
{};

// The real sign-in: Qt WebEngine loads the fake's authorize page, the form is submitted, the
// server's 302 to quillfen://oauth is caught, and the account is saved with its tokens.
TEST_F(SettingOAuthWindowControllerTest, SignInThroughTheServersPageSavesTheAccount)
{
    auto [app, appError] = awaitCompletion<std::shared_ptr<LXMastodonApp>, std::optional<Error>>(
        [&](auto done) { client.registerAppFor(host(), done); });
    ASSERT_TRUE(app);

    // Declared before the window, so it is destroyed after it and the window's delegate pointer
    // stays valid.
    RecordingDelegate delegate;
    SettingOAuthWindowController window(app, client);
    window.setDelegate(&delegate);
    bool loaded = false;
    // A failed load stores false, so the wait below ends with a page that loaded or with the
    // timeout.
    QObject::connect(window.webView(), &QWebEngineView::loadFinished, &window, [&](bool ok) { loaded = ok; });
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded; }, 60000)) << "the sign-in page never loaded";
    EXPECT_EQ(window.webView()->url().path(), QStringLiteral("/oauth/authorize"));
    EXPECT_EQ(window.loadingIndicator()->accessibleName(), QStringLiteral("Loading"));
    EXPECT_FALSE(window.loadingIndicator()->isVisible());

    // The call returns at once and the page submits later; the outcome shows up through the
    // delegate.
    window.webView()->page()->runJavaScript(QStringLiteral("document.getElementById('approve').submit();"));
    // Evaluated only when the assertion below fails, to list the requests as method and path.
    const auto seen = [&] {
        QStringList paths;
        for (const auto &request : server.requests()) {
            paths.append(QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path);
        }
        return paths.join(QStringLiteral(", ")).toStdString();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.done.load(); }, 60000))
        << "no result reached the delegate; the server saw: " << seen();

    // The callback sets the flag while it holds this lock, so getting the lock means that the
    // callback has finished writing.
    const QMutexLocker locker(&delegate.mutex);
    ASSERT_FALSE(delegate.error) << delegate.error->localizedDescription().toStdString();
    ASSERT_TRUE(delegate.account);
    EXPECT_EQ(server.requestsTo(QStringLiteral("/oauth/authorize")).size(), 2); // the page, then the approval
    // Looks the account up again by its id through the client's stores, so the tokens compared are
    // not taken from the delegate's object.
    const auto saved = LXMastodonAccount::accountWithApp(app, delegate.account->accountId(), client.stores());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->accessToken(), server.lastAccessToken());
    EXPECT_EQ(saved->refreshToken(), server.lastRefreshToken());
    // The redirect itself was not loaded: the page still shows the server.
    EXPECT_EQ(window.webView()->url().scheme(), QStringLiteral("http"));
}

TEST_F(SettingOAuthWindowControllerTest, RedirectsAreDecidedByScheme)
{
    const auto app = std::make_shared<LXMastodonApp>(host(), QStringLiteral("c"), QStringLiteral("s"));
    RecordingDelegate delegate;
    SettingOAuthWindowController window(app, client);
    window.setDelegate(&delegate);
    // True lets the page load: sign-in may lead through ordinary web pages on another host.
    EXPECT_TRUE(window.decidePolicyForNavigation(QUrl(QStringLiteral("https://elsewhere.example/login"))));
    // The app's own scheme with a host other than oauth is blocked, but it does not count as an
    // answer, so the delegate hears nothing.
    EXPECT_FALSE(window.decidePolicyForNavigation(QUrl(QStringLiteral("quillfen://other?code=1"))));
    EXPECT_EQ(window.redirect(), QUrl(QStringLiteral("quillfen://oauth")));
    EXPECT_FALSE(delegate.done);
    // A refusal on the server's page comes back without a code: an error, and nothing exchanged.
    EXPECT_FALSE(window.decidePolicyForNavigation(
        QUrl(QStringLiteral("quillfen://oauth?error=access_denied&state=") + window.state())));
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.done.load(); }, 10000));
    EXPECT_TRUE(delegate.error);
    EXPECT_TRUE(server.requestsTo(QStringLiteral("/oauth/token")).isEmpty());
}

// The answer carries the random state the window sent; a page that hands over an answer of its
// own (a code it got elsewhere, without the state or with another) changes nothing.
TEST_F(SettingOAuthWindowControllerTest, AnAnswerWithoutThisSignInsStateChangesNothing)
{
    auto [app, appError] = awaitCompletion<std::shared_ptr<LXMastodonApp>, std::optional<Error>>(
        [&](auto done) { client.registerAppFor(host(), done); });
    ASSERT_TRUE(app);
    RecordingDelegate delegate;
    SettingOAuthWindowController window(app, client);
    window.setDelegate(&delegate);
    ASSERT_GE(window.state().size(), 22);
    EXPECT_EQ(QUrlQuery(window.startUrl()).queryItemValue(QStringLiteral("state")), window.state());
    // A second window for the same app has another state: the value belongs to one sign-in, not to
    // the app.
    EXPECT_NE(SettingOAuthWindowController(app, client).state(), window.state());

    // The server really issued this code for this client, so the state is the one thing wrong with
    // the answers below.
    const QString foreignCode = server.issueCode(app->clientId());
    // No state, a wrong one, and the right one with a character added, which a prefix comparison
    // would accept.
    const QStringList suffixes{QString(), QStringLiteral("&state=guess"),
                               QStringLiteral("&state=") + window.state() + QLatin1Char('x')};
    for (const QString &suffix : suffixes) {
        SCOPED_TRACE(suffix.toStdString());
        EXPECT_FALSE(
            window.decidePolicyForNavigation(QUrl(QStringLiteral("quillfen://oauth?code=") + foreignCode + suffix)));
    }
    // A foreign refusal is ignored as well; otherwise it would end the sign-in with an error.
    EXPECT_FALSE(
        window.decidePolicyForNavigation(QUrl(QStringLiteral("quillfen://oauth?error=access_denied&state=elsewhere"))));

    // This sign-in's own answer, after them: the only exchange the server sees.
    const QString code = server.issueCode(app->clientId());
    EXPECT_FALSE(window.decidePolicyForNavigation(
        QUrl(QStringLiteral("quillfen://oauth?code=%1&state=%2").arg(code, window.state()))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.done.load(); }, 20000));
    const QMutexLocker locker(&delegate.mutex);
    ASSERT_TRUE(delegate.account);
    const QList<FakeMastodonServer::Request> exchanges = server.requestsTo(QStringLiteral("/oauth/token"));
    ASSERT_EQ(exchanges.size(), 1);
    // The one code exchanged is this sign-in's own, so foreignCode was not sent.
    EXPECT_EQ(exchanges[0].form.value(QStringLiteral("code")), code);
}

} // namespace
