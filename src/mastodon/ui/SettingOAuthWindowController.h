#pragma once

#include "SignInWebWindow.h"

#include <memory>

class LXMastodonApp;
class LXMastodonClient;
class SettingOAuthWindowControllerDelegate;

// A Mastodon-family sign-in: the server's authorisation page in the shared sign-in window. The
// server hands back "quillfen://oauth?code=…&state=…", which is exchanged for tokens and a saved
// account; the delegate hears of the account or the error. One window serves one sign-in: an
// answer without the random state this window sent is someone else's and is ignored.
class SettingOAuthWindowController : public SignInWebWindow
{
    Q_OBJECT

public:
    // A sign-in with the server registration `app`.
    SettingOAuthWindowController(std::shared_ptr<LXMastodonApp> app, LXMastodonClient &client,
                                 QWidget *parent = nullptr);
    ~SettingOAuthWindowController() override;

    void setDelegate(SettingOAuthWindowControllerDelegate *delegate);
    SettingOAuthWindowControllerDelegate *delegate() const;
    std::shared_ptr<LXMastodonApp> app() const { return m_app; }

    // The "state" this sign-in sent with its authorisation request.
    const QString &state() const { return m_state; }

private:
    SettingOAuthWindowController(std::shared_ptr<LXMastodonApp> app, LXMastodonClient &client, QString state,
                                 QWidget *parent);
    void handleOAuthRedirect(const QUrl &url);

    LXMastodonClient &m_client;
    QString m_state;
    // The delegate as the client's queue sees it: shared with pending completions and cleared when
    // the window goes away, so a late result never reaches a destroyed window or delegate.
    struct DelegateLink;
    std::shared_ptr<DelegateLink> m_link;
    std::shared_ptr<LXMastodonApp> m_app;
};
