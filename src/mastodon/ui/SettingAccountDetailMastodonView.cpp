/*
 * Shows an account's details in a form of five read-only fields, which the constructor builds once
 * and `setAccount` refills for each account shown.
 */
#include "SettingAccountDetailMastodonView.h"

#include "LXMastodonAccount.h"

#include <QFormLayout>
#include <QLineEdit>

SettingAccountDetailMastodonView::SettingAccountDetailMastodonView(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QFormLayout(this);
    // Each call appends one row, so the order of the calls below is the order on screen.
    const auto field = [this, layout](const QString &label) {
        auto *edit = new QLineEdit(this);
        edit->setReadOnly(true);
        layout->addRow(label, edit);
        return edit;
    };
    m_serviceNameTextField = field(tr("Service:"));
    m_accountIdTextField = field(tr("Account ID:"));
    m_urlTextField = field(tr("URL:"));
    m_displayNameTextField = field(tr("Display Name:"));
    m_sourceTextField = field(tr("Source:"));
}

void SettingAccountDetailMastodonView::setAccount(const std::shared_ptr<LXMastodonAccount> &account)
{
    // Without an account the fields keep what they showed before.
    if (!account) {
        return;
    }
    switch (account->software()) {
    case 1:
        m_serviceNameTextField->setText(QStringLiteral("Pleroma"));
        break;
    case 2:
        m_serviceNameTextField->setText(QStringLiteral("Akkoma"));
        break;
    case 3:
        m_serviceNameTextField->setText(QStringLiteral("Hometown"));
        break;
    // Every value other than 1, 2 and 3 is shown as Mastodon, 0 included.
    default:
        m_serviceNameTextField->setText(QStringLiteral("Mastodon"));
        break;
    }
    m_accountIdTextField->setText(account->accountId());
    m_urlTextField->setText(account->url());
    m_displayNameTextField->setText(account->displayName());
    // A source without a display name blanks the field, so the previous account's source does not
    // stay visible.
    m_sourceTextField->setText(account->displayNameForStreamSource().value_or(QString()));
}
