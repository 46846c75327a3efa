#include "LXIrcLoginWindowController.h"

#include "Keychain.h"
#include "LXIrcAccount.h"
#include "OnlyPortValueFormatter.h"
#include "UserDefaults.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

LXIrcLoginWindowController::LXIrcLoginWindowController(Keychain &keychain, UserDefaults &defaults, QWidget *parent)
    : QDialog(parent)
    , m_keychain(keychain)
    , m_defaults(defaults)
    , m_hostTextField(new QLineEdit(this))
    , m_portTextField(new QLineEdit(this))
    , m_tlsCheckBox(new QCheckBox(tr("Use TLS"), this))
    , m_nickTextField(new QLineEdit(this))
    , m_passTextField(new QLineEdit(this))
    , m_channelsTableView(new QTableWidget(0, 1, this))
    , m_addChannelButton(new QPushButton(QStringLiteral("+"), this))
    , m_removeChannelButton(new QPushButton(QStringLiteral("−"), this))
    , m_okButton(new QPushButton(tr("OK"), this))
    , m_cancelButton(new QPushButton(tr("Cancel"), this))
{
    setObjectName(QStringLiteral("LXIrcLoginWindowController"));
    setWindowTitle(tr("IRC Account"));
    setWindowModality(Qt::WindowModal);

    m_portTextField->setValidator(new OnlyPortValueFormatter(m_portTextField));
    m_passTextField->setEchoMode(QLineEdit::Password);
    m_channelsTableView->setHorizontalHeaderLabels({tr("Channels")});
    m_channelsTableView->horizontalHeader()->setStretchLastSection(true);
    m_channelsTableView->verticalHeader()->hide();
    m_channelsTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_channelsTableView->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                         QAbstractItemView::SelectedClicked);

    auto *form = new QFormLayout;
    form->addRow(tr("Host:"), m_hostTextField);
    form->addRow(tr("Port:"), m_portTextField);
    form->addRow(QString(), m_tlsCheckBox);
    form->addRow(tr("Nick:"), m_nickTextField);
    form->addRow(tr("Password:"), m_passTextField);

    auto *channelButtons = new QHBoxLayout;
    channelButtons->addWidget(m_addChannelButton);
    channelButtons->addWidget(m_removeChannelButton);
    channelButtons->addStretch();

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_okButton);
    m_okButton->setDefault(true);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_channelsTableView);
    layout->addLayout(channelButtons);
    layout->addLayout(buttons);

    connect(m_addChannelButton, &QPushButton::clicked, this, &LXIrcLoginWindowController::addChannelClicked);
    connect(m_removeChannelButton, &QPushButton::clicked, this, &LXIrcLoginWindowController::removeChannelClicked);
    connect(m_okButton, &QPushButton::clicked, this, &LXIrcLoginWindowController::okClicked);
    connect(m_cancelButton, &QPushButton::clicked, this, &LXIrcLoginWindowController::cancelClicked);
    connect(m_channelsTableView, &QTableWidget::itemChanged, this, &LXIrcLoginWindowController::channelEdited);
    // The port follows the box while it holds the other mode's usual port; a port of the user's own stays.
    connect(m_tlsCheckBox, &QCheckBox::toggled, this, [this](bool tls) {
        const QString usual = QString::number(tls ? PlainPort : TlsPort);
        if (m_portTextField->text() == usual) {
            m_portTextField->setText(QString::number(tls ? TlsPort : PlainPort));
        }
    });

    setAccount(nullptr);
}

LXIrcLoginWindowController::LXIrcLoginWindowController(QWidget *parent)
    : LXIrcLoginWindowController(Keychain::system(), UserDefaults::standard(), parent)
{}

void LXIrcLoginWindowController::setAccount(std::shared_ptr<LXIrcAccount> account)
{
    m_account = std::move(account);
    m_hostTextField->setText(m_account ? m_account->host() : QString());
    // A new account starts encrypted, on the port networks use for TLS.
    const QSignalBlocker blocker(m_tlsCheckBox);
    m_portTextField->setText(QString::number(m_account ? m_account->port() : TlsPort));
    m_tlsCheckBox->setChecked(m_account ? m_account->tls() : true);
    m_nickTextField->setText(m_account ? m_account->nick() : QString());
    m_passTextField->setText(m_account ? m_account->pass() : QString());
    m_channels = m_account ? m_account->channels() : QStringList();
    reloadTable();
}

void LXIrcLoginWindowController::reloadTable()
{
    const QSignalBlocker blocker(m_channelsTableView);
    m_channelsTableView->setRowCount(static_cast<int>(m_channels.size()));
    for (int row = 0; row < m_channels.size(); ++row) {
        m_channelsTableView->setItem(row, 0, new QTableWidgetItem(m_channels.at(row)));
    }
}

void LXIrcLoginWindowController::channelEdited(QTableWidgetItem *item)
{
    const int row = item->row();
    if (row >= 0 && row < m_channels.size()) {
        m_channels[row] = item->text();
    }
}

void LXIrcLoginWindowController::addChannelClicked()
{
    m_channels.append(QString());
    reloadTable();
    const int row = static_cast<int>(m_channels.size()) - 1;
    m_channelsTableView->setCurrentCell(row, 0);
    m_channelsTableView->editItem(m_channelsTableView->item(row, 0));
}

void LXIrcLoginWindowController::removeChannelClicked()
{
    QList<int> rows;
    for (const QModelIndex &index : m_channelsTableView->selectionModel()->selectedRows()) {
        rows.append(index.row());
    }
    // From the bottom up, so the rows still to remove keep their numbers.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    for (const int row : rows) {
        if (row < m_channels.size()) {
            m_channels.removeAt(row);
        }
    }
    reloadTable();
}

void LXIrcLoginWindowController::okClicked()
{
    // An open cell editor holds text not yet in the list.
    if (QWidget *editor = m_channelsTableView->focusWidget(); editor != nullptr && editor != m_channelsTableView) {
        m_channelsTableView->setFocus();
    }
    if (!m_account) {
        m_account = std::make_shared<LXIrcAccount>(m_keychain, m_defaults);
    }
    m_account->setHost(m_hostTextField->text());
    m_account->setPort(m_portTextField->text().toInt());
    m_account->setTls(m_tlsCheckBox->isChecked());
    m_account->setNick(m_nickTextField->text());
    m_account->setPass(m_passTextField->text());
    QStringList channels;
    std::copy_if(m_channels.begin(), m_channels.end(), std::back_inserter(channels),
                 [](const QString &channel) { return !channel.isEmpty(); });
    m_account->setChannels(channels);
    done(1);
}

void LXIrcLoginWindowController::cancelClicked()
{
    done(0);
}
