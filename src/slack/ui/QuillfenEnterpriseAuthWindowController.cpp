#include "QuillfenEnterpriseAuthWindowController.h"

#include "OutsideText.h"
#include "QuillfenAppSession.h"
#include "QuillfenSystemConstants.h"
#include "RelayLogging.h"
#include "SignInWebWindow.h"
#include "SlackAPIClient.h"
#include "SlackInfoCache.h"
#include "UserDefaults.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSysInfo>
#include <QTimer>
#include <QUrlQuery>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <utility>

namespace {

constexpr int WindowWidth = 520;
constexpr int WindowHeight = 740;
// What the web engine reports for a navigation that was cancelled (ours to the callback
// included): not a failure of the page.
constexpr int AbortedLoadCode = -3;
// The web engine's code for a request that timed out, given to a log-in page that did not answer.
constexpr int TimedOutLoadCode = -7;

// The first item of that name; an empty value counts as none.
std::optional<QString> itemValue(const QUrlQuery &query, const QString &name)
{
    const QString value = query.queryItemValue(name, QUrl::FullyDecoded);
    if (value.isEmpty()) {
        return std::nullopt;
    }
    return value;
}

QByteArray encodedItem(const char *name, const QString &value)
{
    return QByteArray(name) + '=' + QUrl::toPercentEncoding(value);
}

} // namespace

QString QuillfenEnterpriseAuthWindowController::fallbackUserAgent()
{
    // A desktop browser's form, as the relay's Slack pages expect one.
    return QStringLiteral("Mozilla/5.0 (X11; Linux %1) AppleWebKit/999.99 (KHTML, like Gecko) Chrome/999.0.0.0 "
                          "Safari/999.99")
        .arg(QSysInfo::buildCpuArchitecture());
}

QuillfenEnterpriseAuthWindowController *
QuillfenEnterpriseAuthWindowController::beginLogInWithCompletion(Completion completion, const Stores &stores)
{
    return beginLogInWithTeamIdCompletion(std::nullopt, std::move(completion), stores);
}

QuillfenEnterpriseAuthWindowController *
QuillfenEnterpriseAuthWindowController::beginLogInWithTeamIdCompletion(const std::optional<QString> &teamId,
                                                                       Completion completion, const Stores &stores)
{
    auto *controller = new QuillfenEnterpriseAuthWindowController(teamId, std::move(completion), stores);
    controller->showWindow();
    return controller;
}

QuillfenEnterpriseAuthWindowController::QuillfenEnterpriseAuthWindowController(std::optional<QString> teamId,
                                                                               Completion completion,
                                                                               const Stores &stores, QObject *parent)
    : QObject(parent)
    , m_environment(QuillfenServerEnvironment::production, stores.defaults)
    , m_teamId(std::move(teamId))
    , m_completion(std::move(completion))
    , m_stores(stores)
{
    // Only the relay's own callback: every other "quillfen:" address (another sign-in's callback,
    // one a page made up) is never loaded and changes nothing.
    m_window = new SignInWebWindow(logInRequestURL(), QUrl(QString::fromLatin1(callbackURL)));
    //: auth window title
    m_window->setWindowTitle(tr("Log in with Slack"));
    m_window->resize(WindowWidth, WindowHeight);
    //: auth window spinner
    m_window->loadingIndicator()->setAccessibleName(tr("Loading"));
    UserDefaults &defaults = m_stores.defaults != nullptr ? *m_stores.defaults : UserDefaults::standard();
    m_window->setUserAgent(QuillfenSystemConstants::oauthUserAgent(defaults).value_or(fallbackUserAgent()));
    m_window->installEventFilter(this);
    // Handled from the event loop rather than inside the engine's navigation check, which must not
    // see its page reloaded or its window closed.
    m_window->setRedirectHandler([this](const QUrl &url) {
        QMetaObject::invokeMethod(
            this, [this, url] { handleCallbackURL(url); }, Qt::QueuedConnection);
    });
    connect(m_window->webView()->page(), &QWebEnginePage::loadingChanged, this,
            &QuillfenEnterpriseAuthWindowController::pageLoadingChanged);
    // The log-in request waits at most this long for the page's next bytes, as a request with a
    // timeout does.
    m_logInTimer.setSingleShot(true);
    m_logInTimer.setInterval(logInRequestTimeout);
    connect(&m_logInTimer, &QTimer::timeout, this, &QuillfenEnterpriseAuthWindowController::logInTimedOut);
    connect(m_window->webView()->page(), &QWebEnginePage::loadProgress, this, [this] {
        if (m_logInTimer.isActive()) {
            m_logInTimer.start();
        }
    });
}

QuillfenEnterpriseAuthWindowController::~QuillfenEnterpriseAuthWindowController()
{
    if (m_window) {
        m_window->removeEventFilter(this);
        delete m_window.data();
    }
}

void QuillfenEnterpriseAuthWindowController::showWindow()
{
    if (!m_window) {
        return;
    }
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), m_window->size());
        frame.moveCenter(screen->availableGeometry().center());
        m_window->move(frame.topLeft());
    }
    // The first show loads the log-in request.
    if (!std::exchange(m_hasRequestedLogIn, true)) {
        m_logInTimer.start();
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void QuillfenEnterpriseAuthWindowController::setLogInTimeout(std::chrono::milliseconds timeout)
{
    m_logInTimer.setInterval(timeout);
}

std::chrono::milliseconds QuillfenEnterpriseAuthWindowController::logInTimeout() const
{
    return m_logInTimer.intervalAsDuration();
}

void QuillfenEnterpriseAuthWindowController::logInTimedOut()
{
    if (m_hasFinished) {
        return;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(logInTimeout()).count();
    qCWarning(lcRelay).noquote() << QStringLiteral("Quillfen: the log-in page did not answer within %1 s").arg(seconds);
    if (m_window) {
        m_window->webView()->stop();
    }
    //: Why the relay's log-in page did not load: it sent nothing for that long; %1 is a number of seconds.
    finish(nullptr,
           SlackLogInError(
               SlackLogInError::PageLoadFailure{tr("no answer within %1 seconds").arg(seconds), TimedOutLoadCode}),
           FinishSource::page);
}

QWebEngineView *QuillfenEnterpriseAuthWindowController::webView() const
{
    return m_window ? m_window->webView() : nullptr;
}

QProgressBar *QuillfenEnterpriseAuthWindowController::loadingIndicator() const
{
    return m_window ? m_window->loadingIndicator() : nullptr;
}

QuillfenAppSession &QuillfenEnterpriseAuthWindowController::appSession() const
{
    return m_stores.appSession != nullptr ? *m_stores.appSession : QuillfenAppSession::shared();
}

QUrl QuillfenEnterpriseAuthWindowController::logInURLWithQuery(const QUrl &logInURL,
                                                               const std::optional<QString> &token,
                                                               const std::optional<QString> &teamId)
{
    QByteArrayList items;
    if (token && !token->isEmpty()) {
        items << encodedItem("token", *token);
    }
    if (teamId && !teamId->isEmpty()) {
        items << encodedItem("team", *teamId);
    }
    QUrl url = logInURL;
    if (items.isEmpty()) {
        url.setQuery(QString());
    } else {
        // Already percent-encoded, so a "+" or "&" in a value stays part of it.
        url.setQuery(QString::fromLatin1(items.join('&')), QUrl::StrictMode);
    }
    return url;
}

QUrl QuillfenEnterpriseAuthWindowController::logInRequestURL() const
{
    const QuillfenAppSession &session = appSession();
    return logInURLWithQuery(m_environment.logInURL(), session.hasToken() ? session.token() : std::nullopt, m_teamId);
}

std::optional<qint64> QuillfenEnterpriseAuthWindowController::linkageIdFrom(const QString &text)
{
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    if (!decimal.match(text).hasMatch()) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok) {
        return std::nullopt; // beyond 64 bits
    }
    return value;
}

void QuillfenEnterpriseAuthWindowController::loadLogInRequest()
{
    if (!m_window) {
        return;
    }
    // The address carries the app-session token: it is not logged.
    m_window->webView()->load(logInRequestURL());
    m_logInTimer.start();
}

void QuillfenEnterpriseAuthWindowController::handleCallbackURL(const QUrl &url)
{
    if (m_hasFinished) {
        return;
    }
    m_logInTimer.stop();
    const QUrlQuery query(url);
    if (const auto code = itemValue(query, QStringLiteral("error"))) {
        const auto message = itemValue(query, QStringLiteral("message"));
        std::optional<QUrl> helpURL;
        if (const auto help = itemValue(query, QStringLiteral("help_url"))) {
            const QUrl candidate(*help, QUrl::StrictMode);
            if (SlackLogInError::isHelpURL(candidate)) {
                helpURL = candidate;
            }
        }
        QuillfenAppSession &session = appSession();
        if (*code == QLatin1String("invalid_app_session") && !m_hasStartedOver && session.hasToken()) {
            m_hasStartedOver = true;
            qCInfo(lcRelay) << "Quillfen: the server does not know our app session, starting a new one";
            session.clearToken();
            loadLogInRequest();
            return;
        }
        finish(nullptr, SlackLogInError(QuillfenAuthError::makeRefused(*code, message, helpURL)), FinishSource::page);
        return;
    }
    const auto slackAccessToken = itemValue(query, QStringLiteral("slack_access_token"));
    const auto appSessionToken = itemValue(query, QStringLiteral("token"));
    if (slackAccessToken && appSessionToken) {
        const auto idText = itemValue(query, QStringLiteral("id"));
        const std::optional<qint64> linkageId = idText ? linkageIdFrom(*idText) : std::nullopt;
        if (!linkageId) {
            qCWarning(lcRelay) << "Quillfen: the log-in sent back no linkage id";
        }
        m_hasFinished = true;
        if (m_window) {
            m_window->setBusy(true);
        }
        runFinishingTask(*slackAccessToken, *appSessionToken, linkageId);
        return;
    }
    finish(nullptr, SlackLogInError(QuillfenAuthError::makeMissingTokens()), FinishSource::page);
}

void QuillfenEnterpriseAuthWindowController::runFinishingTask(const QString &slackAccessToken,
                                                              const QString &appSessionToken,
                                                              std::optional<qint64> linkageId)
{
    const QUrl apiBaseURL = SlackAPIClient::baseURL(m_stores.defaults);
    SlackAPIClient::run<SlackResult<SlackIdentity>>(
        [slackAccessToken, apiBaseURL] { return SlackAPIClient(slackAccessToken, apiBaseURL).testAuth(); },
        [this, slackAccessToken, appSessionToken, linkageId](SlackResult<SlackIdentity> identity) {
            if (!identity.ok()) {
                finish(nullptr, SlackLogInError(identity.error()), FinishSource::finishingTask);
                return;
            }
            appSession().setToken(appSessionToken);
            const SlackIdentity &who = identity.value();
            std::optional<QString> teamDomain;
            if (who.url && !who.url->host().isEmpty()) {
                teamDomain = who.url->host();
            }
            auto account = std::make_shared<QuillfenSlackAccount>(who.teamId, who.teamName, teamDomain, who.userId,
                                                                  who.userName, m_stores);
            account->setLinkageId(linkageId);
            // A workspace signed in again keeps the channels chosen for it: they are sent for the
            // new link, and its comments come back.
            if (const auto stored = QuillfenSlackAccount::accountWithTeamId(who.teamId, m_stores)) {
                account->setChannels(stored->channels());
            }
            account->setAccessToken(slackAccessToken);
            account->save();
            QuillfenSlackAccount::postAccountsChanged();

            SlackInfoCache *cache = m_stores.infoCache != nullptr ? m_stores.infoCache : &SlackInfoCache::shared();
            SlackAPIClient::run<std::optional<SlackAPIError>>(
                [cache, account] { return cache->refreshEmoji(*account); },
                [this, account](std::optional<SlackAPIError> failure) {
                    if (failure) {
                        finish(nullptr, SlackLogInError(*failure), FinishSource::finishingTask);
                    } else {
                        finish(account, std::nullopt, FinishSource::finishingTask);
                    }
                },
                this);
        },
        this);
}

void QuillfenEnterpriseAuthWindowController::pageLoadingChanged(const QWebEngineLoadingInfo &info)
{
    // The log-in request has had its answer, or its failure (reported below); a load that was
    // cancelled or stopped has made way for another.
    if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus ||
        (info.status() == QWebEngineLoadingInfo::LoadFailedStatus && info.errorCode() != AbortedLoadCode)) {
        m_logInTimer.stop();
    }
    if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus) {
        return;
    }
    // A cancelled navigation (the callback's among them) is no failure, and an error status the
    // server answered with a page of its own is shown to the user as that page.
    if (info.errorCode() == AbortedLoadCode || info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain ||
        info.url().scheme() == QLatin1String("quillfen")) {
        return;
    }
    qCWarning(lcRelay).noquote() << "Quillfen: the log-in page failed to load:" << info.errorString();
    finish(nullptr, SlackLogInError(SlackLogInError::PageLoadFailure{info.errorString(), info.errorCode()}),
           FinishSource::page);
}

bool QuillfenEnterpriseAuthWindowController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Close && !m_hasFinished) {
        finish(nullptr, std::nullopt, FinishSource::windowClosing);
    }
    return QObject::eventFilter(watched, event);
}

void QuillfenEnterpriseAuthWindowController::finish(const std::shared_ptr<QuillfenSlackAccount> &account,
                                                    const std::optional<SlackLogInError> &error, FinishSource source)
{
    // The finishing task starts after hasFinished is set, and its outcome is always the report.
    if (m_hasReported || (m_hasFinished && source != FinishSource::finishingTask)) {
        return;
    }
    m_hasFinished = true;
    m_hasReported = true;
    m_logInTimer.stop();
    if (m_window) {
        m_window->removeEventFilter(this);
        m_window->setRedirectHandler({});
        m_window->setBusy(false);
        disconnect(m_window->webView()->page(), nullptr, this, nullptr);
        if (source != FinishSource::windowClosing) {
            m_window->close();
        }
    }
    const Completion completion = std::move(m_completion);
    m_completion = nullptr;
    deleteLater();
    if (completion) {
        completion(account, error);
    }
}

QMessageBox *QuillfenEnterpriseAuthWindowController::makeLogInErrorAlert(const SlackLogInError &error, QWidget *parent)
{
    auto *alert = new QMessageBox(parent);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setIcon(QMessageBox::Warning);
    OutsideText::setPlainTexts(alert, error.localizedDescription());
    const std::optional<QUrl> helpURL = error.helpURL();
    if (!helpURL) {
        alert->setStandardButtons(QMessageBox::Ok);
        return alert;
    }
    //: alert button
    QPushButton *ok = alert->addButton(tr("OK"), QMessageBox::AcceptRole);
    //: alert button, opens the help page about this error
    QPushButton *openHelp = alert->addButton(tr("Open Help"), QMessageBox::HelpRole);
    alert->setDefaultButton(ok);
    alert->setEscapeButton(ok);
    connect(alert, &QMessageBox::buttonClicked, alert, [openHelp, url = *helpURL](QAbstractButton *button) {
        if (button == openHelp) {
            QDesktopServices::openUrl(url);
        }
    });
    return alert;
}

void QuillfenEnterpriseAuthWindowController::presentLogInErrorForWindow(const SlackLogInError &error, QWidget *window)
{
    QMessageBox *alert = makeLogInErrorAlert(error, window);
    if (window != nullptr) {
        alert->setWindowModality(Qt::WindowModal);
        alert->open();
    } else {
        alert->exec();
    }
}
