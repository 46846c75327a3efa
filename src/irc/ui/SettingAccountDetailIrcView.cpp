#include "SettingAccountDetailIrcView.h"

#include "LXIrcAccount.h"
#include "OutsideText.h"

#include <QFormLayout>
#include <QLabel>

SettingAccountDetailIrcView::SettingAccountDetailIrcView(QWidget *parent)
    : QWidget(parent)
    , m_hostTextField(new QLabel(this))
    , m_portTextField(new QLabel(this))
    , m_tlsTextField(new QLabel(this))
    , m_nickTextField(new QLabel(this))
    , m_channelTextField(new QLabel(this))
{
    auto *layout = new QFormLayout(this);
    layout->addRow(tr("Host:"), m_hostTextField);
    layout->addRow(tr("Port:"), m_portTextField);
    layout->addRow(tr("TLS:"), m_tlsTextField);
    layout->addRow(tr("Nick:"), m_nickTextField);
    layout->addRow(tr("Channels:"), m_channelTextField);
    for (QLabel *label : {m_hostTextField, m_portTextField, m_tlsTextField, m_nickTextField, m_channelTextField}) {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        OutsideText::makePlain(label);
    }
}

void SettingAccountDetailIrcView::setAccount(const LXIrcAccount &account)
{
    m_hostTextField->setText(account.host());
    m_portTextField->setText(QString::number(account.port()));
    m_tlsTextField->setText(account.tls() ? tr("Yes") : tr("No"));
    m_nickTextField->setText(account.nick());
    m_channelTextField->setText(account.channels().join(QStringLiteral(", ")));
}
