#pragma once

#include "Error.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class Account;
class LXMastodonApp;
class LXMastodonClient;
class QProgressBar;
class QWebEngineView;
class SettingOAuthWindowControllerDelegate;

// The sign-in window: the server's own sign-in pages in an embedded browser, with a small spinner
// while a page loads. It follows every navigation except those to the "quillfen" scheme, where
// the server hands back the result: "quillfen://oauth?code=…" (Mastodon-family) is exchanged for
// tokens and a saved account, "quillfen://misskeyoauth?session=…" goes to the Misskey sign-in.
// One window serves one sign-in; the preferences window owns it.
class SettingOAuthWindowController : public QWidget
{
    Q_OBJECT

public:
    // The Misskey half, provided by the Misskey client: the sign-in page of a server, and turning
    // a session id into a saved account (completion on that client's queue).
    struct MisskeySignIn
    {
        std::function<QUrl(const QUrl &host)> authURLWithHost;
        std::function<void(const QUrl &host, const QString &sessionId,
                           std::function<void(std::shared_ptr<Account>, std::optional<Error>)> completion)>
            newAccountWithHost;
    };

    // A Mastodon-family sign-in with the server registration `app`.
    SettingOAuthWindowController(std::shared_ptr<LXMastodonApp> app, LXMastodonClient &client,
                                 QWidget *parent = nullptr);
    // A Misskey sign-in on the server `misskeyHostName`.
    SettingOAuthWindowController(const QUrl &misskeyHostName, MisskeySignIn misskey, LXMastodonClient &client,
                                 QWidget *parent = nullptr);
    ~SettingOAuthWindowController() override;

    void setDelegate(SettingOAuthWindowControllerDelegate *delegate);
    SettingOAuthWindowControllerDelegate *delegate() const;
    std::shared_ptr<LXMastodonApp> app() const { return m_app; }
    std::optional<QUrl> misskeyHostName() const { return m_misskeyHostName; }
    QWebEngineView *webView() const { return m_webView; }
    QProgressBar *loadingIndicator() const { return m_loadingIndicator; }

    // Decides one navigation: true to follow it. A "quillfen" URL is never followed; it is handled.
    bool decidePolicyForNavigation(const QUrl &url);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void setUpViews();
    void handleOAuthRedirect(const QUrl &url);
    void handleMisskeyRedirect(const QUrl &url);

    LXMastodonClient &m_client;
    // The delegate as the client's queue sees it: shared with pending completions and cleared when
    // the window goes away, so a late result never reaches a destroyed window or delegate.
    struct DelegateLink;
    std::shared_ptr<DelegateLink> m_link;
    std::shared_ptr<LXMastodonApp> m_app;
    std::optional<QUrl> m_misskeyHostName;
    MisskeySignIn m_misskey;
    QWebEngineView *m_webView = nullptr;
    QProgressBar *m_loadingIndicator = nullptr;
    bool m_loaded = false;
};
