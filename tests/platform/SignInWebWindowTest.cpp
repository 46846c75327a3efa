#include "SignInWebWindow.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QProgressBar>
#include <QTest>
#include <QUrlQuery>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <optional>

// The shared sign-in window knows no service: it follows the server's pages and hands its own
// redirect, and only that, to its handler.
namespace {

const QUrl kRedirect(QStringLiteral("quillfen://misskeyoauth"));

TEST(SignInWebWindowTest, NavigationsAreFollowedRefusedOrHandedOver)
{
    const struct
    {
        const char *url;
        bool followed;
        bool handed;
    } cases[] = {
        {"https://server.example/miauth/abc", true, false},
        {"http://127.0.0.1:3000/login?next=quillfen://misskeyoauth", true, false},
        {"quillfen://misskeyoauth?session=s-1", false, true},
        {"quillfen://MisskeyOAuth?session=s-1", false, true}, // host names have no case
        {"quillfen://misskeyoauth/?session=s-1", false, true},
        {"quillfen://oauth?code=c", false, false}, // another kind's redirect: never loaded, not ours
        {"quillfen://misskeyoauthx?session=s-1", false, false},
        {"quillfen:", false, false},
    };
    SignInWebWindow window(QUrl(QStringLiteral("https://server.example/")), kRedirect);
    QList<QUrl> handed;
    window.setRedirectHandler([&](const QUrl &url) { handed.append(url); });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        handed.clear();
        const QUrl url(QString::fromLatin1(c.url));
        EXPECT_EQ(window.decidePolicyForNavigation(url), c.followed);
        ASSERT_EQ(handed.size(), c.handed ? 1 : 0);
        if (c.handed) {
            EXPECT_EQ(handed.first(), url) << "the query must reach the handler intact";
        }
    }
}

// A redirect without a host takes every address of its scheme; other schemes are followed.
TEST(SignInWebWindowTest, AHostlessRedirectTakesTheWholeScheme)
{
    SignInWebWindow window(QUrl(QStringLiteral("https://server.example/")), QUrl(QStringLiteral("quillfen:")));
    QList<QUrl> handed;
    window.setRedirectHandler([&](const QUrl &url) { handed.append(url); });
    for (const char *url : {"quillfen://auth?token=t", "quillfen://other/deep/path?x=1", "quillfen:?error=e"}) {
        SCOPED_TRACE(url);
        handed.clear();
        EXPECT_FALSE(window.decidePolicyForNavigation(QUrl(QString::fromLatin1(url))));
        ASSERT_EQ(handed.size(), 1);
        EXPECT_EQ(handed.first(), QUrl(QString::fromLatin1(url)));
    }
    handed.clear();
    EXPECT_TRUE(window.decidePolicyForNavigation(QUrl(QStringLiteral("https://server.example/next"))));
    EXPECT_TRUE(handed.isEmpty());
}

// A server's 302 to the redirect, through Qt WebEngine: the handler gets it, the page stays.
TEST(SignInWebWindowTest, AServersRedirectReachesTheHandler)
{
    QHttpServer server;
    server.route(QStringLiteral("/approve"), [] {
        QHttpServerResponse response(QHttpServerResponse::StatusCode::Found);
        response.setHeader("Location", "quillfen://misskeyoauth?session=7f3c-%C3%A9");
        return response;
    });
    server.route(QStringLiteral("/start"), [] {
        return QHttpServerResponse(QByteArrayLiteral("text/html"),
                                   QByteArrayLiteral("<form id='approve' action='/approve'></form>"));
    });
    const quint16 port = server.listen(QHostAddress::LocalHost, 0);
    ASSERT_NE(port, 0);
    const QUrl start(QStringLiteral("http://127.0.0.1:%1/start").arg(port));

    SignInWebWindow window(start, kRedirect);
    QList<QUrl> handed;
    window.setRedirectHandler([&](const QUrl &url) { handed.append(url); });
    EXPECT_EQ(window.loadingIndicator()->accessibleName(), QStringLiteral("Loading"));
    bool loaded = false;
    QObject::connect(window.webView(), &QWebEngineView::loadFinished, &window, [&](bool ok) { loaded = ok; });
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded; }, 60000)) << "the start page never loaded";
    EXPECT_EQ(window.webView()->url(), start);
    EXPECT_FALSE(window.loadingIndicator()->isVisible());

    window.webView()->page()->runJavaScript(QStringLiteral("document.getElementById('approve').submit();"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !handed.isEmpty(); }, 60000)) << "the redirect never arrived";
    ASSERT_EQ(handed.size(), 1);
    EXPECT_EQ(handed.first().host(), QStringLiteral("misskeyoauth"));
    EXPECT_EQ(handed.first().query(QUrl::FullyDecoded), QStringLiteral("session=7f3c-\u00E9"));
    EXPECT_EQ(window.webView()->url().scheme(), QStringLiteral("http")) << "the redirect was loaded";
}

// A frame inside the sign-in page (someone else's page, embedded) never hands over a callback, by a
// server's redirect or by its own address; the main frame's still does.
TEST(SignInWebWindowTest, AFrameInsideThePageHandsNothingOver)
{
    QHttpServer server;
    server.route(QStringLiteral("/approve"), [](const QHttpServerRequest &request) {
        QHttpServerResponse response(QHttpServerResponse::StatusCode::Found);
        response.setHeader("Location", "quillfen://misskeyoauth?session=" +
                                           QUrlQuery(request.url()).queryItemValue(QStringLiteral("s")).toUtf8());
        return response;
    });
    server.route(QStringLiteral("/start"), [] {
        return QHttpServerResponse(QByteArrayLiteral("text/html"),
                                   QByteArrayLiteral("<iframe src='/approve?s=redirected'></iframe>"
                                                     "<iframe src='quillfen://misskeyoauth?session=direct'></iframe>"));
    });
    const quint16 port = server.listen(QHostAddress::LocalHost, 0);
    ASSERT_NE(port, 0);

    SignInWebWindow window(QUrl(QStringLiteral("http://127.0.0.1:%1/start").arg(port)), kRedirect);
    QList<QUrl> handed;
    window.setRedirectHandler([&](const QUrl &url) { handed.append(url); });
    bool loaded = false;
    QObject::connect(window.webView(), &QWebEngineView::loadFinished, &window, [&](bool) { loaded = true; });
    window.show();
    // The page's load ends after its frames have ended theirs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded; }, 60000)) << "the start page never loaded";
    window.webView()->page()->runJavaScript(QStringLiteral("location.href = '/approve?s=main';"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !handed.isEmpty(); }, 60000)) << "the main frame's redirect never arrived";
    ASSERT_EQ(handed.size(), 1);
    EXPECT_EQ(handed.first().host(), QStringLiteral("misskeyoauth"));
    EXPECT_EQ(handed.first().query(), QStringLiteral("session=main")) << handed.first().toString().toStdString();

    EXPECT_FALSE(window.decidePolicyForNavigation(QUrl(QStringLiteral("quillfen://misskeyoauth?session=s")), false));
    EXPECT_TRUE(window.decidePolicyForNavigation(QUrl(QStringLiteral("https://captcha.example/")), false));
    EXPECT_EQ(handed.size(), 1);
}

// A window's own User-Agent goes with its page's requests, is what the page's scripts read, and
// leaves the shared profile alone; the spinner also turns while the window's owner is busy after
// the page.
TEST(SignInWebWindowTest, OwnUserAgentAndBusySpinner)
{
    QHttpServer server;
    QByteArray seenUserAgent;
    server.route(QStringLiteral("/start"), [&](const QHttpServerRequest &request) {
        seenUserAgent = request.value("User-Agent");
        return QHttpServerResponse(QByteArrayLiteral("text/html"), QByteArrayLiteral("<p>sign in</p>"));
    });
    const quint16 port = server.listen(QHostAddress::LocalHost, 0);
    ASSERT_NE(port, 0);

    SignInWebWindow window(QUrl(QStringLiteral("http://127.0.0.1:%1/start").arg(port)), kRedirect);
    const QString sharedUserAgent = QWebEngineProfile::defaultProfile()->httpUserAgent();
    window.setUserAgent(QStringLiteral("SignInTest/1.0 (trial)"));
    EXPECT_EQ(window.userAgent(), QStringLiteral("SignInTest/1.0 (trial)"));
    bool loaded = false;
    QObject::connect(window.webView(), &QWebEngineView::loadFinished, &window, [&](bool ok) { loaded = ok; });
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded; }, 60000)) << "the start page never loaded";
    EXPECT_EQ(seenUserAgent, QByteArrayLiteral("SignInTest/1.0 (trial)"));
    std::optional<QString> scriptsSee;
    window.webView()->page()->runJavaScript(QStringLiteral("navigator.userAgent"),
                                            [&](const QVariant &value) { scriptsSee = value.toString(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return scriptsSee.has_value(); }, 60000));
    EXPECT_EQ(*scriptsSee, QStringLiteral("SignInTest/1.0 (trial)"));
    EXPECT_EQ(QWebEngineProfile::defaultProfile()->httpUserAgent(), sharedUserAgent);
    EXPECT_NE(sharedUserAgent, QStringLiteral("SignInTest/1.0 (trial)"));

    EXPECT_FALSE(window.loadingIndicator()->isVisible());
    window.setBusy(true);
    EXPECT_TRUE(window.loadingIndicator()->isVisible());
    window.setBusy(false);
    EXPECT_FALSE(window.loadingIndicator()->isVisible());
}

} // namespace
