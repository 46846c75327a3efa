#include "SignInWebWindow.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

namespace {

// A page that asks its window before following any navigation.
class SignInPage : public QWebEnginePage
{
public:
    explicit SignInPage(SignInWebWindow *window) : QWebEnginePage(static_cast<QObject *>(window)), m_window(window) {}
    SignInPage(QWebEngineProfile *profile, SignInWebWindow *window)
        : QWebEnginePage(profile, static_cast<QObject *>(window)), m_window(window)
    {}

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override
    {
        return m_window->decidePolicyForNavigation(url, isMainFrame);
    }

private:
    SignInWebWindow *m_window;
};

// Refuses every request of the redirect scheme that gets this far. Its presence is what matters:
// Chromium follows a server redirect only to a scheme that has a handler, so without it the
// sign-in redirect would be dropped before the page is asked about it.
class RefusingSchemeHandler : public QWebEngineUrlSchemeHandler
{
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob *job) override { job->fail(QWebEngineUrlRequestJob::RequestDenied); }
};

// Installed on every profile a sign-in page uses.
void refuseScheme(QWebEngineProfile *profile, const QByteArray &scheme)
{
    if (!scheme.isEmpty() && !profile->urlSchemeHandler(scheme)) {
        profile->installUrlSchemeHandler(scheme, new RefusingSchemeHandler(profile));
    }
}

} // namespace

SignInWebWindow::SignInWebWindow(const QUrl &startUrl, const QUrl &redirect, QWidget *parent)
    : QWidget(parent, Qt::Window), m_startUrl(startUrl), m_redirect(redirect)
{
    setWindowTitle(tr("Sign In"));
    resize(800, 640);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(8); // the web view ends 8 points above the spinner
    m_webView = new QWebEngineView(this);
    auto *page = new SignInPage(this);
    refuseScheme(page->profile(), m_redirect.scheme().toLatin1());
    m_webView->setPage(page);
    layout->addWidget(m_webView, 1);

    m_loadingIndicator = new QProgressBar(this);
    m_loadingIndicator->setRange(0, 0); // busy: a spinner without progress
    m_loadingIndicator->setTextVisible(false);
    m_loadingIndicator->setFixedSize(48, 12);
    m_loadingIndicator->setAccessibleName(tr("Loading"));
    m_loadingIndicator->setVisible(false);
    auto *spinnerRow = new QHBoxLayout;
    spinnerRow->setContentsMargins(8, 0, 8, 0);
    spinnerRow->addWidget(m_loadingIndicator);
    spinnerRow->addStretch(1);
    layout->addLayout(spinnerRow);

    connect(m_webView, &QWebEngineView::loadStarted, this, [this] {
        m_pageLoading = true;
        updateLoadingIndicator();
    });
    connect(m_webView, &QWebEngineView::loadFinished, this, [this] {
        m_pageLoading = false;
        updateLoadingIndicator();
    });
}

SignInWebWindow::~SignInWebWindow()
{
    if (m_ownProfile != nullptr) {
        // A profile goes after its pages.
        QWebEnginePage *page = m_webView->page();
        delete m_webView;
        delete page;
        delete m_ownProfile;
    }
}

void SignInWebWindow::setUserAgent(const QString &userAgent)
{
    if (m_ownProfile == nullptr) {
        if (userAgent.isEmpty()) {
            return;
        }
        // A profile of this window's own, off the record like the shared one: the page's scripts
        // read the same User-Agent as the server (navigator.userAgent), and other windows keep the
        // engine's. Its page replaces the first one, which has loaded nothing yet.
        m_ownProfile = new QWebEngineProfile(this);
        refuseScheme(m_ownProfile, m_redirect.scheme().toLatin1());
        QWebEnginePage *first = m_webView->page();
        m_webView->setPage(new SignInPage(m_ownProfile, this));
        delete first;
    }
    m_ownProfile->setHttpUserAgent(userAgent.isEmpty() ? QWebEngineProfile::defaultProfile()->httpUserAgent()
                                                       : userAgent);
}

QString SignInWebWindow::userAgent() const
{
    return m_webView->page()->profile()->httpUserAgent();
}

void SignInWebWindow::setBusy(bool busy)
{
    m_busy = busy;
    updateLoadingIndicator();
}

void SignInWebWindow::updateLoadingIndicator()
{
    m_loadingIndicator->setVisible(m_pageLoading || m_busy);
}

void SignInWebWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_loaded) {
        return;
    }
    m_loaded = true;
    if (m_startUrl.isValid()) {
        m_webView->load(m_startUrl);
    }
}

bool SignInWebWindow::isRedirect(const QUrl &url) const
{
    if (url.scheme() != m_redirect.scheme()) {
        return false;
    }
    if (m_redirect.host().isEmpty()) {
        return true;
    }
    if (url.host() != m_redirect.host()) {
        return false;
    }
    const QString path = m_redirect.path();
    return path.isEmpty() || path == QLatin1String("/") || url.path() == path ||
           url.path().startsWith(path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/'));
}

bool SignInWebWindow::decidePolicyForNavigation(const QUrl &url, bool isMainFrame)
{
    if (url.scheme() != m_redirect.scheme()) {
        return true;
    }
    if (isMainFrame && isRedirect(url) && m_redirectHandler) {
        // A copy: the handler may replace itself or close the window.
        const RedirectHandler handler = m_redirectHandler;
        handler(url);
    }
    return false;
}
