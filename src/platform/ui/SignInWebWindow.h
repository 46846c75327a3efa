#pragma once

#include <QUrl>
#include <QWidget>

#include <functional>

class QProgressBar;
class QWebEngineProfile;
class QWebEngineView;

// The sign-in window of every service that signs in through the server's own web pages: an
// embedded browser with a small spinner while a page loads. It knows no service. It loads
// `startUrl` when first shown and follows every navigation, except those to the scheme of
// `redirect` ("quillfen"): these are never loaded. One of the page's main frame whose host (and
// path, if `redirect` has one) matches `redirect` goes to the redirect handler, on the main thread;
// any other is dropped, and so is every one from a frame inside the page (an embedded page of
// someone else's must not hand over a callback). A redirect without a host ("quillfen:") takes every
// URL of its scheme, whatever its host or path.
//
// Each account kind that signs in this way has its own redirect host and turns the redirect into
// its account, in its own ui library:
// - OAuth servers: redirect "quillfen://oauth"; the server comes back with "quillfen://oauth?code=…",
//   which the kind exchanges for tokens.
// - MiAuth servers: the kind's own redirect (its host names the kind, "quillfen://<kind>oauth"),
//   given as the MiAuth callback; the server comes back with "…?session=…", and the kind checks
//   that session for its token:
//       auto *window = new SignInWebWindow(miAuthUrl, redirect, host.hostWidget());
//       window->setRedirectHandler([…](const QUrl &url) { /* read "session", fetch the token */ });
//       host.showSignInWindow(window); // AccountKindUiHost: one sign-in window at a time
//   The handler runs on the main thread; work on a client's queue reports back with
//   MainThread::postTo(window, …) so a result arriving after the window closed goes nowhere.
//
// The "quillfen" scheme must be registered (registerSignInUrlScheme) before the QApplication
// exists, or the server's redirect never gets this far.
class SignInWebWindow : public QWidget
{
    Q_OBJECT
public:
    using RedirectHandler = std::function<void(const QUrl &redirect)>;

    SignInWebWindow(const QUrl &startUrl, const QUrl &redirect, QWidget *parent = nullptr);
    ~SignInWebWindow() override;

    // Called with each navigation to the redirect, the query intact. Replaces any earlier handler.
    void setRedirectHandler(RedirectHandler handler) { m_redirectHandler = std::move(handler); }

    // The User-Agent of this window's page, in place of the web engine's own (the engine's text
    // when empty): the header of every request and what the page's scripts read. Other windows keep
    // theirs. Set it before the window is first shown: the page is made anew on a profile of the
    // window's own.
    void setUserAgent(const QString &userAgent);
    QString userAgent() const;

    // While busy the spinner turns whether or not a page is loading (work that follows the page).
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

    QUrl startUrl() const { return m_startUrl; }
    QUrl redirect() const { return m_redirect; }
    QWebEngineView *webView() const { return m_webView; }
    QProgressBar *loadingIndicator() const { return m_loadingIndicator; }

    // Decides one navigation: true to follow it. A URL of the redirect's scheme is never followed;
    // it goes to the redirect handler when it matches the redirect and is the main frame's.
    bool decidePolicyForNavigation(const QUrl &url, bool isMainFrame = true);
    // Whether `url` is this window's redirect.
    bool isRedirect(const QUrl &url) const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void updateLoadingIndicator();

    QUrl m_startUrl;
    QUrl m_redirect;
    RedirectHandler m_redirectHandler;
    QWebEngineView *m_webView = nullptr;
    QProgressBar *m_loadingIndicator = nullptr;
    QWebEngineProfile *m_ownProfile = nullptr; // with its own User-Agent; null: the shared one
    bool m_loaded = false;
    bool m_pageLoading = false;
    bool m_busy = false;
};
