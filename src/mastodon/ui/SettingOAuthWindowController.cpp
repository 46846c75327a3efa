#include "SettingOAuthWindowController.h"

#include "Dispatch.h"
#include "LXMastodonAccount.h"
#include "LXMastodonApp.h"
#include "LXMastodonClient.h"
#include "MastodonLogging.h"
#include "SettingOAuthWindowControllerDelegate.h"

#include <QMutex>
#include <QMutexLocker>
#include <QProgressBar>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

struct SettingOAuthWindowController::DelegateLink
{
    QMutex mutex;
    SettingOAuthWindowController *controller = nullptr;
    SettingOAuthWindowControllerDelegate *delegate = nullptr;

    // Calls `call` with the delegate while the window is alive.
    void notify(const std::function<void(SettingOAuthWindowControllerDelegate &, SettingOAuthWindowController *)> &call)
    {
        const QMutexLocker locker(&mutex);
        if (controller && delegate) {
            call(*delegate, controller);
        }
    }
};

namespace {

// A page that asks its window before following any navigation.
class SignInPage : public QWebEnginePage
{
public:
    SignInPage(SettingOAuthWindowController *controller)
        : QWebEnginePage(static_cast<QObject *>(controller)), m_controller(controller)
    {}

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool) override
    {
        return m_controller->decidePolicyForNavigation(url);
    }

private:
    SettingOAuthWindowController *m_controller;
};

// Refuses every "quillfen" request that gets this far. Its presence is what matters: Chromium
// follows a server redirect only to a scheme that has a handler, so without it the sign-in
// redirect would be dropped before the page is asked about it.
class RefusingSchemeHandler : public QWebEngineUrlSchemeHandler
{
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob *job) override { job->fail(QWebEngineUrlRequestJob::RequestDenied); }
};

QString firstQueryItem(const QUrl &url, const QString &name)
{
    const QList<QPair<QString, QString>> items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    for (const auto &item : items) {
        if (item.first == name) {
            return item.second;
        }
    }
    return {};
}

} // namespace

SettingOAuthWindowController::SettingOAuthWindowController(std::shared_ptr<LXMastodonApp> app, LXMastodonClient &client,
                                                           QWidget *parent)
    : QWidget(parent, Qt::Window), m_client(client), m_link(std::make_shared<DelegateLink>()), m_app(std::move(app))
{
    setUpViews();
}

SettingOAuthWindowController::SettingOAuthWindowController(const QUrl &misskeyHostName, MisskeySignIn misskey,
                                                           LXMastodonClient &client, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_client(client)
    , m_link(std::make_shared<DelegateLink>())
    , m_misskeyHostName(misskeyHostName)
    , m_misskey(std::move(misskey))
{
    setUpViews();
}

SettingOAuthWindowController::~SettingOAuthWindowController()
{
    const QMutexLocker locker(&m_link->mutex);
    m_link->controller = nullptr;
    m_link->delegate = nullptr;
}

void SettingOAuthWindowController::setDelegate(SettingOAuthWindowControllerDelegate *delegate)
{
    const QMutexLocker locker(&m_link->mutex);
    m_link->controller = this;
    m_link->delegate = delegate;
}

SettingOAuthWindowControllerDelegate *SettingOAuthWindowController::delegate() const
{
    const QMutexLocker locker(&m_link->mutex);
    return m_link->delegate;
}

void SettingOAuthWindowController::setUpViews()
{
    setWindowTitle(tr("Sign In"));
    resize(800, 640);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(8); // the web view ends 8 points above the spinner
    m_webView = new QWebEngineView(this);
    auto *page = new SignInPage(this);
    QWebEngineProfile *profile = page->profile();
    if (!profile->urlSchemeHandler(QByteArrayLiteral("quillfen"))) {
        profile->installUrlSchemeHandler(QByteArrayLiteral("quillfen"), new RefusingSchemeHandler(profile));
    }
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

    connect(m_webView, &QWebEngineView::loadStarted, m_loadingIndicator, &QWidget::show);
    connect(m_webView, &QWebEngineView::loadFinished, m_loadingIndicator, &QWidget::hide);
}

void SettingOAuthWindowController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_loaded) {
        return;
    }
    m_loaded = true;
    if (m_app) {
        m_webView->load(m_app->authorisationURL());
    } else if (m_misskeyHostName && m_misskey.authURLWithHost) {
        m_webView->load(m_misskey.authURLWithHost(*m_misskeyHostName));
    }
}

bool SettingOAuthWindowController::decidePolicyForNavigation(const QUrl &url)
{
    if (url.scheme() != QLatin1String("quillfen")) {
        return true;
    }
    if (url.host() == QLatin1String("oauth")) {
        handleOAuthRedirect(url);
    } else if (url.host() == QLatin1String("misskeyoauth")) {
        handleMisskeyRedirect(url);
    }
    return false;
}

void SettingOAuthWindowController::handleOAuthRedirect(const QUrl &url)
{
    const std::shared_ptr<DelegateLink> link = m_link;
    const QString code = firstQueryItem(url, QStringLiteral("code"));
    if (!m_app || code.isEmpty()) {
        // A refusal on the server's page comes back without a code; nothing can be exchanged.
        const Error error(
            QString::fromLatin1(LXMastodonClient::errorDomain), 0,
            {{QStringLiteral("description"), tr("The server's answer carried no authorization code.")},
             {QStringLiteral("error"), firstQueryItem(url, QStringLiteral("error"))},
             {QStringLiteral("error_description"), firstQueryItem(url, QStringLiteral("error_description"))}});
        m_client.callbackQueue().post([link, error] {
            link->notify([&error](auto &delegate, auto *controller) {
                delegate.settingOAuthWindowControllerReceivedError(controller, error);
            });
        });
        return;
    }
    LXMastodonClient *client = &m_client;
    const std::shared_ptr<LXMastodonApp> app = m_app;
    m_client.getAccessTokenWithApp(
        app, code,
        [link, client, app](const std::optional<LXMastodonOAuthResult> &result, const std::optional<Error> &error) {
            if (!result) {
                const Error failure = error.value_or(Error(QString::fromLatin1(LXMastodonClient::errorDomain), 0));
                link->notify([&failure](auto &delegate, auto *controller) {
                    delegate.settingOAuthWindowControllerReceivedError(controller, failure);
                });
                return;
            }
            client->verifyAccountWithApp(
                app, *result,
                [link](const std::shared_ptr<LXMastodonAccount> &account, const std::optional<Error> &error) {
                    if (!account) {
                        const Error failure =
                            error.value_or(Error(QString::fromLatin1(LXMastodonClient::errorDomain), 0));
                        link->notify([&failure](auto &delegate, auto *controller) {
                            delegate.settingOAuthWindowControllerReceivedError(controller, failure);
                        });
                        return;
                    }
                    link->notify([&account](auto &delegate, auto *controller) {
                        delegate.settingOAuthWindowControllerDidLoggedInAccount(controller, account);
                    });
                });
        });
}

void SettingOAuthWindowController::handleMisskeyRedirect(const QUrl &url)
{
    if (!m_misskeyHostName || !m_misskey.newAccountWithHost) {
        return;
    }
    const std::shared_ptr<DelegateLink> link = m_link;
    m_misskey.newAccountWithHost(
        *m_misskeyHostName, firstQueryItem(url, QStringLiteral("session")),
        [link](const std::shared_ptr<Account> &account, const std::optional<Error> &error) {
            if (!account) {
                const Error failure = error.value_or(Error(QString::fromLatin1(LXMastodonClient::errorDomain), 0));
                link->notify([&failure](auto &delegate, auto *controller) {
                    delegate.settingOAuthWindowControllerReceivedError(controller, failure);
                });
                return;
            }
            link->notify([&account](auto &delegate, auto *controller) {
                delegate.settingOAuthWindowControllerDidLoggedInMisskeyAccount(controller, account);
            });
        });
}
