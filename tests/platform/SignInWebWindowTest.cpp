#include "SignInWebWindow.h"

#include <QHttpServer>
#include <QHttpServerResponse>
#include <QProgressBar>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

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

} // namespace
