#include "SlackChannelSelectionWindowController.h"

#include "ChannelRejectionsWindowController.h"
#include "ChannelSelectionContentView.h"
#include "ElidingLabel.h"
#include "NaturalOrder.h"
#include "OutsideText.h"
#include "QuillfenChannelMembershipRejectionGroup.h"
#include "QuillfenServerAPI.h"
#include "RelayAlertBox.h"
#include "SlackAPIClient.h"
#include "SlackChannelListModel.h"
#include "SlackChannelRowView.h"
#include "SlackInfoCache.h"

#include <QCollator>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A message box with the error's words: window-modal on `window`, or application-modal and in
// front without one.
void showAlert(const QString &message, QWidget *window)
{
    RelayAlertBox::show(message, QString(), window)->setObjectName(QStringLiteral("channelPickerAlert"));
}

QSet<QString> idsOf(const QMap<QString, QString> &channels)
{
    QSet<QString> ids;
    for (auto it = channels.begin(); it != channels.end(); ++it) {
        ids.insert(it.key());
    }
    return ids;
}

// Asks the picker to cancel when the window manager closes the window (it has no close button).
class WindowCloseFilter : public QObject
{
public:
    WindowCloseFilter(std::function<void()> onClose, QObject *parent) : QObject(parent), m_onClose(std::move(onClose))
    {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Close && event->spontaneous()) {
            event->ignore();
            m_onClose();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_onClose;
};

} // namespace

QString SlackChannelSelectionWindowController::Row::label() const
{
    return (isPrivate ? QStringLiteral("\U0001F512 ") : QStringLiteral("# ")) + name;
}

SlackChannelSelectionWindowController::SlackChannelSelectionWindowController(
    std::shared_ptr<QuillfenSlackAccount> account, QuillfenChannelSubscriptions &subscriptions,
    QuillfenServerAPI &serverAPI, QObject *parent)
    : QObject(parent), m_account(std::move(account)), m_subscriptions(subscriptions), m_serverAPI(serverAPI)
{
    buildWindow();
    loadChannels();
}

SlackChannelSelectionWindowController::~SlackChannelSelectionWindowController()
{
    // Going away is not the sheet's end: nobody is told any more.
    m_sheetEnded = true;
    delete m_rejectionsController.data();
    if (!m_window.isNull()) {
        m_window->disconnect(this);
        delete m_window.data();
    }
}

void SlackChannelSelectionWindowController::buildWindow()
{
    m_window = new QDialog;
    m_window->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    //: channel picker title
    m_window->setWindowTitle(tr("Channels of %1").arg(OutsideText::windowTitle(m_account->teamName())));
    m_window->resize(460, 470);
    m_window->installEventFilter(new WindowCloseFilter([this] { cancelPressed(); }, this));

    auto *outer = new QVBoxLayout(m_window);
    outer->setContentsMargins(0, 0, 0, 0);
    m_contentView = new ChannelSelectionContentView(m_window);
    outer->addWidget(m_contentView);
    QPointer<SlackChannelSelectionWindowController> weak(this);
    m_contentView->onEscape = [weak] {
        if (!weak.isNull()) {
            weak->escapePressed();
        }
    };
    auto *layout = new QVBoxLayout(m_contentView);

    auto *statusRow = new QHBoxLayout;
    m_statusLabel = new ElidingLabel(m_contentView);
    m_statusLabel->setTextInteractionFlags(Qt::NoTextInteraction);
    m_loadingIndicator = new QProgressBar(m_contentView);
    m_loadingIndicator->setRange(0, 0);
    m_loadingIndicator->setTextVisible(false);
    m_loadingIndicator->setFixedSize(48, 10);
    m_loadingIndicator->hide();
    statusRow->addWidget(m_statusLabel, 1, Qt::AlignVCenter);
    statusRow->addWidget(m_loadingIndicator, 0, Qt::AlignVCenter);
    layout->addLayout(statusRow);

    m_filterField = new QLineEdit(m_contentView);
    //: channel picker filter
    m_filterField->setPlaceholderText(tr("Filter channels"));
    m_filterField->setClearButtonEnabled(true);
    connect(m_filterField, &QLineEdit::textChanged, this, &SlackChannelSelectionWindowController::filterChanged);
    layout->addWidget(m_filterField);

    m_model = new SlackChannelListModel([this](const QString &id) { return m_selectedChannelIds.contains(id); },
                                        [this](int row, bool on) { checkboxToggled(row, on); }, this);
    m_tableView = new QListView(m_contentView);
    m_tableView->setObjectName(QStringLiteral("channel"));
    m_tableView->setModel(m_model);
    m_tableView->setItemDelegate(new SlackChannelRowView(m_tableView));
    m_tableView->setSelectionMode(QAbstractItemView::NoSelection);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->setUniformItemSizes(true);
    m_tableView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_tableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tableView->setFrameShape(QFrame::StyledPanel);
    layout->addWidget(m_tableView, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    //: channel picker cancel button
    m_cancelButton = new QPushButton(tr("Cancel"), m_contentView);
    m_cancelButton->setAutoDefault(false);
    connect(m_cancelButton, &QPushButton::clicked, this, &SlackChannelSelectionWindowController::cancelPressed);
    //: channel picker close button
    m_doneButton = new QPushButton(tr("Done"), m_contentView);
    m_doneButton->setDefault(true);
    connect(m_doneButton, &QPushButton::clicked, this, &SlackChannelSelectionWindowController::donePressed);
    buttons->addWidget(m_cancelButton, 0, Qt::AlignVCenter);
    buttons->addWidget(m_doneButton, 0, Qt::AlignVCenter);
    layout->addLayout(buttons);

    connect(m_window, &QDialog::finished, this, &SlackChannelSelectionWindowController::endSheet);
    connect(m_window, &QObject::destroyed, this, &SlackChannelSelectionWindowController::endSheet);
}

QDialog *SlackChannelSelectionWindowController::window() const
{
    return m_window;
}

void SlackChannelSelectionWindowController::beginSheet(QWidget *parent)
{
    if (m_window.isNull() || m_sheetEnded) {
        return;
    }
    RelayAlertBox::beginSheet(m_window, parent);
    m_filterField->setFocus();
}

ChannelRejectionsWindowController *SlackChannelSelectionWindowController::rejectionsController() const
{
    return m_rejectionsController;
}

QRect SlackChannelSelectionWindowController::checkboxRect(int row) const
{
    if (m_window.isNull() || row < 0 || row >= m_model->rowCount()) {
        return {};
    }
    const QModelIndex index = m_model->index(row);
    m_tableView->scrollTo(index);
    const QRect rect = SlackChannelRowView::checkboxRect(m_tableView->visualRect(index), m_tableView);
    return {m_tableView->viewport()->mapToGlobal(rect.topLeft()), rect.size()};
}

void SlackChannelSelectionWindowController::reloadList()
{
    if (!m_window.isNull()) {
        m_model->reload(m_rows, m_isBusy);
    }
}

void SlackChannelSelectionWindowController::setBusy(bool busy, const std::optional<QString> &text)
{
    m_isBusy = busy;
    if (m_window.isNull()) {
        return;
    }
    if (text) {
        m_statusLabel->setFullText(*text);
    }
    m_doneButton->setEnabled(!busy);
    m_cancelButton->setEnabled(!busy);
    m_loadingIndicator->setVisible(busy);
    reloadList();
}

void SlackChannelSelectionWindowController::updateStatus()
{
    if (m_isBusy || m_window.isNull()) {
        return;
    }
    if (m_rows.isEmpty() && !m_filterQuery.isEmpty()) {
        //: channel picker status
        m_statusLabel->setFullText(tr("No channel matches this filter."));
        return;
    }
    //: channel picker status
    m_statusLabel->setFullText(tr("Checked channels are shown as comments. %1 of %2 selected.")
                                   .arg(m_selectedChannelIds.size())
                                   .arg(m_allRows.size()));
}

void SlackChannelSelectionWindowController::filterChanged()
{
    applyFilter();
}

void SlackChannelSelectionWindowController::applyFilter()
{
    if (m_window.isNull()) {
        return;
    }
    m_filterQuery = m_filterField->text().trimmed();
    if (m_filterQuery.isEmpty()) {
        m_rows = m_allRows;
    } else {
        const QLocale locale;
        const QString query = locale.toLower(m_filterQuery);
        m_rows.clear();
        for (const Row &row : std::as_const(m_allRows)) {
            if (locale.toLower(row.name).contains(query, Qt::CaseInsensitive)) {
                m_rows.append(row);
            }
        }
    }
    updateStatus();
    reloadList();
}

void SlackChannelSelectionWindowController::checkboxToggled(int tag, bool on)
{
    if (tag < 0 || tag >= m_rows.size()) {
        return;
    }
    if (on) {
        m_selectedChannelIds.insert(m_rows.at(tag).channelId);
    } else {
        m_selectedChannelIds.remove(m_rows.at(tag).channelId);
    }
    updateStatus();
}

void SlackChannelSelectionWindowController::escapePressed()
{
    if (m_isBusy || m_window.isNull()) {
        return;
    }
    if (m_filterField->text().isEmpty()) {
        closePicker();
        return;
    }
    m_filterField->clear();
    applyFilter();
}

void SlackChannelSelectionWindowController::cancelPressed()
{
    if (!m_isBusy) {
        closePicker();
    }
}

void SlackChannelSelectionWindowController::closePicker()
{
    if (!m_window.isNull() && m_window->isVisible()) {
        m_window->done(QDialog::Rejected);
    }
    endSheet();
}

void SlackChannelSelectionWindowController::endSheet()
{
    if (std::exchange(m_sheetEnded, true)) {
        return;
    }
    Q_EMIT sheetEnded();
}

void SlackChannelSelectionWindowController::loadChannels()
{
    const bool listening = m_subscriptions.isListeningTo(*m_account);
    const std::shared_ptr<QuillfenSlackAccount> stored =
        QuillfenSlackAccount::accountWithTeamId(m_account->teamId(), stores());
    const ChannelSet local = stored ? stored->channels().value_or(ChannelSet()) : ChannelSet();
    SlackInfoCache *cache = stores().infoCache != nullptr ? stores().infoCache : &SlackInfoCache::shared();

    const QList<SlackChannel> cached = cache->cachedChannels(m_account->teamId());
    if (!cached.isEmpty()) {
        //: channel picker status
        setBusy(true, tr("Updating channels…"));
        buildRows(cached, idsOf(local), local, false);
    } else {
        //: channel picker status
        setBusy(true, tr("Loading channels…"));
    }

    using Listing = SlackResult<QList<SlackChannel>>;
    const QUrl baseURL = SlackAPIClient::baseURL(stores().defaults);
    SlackAPIClient::run<Listing>(
        [account = m_account, cache, baseURL]() -> Listing {
            const std::unique_ptr<SlackAPIClient> client = SlackAPIClient::forAccount(*account, baseURL);
            if (!client) {
                return SlackAPIError(SlackAPIError::missingAccessToken);
            }
            Listing channels = client->listMemberChannels();
            if (channels.ok()) {
                cache->storeChannels(channels.value(), account->teamId());
            }
            return channels;
        },
        [this, listening, local](Listing channels) {
            if (!channels.ok()) {
                loadFailed(channels.error().localizedDescription());
                return;
            }
            if (!listening) {
                buildRows(channels.value(), idsOf(local), local, true);
                return;
            }
            askForMemberships(channels.value());
        },
        this);
}

void SlackChannelSelectionWindowController::askForMemberships(const QList<SlackChannel> &channels)
{
    m_serverAPI.channelMemberships(
        m_account->teamId(),
        [this, channels](std::optional<QuillfenChannelMembershipList> list, std::optional<RelayAPIError> error) {
            if (!list) {
                loadFailed(error ? error->localizedDescription() : QString());
                return;
            }
            const std::shared_ptr<QuillfenSlackAccount> stored =
                QuillfenSlackAccount::accountWithTeamId(m_account->teamId(), stores());
            // Every membership counts when the linkage is not known.
            const bool anyLinkage = !stored || !stored->linkageId();
            const qint64 linkage = anyLinkage ? 0 : *stored->linkageId();
            ChannelSet names;
            for (const QuillfenChannelMembership &membership : std::as_const(list->memberships)) {
                if (!anyLinkage && membership.linkageId != linkage) {
                    continue;
                }
                names.insert(membership.channelId,
                             membership.name && !membership.name->isEmpty() ? *membership.name : membership.channelId);
            }
            buildRows(channels, idsOf(names), names, true);
        },
        this);
}

void SlackChannelSelectionWindowController::buildRows(const QList<SlackChannel> &channels,
                                                      const QSet<QString> &selection, const ChannelSet &names,
                                                      bool final)
{
    if (m_window.isNull()) {
        return;
    }
    m_selectedChannelIds = selection;
    if (final) {
        m_openedWithChannelIds = selection;
    }

    QList<Row> listed;
    QSet<QString> listedIds;
    for (const SlackChannel &channel : channels) {
        if (channel.isMember && !listedIds.contains(channel.id)) {
            listed.append({channel.id, channel.name, channel.isPrivate, true});
            listedIds.insert(channel.id);
        }
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    std::stable_sort(listed.begin(), listed.end(),
                     [&](const Row &a, const Row &b) { return naturalCompare(a.name, b.name, collator) < 0; });

    QList<Row> extra;
    for (const QString &id : selection) {
        if (!listedIds.contains(id)) {
            extra.append({id, names.value(id, id), false, false});
        }
    }
    // The selection is a set: the ID breaks ties so that the order does not depend on its hashing.
    std::sort(extra.begin(), extra.end(), [](const Row &a, const Row &b) {
        const int byName = a.name.compare(b.name);
        return byName != 0 ? byName < 0 : a.channelId < b.channelId;
    });

    m_allRows = listed + extra;
    if (final) {
        setBusy(false);
    }
    applyFilter();
}

void SlackChannelSelectionWindowController::loadFailed(const QString &message)
{
    if (m_window.isNull()) {
        return;
    }
    m_allRows.clear();
    m_rows.clear();
    setBusy(false);
    const QPointer<QWidget> noted = m_window->parentWidget();
    closePicker();
    showAlert(message, noted);
}

void SlackChannelSelectionWindowController::donePressed()
{
    if (m_isBusy || m_window.isNull()) {
        return;
    }
    if (m_selectedChannelIds == m_openedWithChannelIds) {
        closePicker();
        return;
    }
    ChannelSet chosen;
    for (const Row &row : std::as_const(m_allRows)) {
        if (m_selectedChannelIds.contains(row.channelId)) {
            chosen.insert(row.channelId, row.name);
        }
    }
    //: channel picker status
    setBusy(true, tr("Saving channels…"));
    // Completes at once for a workspace that is not listened to, later (through the server) for one
    // that is; the picker may be gone by then.
    QPointer<SlackChannelSelectionWindowController> weak(this);
    m_subscriptions.setChannels(
        chosen, m_account,
        [weak, chosen](std::optional<QuillfenChannelMembershipUpdate> update, std::optional<RelayAPIError> error) {
            if (!weak.isNull()) {
                weak->saved(chosen, update, error);
            }
        });
}

void SlackChannelSelectionWindowController::saved(const ChannelSet &chosen,
                                                  const std::optional<QuillfenChannelMembershipUpdate> &update,
                                                  const std::optional<RelayAPIError> &error)
{
    if (m_window.isNull()) {
        return;
    }
    if (error) {
        setBusy(false);
        applyFilter();
        showAlert(error->localizedDescription(), m_window);
        return;
    }
    // The linkage stored now: the sync sent the channels under it, whatever the picker was opened with.
    const std::shared_ptr<QuillfenSlackAccount> stored =
        QuillfenSlackAccount::accountWithTeamId(m_account->teamId(), stores());
    const std::optional<qint64> linkage = stored ? stored->linkageId() : std::nullopt;
    if (!update || !linkage) {
        m_selectedChannelIds = m_openedWithChannelIds = idsOf(chosen);
        closePicker();
        return;
    }
    const ChannelSet kept = update->channelsFor(*linkage, chosen);
    m_selectedChannelIds = m_openedWithChannelIds = idsOf(kept);
    QList<QuillfenChannelMembershipRejection> refused;
    for (const QuillfenChannelMembershipRejection &rejection : update->rejected) {
        if (rejection.linkageId == *linkage) {
            refused.append(rejection);
        }
    }
    if (refused.isEmpty()) {
        closePicker();
        return;
    }
    setBusy(false);
    applyFilter();
    showRejections(refused);
}

void SlackChannelSelectionWindowController::showRejections(const QList<QuillfenChannelMembershipRejection> &refused)
{
    QList<ChannelRejectionsWindowController::Group> groups;
    for (const QuillfenChannelMembershipRejectionGroup &group :
         QuillfenChannelMembershipRejectionGroup::makeGroups(refused)) {
        QStringList labels;
        for (const QString &id : group.channelIds) {
            const auto row = std::find_if(m_allRows.cbegin(), m_allRows.cend(),
                                          [&](const Row &candidate) { return candidate.channelId == id; });
            labels.append(row != m_allRows.cend() ? row->label() : id);
        }
        groups.append({group.reason.localizedDescription(), labels, group.helpURL});
    }
    delete m_rejectionsController.data();
    m_rejectionsController = new ChannelRejectionsWindowController(groups, this);
    ChannelRejectionsWindowController *controller = m_rejectionsController;
    connect(controller, &ChannelRejectionsWindowController::sheetEnded, this, [this, controller] {
        if (m_rejectionsController == controller) {
            m_rejectionsController = nullptr;
        }
        controller->deleteLater();
    });
    controller->beginSheet(m_window);
}
