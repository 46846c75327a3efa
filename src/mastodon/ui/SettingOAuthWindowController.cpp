/*
 * Runs one sign-in from the redirect to a verified account. The redirect's state is checked first,
 * then its code is exchanged for a token, and the token is used to fetch the account. Every
 * outcome after the state check reaches the delegate through a shared `DelegateLink`, which
 * pending completions hold instead of the window, so the window may close at any moment.
 */
#include "SettingOAuthWindowController.h"

#include "Dispatch.h"
#include "LXMastodonAccount.h"
#include "LXMastodonApp.h"
#include "LXMastodonClient.h"
#include "MastodonLogging.h"
#include "SettingOAuthWindowControllerDelegate.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QUrlQuery>

// The mutex is held for the whole delegate call, so the window's destructor and `setDelegate` wait
// for a running one. It is not recursive: a delegate must not call `setDelegate` or `delegate`, or
// destroy the window, from inside the call.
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

QString firstQueryItem(const QUrl &url, const QString &name)
{
    // Values come back percent-decoded, so "code=a%2Fb" gives "a/b". A missing item and an empty
    // one both give an empty string.
    const QList<QPair<QString, QString>> items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    for (const auto &item : items) {
        if (item.first == name) {
            return item.second;
        }
    }
    return {};
}

// 128 random bits, URL-safe: a page cannot guess it, so only the server this window asked can
// hand back an answer that carries it.
QString newState()
{
    QByteArray bytes(16, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    // 16 bytes make 24 Base64 characters, 22 once the two padding signs are left out.
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

// Delegating lets a single generated state serve both the authorisation URL and the later
// comparison.
SettingOAuthWindowController::SettingOAuthWindowController(std::shared_ptr<LXMastodonApp> app, LXMastodonClient &client,
                                                           QWidget *parent)
    : SettingOAuthWindowController(std::move(app), client, newState(), parent)
{}

// The base class is initialised first, so `app` and `state` are still intact for the URL when the
// members below move from them. A null `app` gives an empty URL.
SettingOAuthWindowController::SettingOAuthWindowController(std::shared_ptr<LXMastodonApp> app, LXMastodonClient &client,
                                                           QString state, QWidget *parent)
    : SignInWebWindow(app ? app->authorisationURL(state) : QUrl(), QUrl(QStringLiteral("quillfen://oauth")), parent)
    , m_client(client)
    , m_state(std::move(state))
    , m_link(std::make_shared<DelegateLink>())
    , m_app(std::move(app))
{
    setRedirectHandler([this](const QUrl &url) { handleOAuthRedirect(url); });
}

SettingOAuthWindowController::~SettingOAuthWindowController()
{
    // Waits for a delegate call in progress; completions that arrive later find null pointers and
    // do nothing.
    const QMutexLocker locker(&m_link->mutex);
    m_link->controller = nullptr;
    m_link->delegate = nullptr;
}

void SettingOAuthWindowController::setDelegate(SettingOAuthWindowControllerDelegate *delegate)
{
    const QMutexLocker locker(&m_link->mutex);
    // The link learns of its window only here, so until a delegate is set no result is passed on.
    m_link->controller = this;
    m_link->delegate = delegate;
}

SettingOAuthWindowControllerDelegate *SettingOAuthWindowController::delegate() const
{
    const QMutexLocker locker(&m_link->mutex);
    return m_link->delegate;
}

void SettingOAuthWindowController::handleOAuthRedirect(const QUrl &url)
{
    if (firstQueryItem(url, QStringLiteral("state")) != m_state) {
        // A page (or another sign-in) handing over an answer of its own: nothing is exchanged or shown.
        qCWarning(lcMastodon) << "A sign-in answer without this sign-in's state was ignored";
        return;
    }
    // The completions capture this copy rather than `this`, which may be destroyed before they
    // run.
    const std::shared_ptr<DelegateLink> link = m_link;
    const QString code = firstQueryItem(url, QStringLiteral("code"));
    if (!m_app || code.isEmpty()) {
        // A refusal on the server's page comes back without a code; nothing can be exchanged.
        const Error error(
            QString::fromLatin1(LXMastodonClient::errorDomain), 0,
            {{QStringLiteral("description"), tr("The server's answer carried no authorization code.")},
             {QStringLiteral("error"), firstQueryItem(url, QStringLiteral("error"))},
             {QStringLiteral("error_description"), firstQueryItem(url, QStringLiteral("error_description"))}});
        // Posted rather than called directly, so the delegate hears this error on the same queue
        // as the results of the client's requests.
        m_client.callbackQueue().post([link, error] {
            link->notify([&error](auto &delegate, auto *controller) {
                delegate.settingOAuthWindowControllerReceivedError(controller, error);
            });
        });
        return;
    }
    // The second request starts from inside the first one's completion, perhaps after the window
    // has closed. So the client is captured by pointer and has to outlive the request, while `app`
    // is kept alive by its shared pointer.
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
                    // A token alone is not a sign-in: if the account cannot be verified with it,
                    // the delegate gets an error.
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
