#include "LXMisskeyStreamSourceSelectionWindowController.h"

#include "Dispatch.h"
#include "LXMisskeyAccount.h"
#include "LXMisskeyClient.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

LXMisskeyStreamSourceSelectionWindowController::LXMisskeyStreamSourceSelectionWindowController(LXMisskeyClient &client,
                                                                                               QWidget *parent)
    : QDialog(parent), m_client(client)
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(tr("Stream Sources"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Channels to stream:"), this));
    m_tableView = new QListWidget(this);
    layout->addWidget(m_tableView);
    connect(m_tableView, &QListWidget::itemChanged, this, &LXMisskeyStreamSourceSelectionWindowController::rowChanged);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *ok = buttons->addButton(QDialogButtonBox::Ok);
    QPushButton *cancel = buttons->addButton(QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    connect(ok, &QPushButton::clicked, this, &LXMisskeyStreamSourceSelectionWindowController::okClicked);
    connect(cancel, &QPushButton::clicked, this, &LXMisskeyStreamSourceSelectionWindowController::cancelClicked);

    reloadSourcesWithAccount();
}

void LXMisskeyStreamSourceSelectionWindowController::setAccount(std::shared_ptr<LXMisskeyAccount> account)
{
    m_account = std::move(account);
    reloadSourcesWithAccount();
    if (!m_account) {
        return;
    }
    const QList<LXMisskeyStreamSource> own = m_account->streamSources();
    appendSources(own);
    m_selectedIndexSet.clear();
    for (int row = 0; row < m_sources.size(); ++row) {
        if (own.contains(m_sources.at(row))) {
            m_selectedIndexSet.insert(row);
        }
    }
    reloadTable();
}

void LXMisskeyStreamSourceSelectionWindowController::reloadSourcesWithAccount()
{
    m_sources.clear();
    appendSources(LXMisskeyStreamSource::defaultSources());
    // Rows beyond the new list cannot stay ticked.
    for (auto it = m_selectedIndexSet.begin(); it != m_selectedIndexSet.end();) {
        it = *it < m_sources.size() ? std::next(it) : m_selectedIndexSet.erase(it);
    }
    reloadTable();
    // Replies of an earlier reload are not ours any more.
    const quint64 generation = ++m_reloadGeneration;
    if (!m_account) {
        return;
    }
    // Replies come on the client's queue; the sheet is touched only on the main thread, and not at
    // all once it is gone.
    QPointer<LXMisskeyStreamSourceSelectionWindowController> self(this);
    const auto arrive = [self, generation](const std::optional<QList<LXMisskeyStreamSource>> &sources,
                                           const std::optional<Error> &) {
        MainThread::post([self, generation, sources] {
            if (!self || self->m_reloadGeneration != generation) {
                return;
            }
            if (sources && self->appendSources(*sources) > 0) {
                self->reloadTable();
            }
            Q_EMIT self->sourcesReplyHandled();
        });
    };
    m_client.getAntennaSourcesWithAccount(m_account, arrive);
    m_client.getUserListSourcesWithAccount(m_account, arrive);
    m_client.getChannelSourcesWithAccount(m_account, arrive);
}

QList<LXMisskeyStreamSource> LXMisskeyStreamSourceSelectionWindowController::selectedSources() const
{
    QList<LXMisskeyStreamSource> selected;
    for (int row = 0; row < m_sources.size(); ++row) {
        if (m_selectedIndexSet.contains(row)) {
            selected.append(m_sources.at(row));
        }
    }
    return selected;
}

void LXMisskeyStreamSourceSelectionWindowController::okClicked()
{
    done(1);
}

void LXMisskeyStreamSourceSelectionWindowController::cancelClicked()
{
    done(0);
}

int LXMisskeyStreamSourceSelectionWindowController::appendSources(const QList<LXMisskeyStreamSource> &sources)
{
    int added = 0;
    for (const LXMisskeyStreamSource &source : sources) {
        if (!m_sources.contains(source)) {
            m_sources.append(source);
            ++added;
        }
    }
    return added;
}

void LXMisskeyStreamSourceSelectionWindowController::reloadTable()
{
    m_reloading = true;
    m_tableView->clear();
    for (int row = 0; row < m_sources.size(); ++row) {
        // Names come from the server: shown as plain text, never as markup.
        auto *item = new QListWidgetItem(m_sources.at(row).displayName(), m_tableView);
        item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        item->setCheckState(m_selectedIndexSet.contains(row) ? Qt::Checked : Qt::Unchecked);
    }
    m_reloading = false;
}

void LXMisskeyStreamSourceSelectionWindowController::rowChanged(QListWidgetItem *item)
{
    if (m_reloading) {
        return;
    }
    const int row = m_tableView->row(item);
    if (row < 0) {
        return;
    }
    if (item->checkState() == Qt::Checked) {
        m_selectedIndexSet.insert(row);
    } else {
        m_selectedIndexSet.remove(row);
    }
}
