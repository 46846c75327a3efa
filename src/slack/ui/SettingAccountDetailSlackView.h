#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

class ElidingLabel;
class QLabel;
class QPushButton;
class QuillfenChannelSubscriptions;
class QuillfenEnterpriseAuthWindowController;
class QuillfenServerAPI;
class QuillfenSlackAccount;
class SlackChannelSelectionWindowController;

// The preferences window's summary of a Slack account: workspace, team ID, Slack user and the
// channels shown as comments, with "Channels…" (the channel picker, as a sheet on this view's
// window) and, while the relay no longer holds the account's link, "Re-authenticate". Refreshes
// its channel text whenever the channel subscriptions announce a change. Owned by the preferences
// window; owns the open picker and the running re-authentication. Main thread.
class SettingAccountDetailSlackView : public QWidget
{
    Q_OBJECT
public:
    // The process passes its shared subscriptions and server API.
    SettingAccountDetailSlackView(QuillfenChannelSubscriptions &subscriptions, QuillfenServerAPI &serverAPI,
                                  QWidget *parent = nullptr);
    ~SettingAccountDetailSlackView() override;

    void setAccount(std::shared_ptr<QuillfenSlackAccount> account);
    const std::shared_ptr<QuillfenSlackAccount> &account() const { return m_account; }

    // Opens the picker for an account that does not need authentication (also "Channels…").
    void showChannelSelection();
    // Signs the account's workspace in again; the account it gives is shown.
    void reauthenticatePressed();
    // Refreshes the channel text from the stored account (on this view's thread).
    void channelsChanged();

    ElidingLabel *serviceValue() const { return m_serviceValue; }
    ElidingLabel *workspaceValue() const { return m_workspaceValue; }
    ElidingLabel *teamIdValue() const { return m_teamIdValue; }
    ElidingLabel *userValue() const { return m_userValue; }
    ElidingLabel *channelsValue() const { return m_channelsValue; }
    QPushButton *channelsButton() const { return m_channelsButton; }
    QPushButton *reauthenticateButton() const { return m_reauthenticateButton; }
    // The open picker, or null.
    SlackChannelSelectionWindowController *channelSelectionController() const;
    // The running re-authentication, or null.
    QuillfenEnterpriseAuthWindowController *authController() const;

Q_SIGNALS:
    // A re-authentication gave this account (already shown).
    void accountReauthenticated(std::shared_ptr<QuillfenSlackAccount> account);

private:
    void refreshChannelText();

    QuillfenChannelSubscriptions &m_subscriptions;
    QuillfenServerAPI &m_serverAPI;
    std::shared_ptr<QuillfenSlackAccount> m_account;
    ElidingLabel *m_serviceValue;
    ElidingLabel *m_workspaceValue;
    ElidingLabel *m_teamIdValue;
    ElidingLabel *m_userValue;
    ElidingLabel *m_channelsValue;
    QPushButton *m_channelsButton;
    QPushButton *m_reauthenticateButton;
    QPointer<SlackChannelSelectionWindowController> m_channelSelectionController;
    QPointer<QuillfenEnterpriseAuthWindowController> m_authController;
};
