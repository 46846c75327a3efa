#pragma once

#include "QuillfenChannelSubscriptions.h"
#include "QuillfenSlackAccount.h"
#include "SlackRecords.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

class ChannelRejectionsWindowController;
class ChannelSelectionContentView;
class QDialog;
class QLineEdit;
class QListView;
class QProgressBar;
class QPushButton;
class QWidget;
class QuillfenServerAPI;
class SlackChannelListModel;
class ElidingLabel;

// The channel picker of one Slack workspace: a filterable list of the user's channels with a
// checkbox each. It shows the workspace's cached channel list at once, asks Slack for the current
// one, takes the checked state from the relay server when the workspace is listened to (from the
// account's stored set otherwise), and on "Done" saves the checked set through the channel
// subscriptions; channels the server refuses are unchecked again and listed by reason in a second
// sheet. Made anew for each opening: creating it builds the window and starts loading; the creator
// shows it with beginSheet and keeps it until sheetEnded. Owns its window. Main thread.
class SlackChannelSelectionWindowController : public QObject
{
    Q_OBJECT
public:
    struct Row
    {
        QString channelId;
        QString name; // as Slack gives it, without a leading "#"
        bool isPrivate = false;
        bool isListedBySlack = true; // false for a checked channel Slack no longer lists

        // "🔒 name" for a private channel, "# name" otherwise.
        QString label() const;
        bool operator==(const Row &) const = default;
    };

    SlackChannelSelectionWindowController(std::shared_ptr<QuillfenSlackAccount> account,
                                          QuillfenChannelSubscriptions &subscriptions, QuillfenServerAPI &serverAPI,
                                          QObject *parent = nullptr);
    ~SlackChannelSelectionWindowController() override;

    // Null once the window is gone (its parent window may take it along).
    QDialog *window() const;
    // Shows the window modal to `parent`'s window, or as a window of its own without a parent.
    void beginSheet(QWidget *parent);

    const std::shared_ptr<QuillfenSlackAccount> &account() const { return m_account; }
    const QList<Row> &allRows() const { return m_allRows; }
    const QList<Row> &rows() const { return m_rows; }
    const QSet<QString> &selectedChannelIds() const { return m_selectedChannelIds; }
    const QSet<QString> &openedWithChannelIds() const { return m_openedWithChannelIds; }
    const QString &filterQuery() const { return m_filterQuery; }
    bool isBusy() const { return m_isBusy; }
    QListView *tableView() const { return m_tableView; }
    ElidingLabel *statusLabel() const { return m_statusLabel; }
    QProgressBar *loadingIndicator() const { return m_loadingIndicator; }
    QLineEdit *filterField() const { return m_filterField; }
    QPushButton *doneButton() const { return m_doneButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    ChannelSelectionContentView *contentView() const { return m_contentView; }
    // The open rejection sheet, or null.
    ChannelRejectionsWindowController *rejectionsController() const;
    // Row i's checkbox in global screen coordinates, scrolled into view first; empty for no such row.
    QRect checkboxRect(int row) const;

    // --- actions ---
    void filterChanged();
    // The checkbox of row `tag` of rows() is now `on`.
    void checkboxToggled(int tag, bool on);
    void donePressed();
    void cancelPressed();
    void escapePressed();
    void applyFilter();
    void updateStatus();
    void setBusy(bool busy, const std::optional<QString> &text = std::nullopt);
    void closePicker();
    void loadChannels();

Q_SIGNALS:
    // The window closed, whichever way; emitted once.
    void sheetEnded();

private:
    using ChannelSet = QuillfenChannelSubscriptions::ChannelSet;

    void buildWindow();
    void reloadList();
    void buildRows(const QList<SlackChannel> &channels, const QSet<QString> &selection, const ChannelSet &names,
                   bool final);
    // The checked state of a listened workspace is what the relay forwards.
    void askForMemberships(const QList<SlackChannel> &channels);
    void loadFailed(const QString &message);
    void saved(const ChannelSet &chosen, const std::optional<QuillfenChannelMembershipUpdate> &update,
               const std::optional<RelayAPIError> &error);
    void showRejections(const QList<QuillfenChannelMembershipRejection> &refused);
    void endSheet();
    QuillfenSlackAccount::Stores stores() const { return m_account->stores(); }

    std::shared_ptr<QuillfenSlackAccount> m_account;
    QuillfenChannelSubscriptions &m_subscriptions;
    QuillfenServerAPI &m_serverAPI;
    QList<Row> m_allRows;
    QList<Row> m_rows;
    QSet<QString> m_selectedChannelIds;
    QSet<QString> m_openedWithChannelIds;
    QString m_filterQuery;
    bool m_isBusy = false;
    bool m_sheetEnded = false;
    QPointer<ChannelRejectionsWindowController> m_rejectionsController;

    QPointer<QDialog> m_window;
    ChannelSelectionContentView *m_contentView = nullptr;
    ElidingLabel *m_statusLabel = nullptr;
    QProgressBar *m_loadingIndicator = nullptr;
    QLineEdit *m_filterField = nullptr;
    QListView *m_tableView = nullptr;
    QPushButton *m_doneButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    SlackChannelListModel *m_model = nullptr;
};
