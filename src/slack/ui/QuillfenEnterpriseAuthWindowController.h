#pragma once

#include "QuillfenServerEnvironment.h"
#include "QuillfenSlackAccount.h"
#include "SignInWebWindow.h"
#include "SlackLogInError.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QMessageBox;
class QProgressBar;
class QWebEngineLoadingInfo;
class QWebEngineView;
class QWidget;
class QuillfenAppSession;
class UserDefaults;

// Signs a Slack workspace in (or again) on the relay server's "Log in with Slack" page, in a window
// of its own with an embedded browser. The relay ends the sign-in by sending the page to
// "quillfen://auth" with the results in its query; no "quillfen:" address is loaded, and no other
// is taken for the callback. On success the
// app-session token is stored, Slack is asked who the access token belongs to, the workspace's
// account is saved with its token in the keyring, the accounts-changed notification is posted and
// the workspace's emoji are cached; then the completion gets the account.
//
// The completion runs exactly once, on the main thread: (account, none) on success, (none, error)
// on failure, (none, none) when the user closed the window first. Once the sign-in's last step has
// started, closing the window no longer ends it: that step's outcome is the report. The controller
// owns its window and deletes itself after the completion has run (or with its parent, if it has
// one, and then reports nothing); hold it in a QPointer. Main thread.
class QuillfenEnterpriseAuthWindowController : public QObject
{
    Q_OBJECT
public:
    // Where the relay sends the page at the end of the sign-in.
    static constexpr const char *callbackURL = "quillfen://auth";
    // How long the log-in request waits for the page's next bytes before the sign-in ends with a
    // page-load failure.
    static constexpr std::chrono::seconds logInRequestTimeout{60};

    using Completion = std::function<void(const std::shared_ptr<QuillfenSlackAccount> &account,
                                          const std::optional<SlackLogInError> &error)>;
    using Stores = QuillfenSlackAccount::Stores;

    // The window's User-Agent when the relay's system constants name none.
    static QString fallbackUserAgent();

    // A sign-in to a new workspace, its window shown and brought to the front.
    static QuillfenEnterpriseAuthWindowController *beginLogInWithCompletion(Completion completion,
                                                                            const Stores &stores = Stores::system());
    // The same, asking the log-in page for the workspace `teamId` (signing it in again).
    static QuillfenEnterpriseAuthWindowController *
    beginLogInWithTeamIdCompletion(const std::optional<QString> &teamId, Completion completion,
                                   const Stores &stores = Stores::system());

    // Shows a sign-in error: as a window-modal sheet on `window`, or an application-modal dialog
    // without one (returning when it is answered). A refusal with a help page offers "Open Help",
    // which opens the page in the browser.
    static void presentLogInErrorForWindow(const SlackLogInError &error, QWidget *window);
    // The alert presentLogInErrorForWindow shows, not yet shown; deletes itself once answered.
    static QMessageBox *makeLogInErrorAlert(const SlackLogInError &error, QWidget *parent = nullptr);

    // The log-in page's address: `logInURL` with "token" and then "team" when given and not
    // empty, and no query without either.
    static QUrl logInURLWithQuery(const QUrl &logInURL, const std::optional<QString> &token,
                                  const std::optional<QString> &teamId);
    // A linkage ID: decimal digits with an optional sign, within 64 bits.
    static std::optional<qint64> linkageIdFrom(const QString &text);

    // A controller whose window is not shown yet (showWindow shows it and loads the page).
    QuillfenEnterpriseAuthWindowController(std::optional<QString> teamId, Completion completion,
                                           const Stores &stores = Stores::system(), QObject *parent = nullptr);
    ~QuillfenEnterpriseAuthWindowController() override;

    // Shows the window centred on the screen, activated and raised; the first show loads the page.
    void showWindow();
    // The log-in request's timeout (logInRequestTimeout unless set).
    void setLogInTimeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds logInTimeout() const;

    const QuillfenServerEnvironment &environment() const { return m_environment; }
    const std::optional<QString> &teamId() const { return m_teamId; }
    // Null once the window is gone.
    SignInWebWindow *window() const { return m_window; }
    QWebEngineView *webView() const;
    QProgressBar *loadingIndicator() const;
    bool hasFinished() const { return m_hasFinished; }
    bool hasStartedOver() const { return m_hasStartedOver; }

    // The log-in page's address now: with the stored app-session token, if any, and the team.
    QUrl logInRequestURL() const;
    // Handles what the relay sent to "quillfen:…" (the window hands it over, later on the main
    // thread): a refusal, a start-over with a new app session, or the tokens of a sign-in.
    void handleCallbackURL(const QUrl &url);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class FinishSource
    {
        page,
        windowClosing,
        finishingTask,
    };

    QuillfenAppSession &appSession() const;
    void loadLogInRequest();
    void pageLoadingChanged(const QWebEngineLoadingInfo &info);
    void logInTimedOut();
    void runFinishingTask(const QString &slackAccessToken, const QString &appSessionToken,
                          std::optional<qint64> linkageId);
    void finish(const std::shared_ptr<QuillfenSlackAccount> &account, const std::optional<SlackLogInError> &error,
                FinishSource source);

    QuillfenServerEnvironment m_environment;
    std::optional<QString> m_teamId;
    Completion m_completion;
    Stores m_stores;
    QPointer<SignInWebWindow> m_window;
    bool m_hasFinished = false;
    bool m_hasStartedOver = false;
    bool m_hasReported = false;
    bool m_hasRequestedLogIn = false;
    // Runs while the log-in request waits for its page.
    QTimer m_logInTimer;
};
