#include "SettingAccountDetailMisskeyView.h"

#include "LXMisskeyAccount.h"

#include <QFormLayout>
#include <QLineEdit>

SettingAccountDetailMisskeyView::SettingAccountDetailMisskeyView(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QFormLayout(this);
    const auto field = [this, layout](const QString &label) {
        auto *edit = new QLineEdit(this);
        edit->setReadOnly(true);
        layout->addRow(label, edit);
        return edit;
    };
    m_accountIdTextField = field(tr("Account ID:"));
    m_displayNameTextField = field(tr("Display Name:"));
    m_streamsTextField = field(tr("Streams:"));
}

void SettingAccountDetailMisskeyView::setAccount(const std::shared_ptr<LXMisskeyAccount> &account)
{
    if (!account) {
        return;
    }
    m_accountIdTextField->setText(account->accountId());
    m_displayNameTextField->setText(account->displayName());
    m_streamsTextField->setText(account->displayNameForStreamSource());
}
