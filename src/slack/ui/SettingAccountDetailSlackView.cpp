#include "SettingAccountDetailSlackView.h"

#include "ElidingLabel.h"
#include "NotificationCenter.h"
#include "QuillfenChannelSubscriptions.h"
#include "QuillfenEnterpriseAuthWindowController.h"
#include "QuillfenSlackAccount.h"
#include "SlackChannelSelectionWindowController.h"

#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

namespace {

constexpr int captionWidth = 90;

} // namespace

SettingAccountDetailSlackView::SettingAccountDetailSlackView(QuillfenChannelSubscriptions &subscriptions,
                                                             QuillfenServerAPI &serverAPI, QWidget *parent)
    : QWidget(parent)
    , m_subscriptions(subscriptions)
    , m_serverAPI(serverAPI)
    , m_serviceValue(new ElidingLabel(this))
    , m_workspaceValue(new ElidingLabel(this))
    , m_teamIdValue(new ElidingLabel(this))
    , m_userValue(new ElidingLabel(this))
    , m_channelsValue(new ElidingLabel(this, 3))
    //: slack account detail
    , m_channelsButton(new QPushButton(tr("Channels…"), this))
    //: slack account detail
    , m_reauthenticateButton(new QPushButton(tr("Re-authenticate"), this))
{
    auto *layout = new QVBoxLayout(this);
    const QMargins standard = layout->contentsMargins();
    layout->setContentsMargins(standard.left(), standard.top(), standard.right(), 0);

    auto *rows = new QGridLayout;
    const QList<std::pair<QString, ElidingLabel *>> captioned{
        //: slack account detail
        {tr("Service:"), m_serviceValue},
        //: slack account detail
        {tr("Workspace:"), m_workspaceValue},
        //: slack account detail
        {tr("Team ID:"), m_teamIdValue},
        //: slack account detail
        {tr("Slack user:"), m_userValue},
        //: slack account detail
        {tr("Channels:"), m_channelsValue},
    };
    for (int i = 0; i < captioned.size(); ++i) {
        auto *caption = new QLabel(captioned.at(i).first, this);
        caption->setAlignment(Qt::AlignRight | Qt::AlignTop);
        caption->setMinimumWidth(captionWidth);
        caption->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
        rows->addWidget(caption, i, 0, Qt::AlignTop);
        rows->addWidget(captioned.at(i).second, i, 1, Qt::AlignTop);
    }
    rows->setColumnStretch(1, 1);
    layout->addLayout(rows);
    //: slack account detail
    m_serviceValue->setFullText(tr("Slack"));

    // The buttons start at the value column.
    auto *buttons = new QHBoxLayout;
    m_channelsButton->setAutoDefault(false);
    m_reauthenticateButton->setAutoDefault(false);
    m_reauthenticateButton->hide();
    buttons->addWidget(m_channelsButton);
    buttons->addWidget(m_reauthenticateButton);
    buttons->addStretch();
    rows->addLayout(buttons, static_cast<int>(captioned.size()), 1);
    rows->setRowMinimumHeight(static_cast<int>(captioned.size()), 0);
    layout->addStretch();

    connect(m_channelsButton, &QPushButton::clicked, this, &SettingAccountDetailSlackView::showChannelSelection);
    connect(m_reauthenticateButton, &QPushButton::clicked, this, &SettingAccountDetailSlackView::reauthenticatePressed);
    // The callback runs on this view's thread, wherever the change was posted.
    NotificationCenter::defaultCenter().addObserver(this, QuillfenChannelSubscriptions::didChangeNotificationName(),
                                                    [this](const Notification &) { channelsChanged(); });
}

SettingAccountDetailSlackView::~SettingAccountDetailSlackView()
{
    NotificationCenter::defaultCenter().removeObserver(this);
    delete m_channelSelectionController.data();
}

SlackChannelSelectionWindowController *SettingAccountDetailSlackView::channelSelectionController() const
{
    return m_channelSelectionController;
}

QuillfenEnterpriseAuthWindowController *SettingAccountDetailSlackView::authController() const
{
    return m_authController;
}

void SettingAccountDetailSlackView::setAccount(std::shared_ptr<QuillfenSlackAccount> account)
{
    m_account = std::move(account);
    if (!m_account) {
        return;
    }
    const bool needsAuthentication = m_account->needsAuthentication();
    m_channelsButton->setEnabled(!needsAuthentication);
    m_reauthenticateButton->setHidden(!needsAuthentication);
    m_workspaceValue->setFullText(m_account->teamName());
    m_teamIdValue->setFullText(m_account->teamId());
    const std::optional<QString> &userName = m_account->slackUserName();
    m_userValue->setFullText(userName && !userName->isEmpty()
                                 ? QStringLiteral("%1 (%2)").arg(*userName, m_account->slackUserId())
                                 : m_account->slackUserId());
    refreshChannelText();
}

void SettingAccountDetailSlackView::channelsChanged()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, &SettingAccountDetailSlackView::refreshChannelText, Qt::QueuedConnection);
        return;
    }
    refreshChannelText();
}

void SettingAccountDetailSlackView::refreshChannelText()
{
    if (!m_account) {
        return;
    }
    const std::shared_ptr<QuillfenSlackAccount> stored =
        QuillfenSlackAccount::accountWithTeamId(m_account->teamId(), m_account->stores());
    const QStringList names = stored ? stored->sortedChannelNames() : QStringList();
    m_channelsValue->setFullText(names.isEmpty()
                                     //: slack account detail, no channels picked
                                     ? tr("None")
                                     : names.join(QStringLiteral(", ")));
}

void SettingAccountDetailSlackView::showChannelSelection()
{
    if (!m_account || m_account->needsAuthentication()) {
        return;
    }
    if (!m_channelSelectionController.isNull()) {
        // One picker at a time: the open one comes forward.
        if (QDialog *open = m_channelSelectionController->window()) {
            open->raise();
            open->activateWindow();
        }
        return;
    }
    auto *controller = new SlackChannelSelectionWindowController(m_account, m_subscriptions, m_serverAPI, this);
    m_channelSelectionController = controller;
    connect(controller, &SlackChannelSelectionWindowController::sheetEnded, this, [this, controller] {
        if (m_channelSelectionController == controller) {
            m_channelSelectionController = nullptr;
        }
        controller->deleteLater();
    });
    controller->beginSheet(window());
}

void SettingAccountDetailSlackView::reauthenticatePressed()
{
    if (!m_account) {
        return;
    }
    QPointer<QPushButton> button = m_reauthenticateButton;
    button->setEnabled(false);
    QPointer<SettingAccountDetailSlackView> weak(this);
    m_authController = QuillfenEnterpriseAuthWindowController::beginLogInWithTeamIdCompletion(
        m_account->teamId(),
        [weak, button](const std::shared_ptr<QuillfenSlackAccount> &account,
                       const std::optional<SlackLogInError> &error) {
            if (!button.isNull()) {
                button->setEnabled(true);
            }
            if (weak.isNull()) {
                return;
            }
            weak->m_authController = nullptr;
            if (account) {
                weak->setAccount(account);
                Q_EMIT weak->accountReauthenticated(account);
            } else if (error) {
                QuillfenEnterpriseAuthWindowController::presentLogInErrorForWindow(*error, weak->window());
            }
        },
        m_account->stores());
}
