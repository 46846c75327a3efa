#pragma once

#include "Status.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class Clock;
class ClockTimer;
class HistoryTableModel;
class ImageStore;
class Popover;
class QTableView;
class SettingManager;

// The history window: every status the overlay put on screen, trimmed by age and count every five
// seconds, in a table whose rows open the status's detail popover on a double-click. One per
// process (`shared()`), kept until quit; it owns its table, model, timer and open popover.
class HistoryWindowController : public QWidget
{
    Q_OBJECT
public:
    // `clock` ages the entries and drives the trim timer; `images` feeds the detail popovers.
    HistoryWindowController(SettingManager &settings, Clock &clock, ImageStore &images, QWidget *parent = nullptr);
    ~HistoryWindowController() override;

    // Made on first use, on the main thread, with the process's settings, clock and image store.
    static HistoryWindowController &shared();

    void addStatus(const std::shared_ptr<Status> &status);
    // The overlay's reports of a deleted status and of an edited one (see HistoryTableModel).
    void markStatusDeleted(const StatusIdentity &identity);
    void replaceEditedStatus(const std::shared_ptr<Status> &status);
    // Drops the entries older than the preserve duration, then the oldest beyond the preserve limit.
    void cleanOldStatuses();
    const QList<std::shared_ptr<Status>> &statuses() const;

    void showWindow();

    // Opens the detail popover of the status on `clickedRow`, or closes the open one (a
    // double-click never does both). Nothing for no row or a notice.
    void tableViewDidDoubleClick(int clickedRow);
    // The popover closed: forget it.
    void popoverDidClose();

    QTableView *tableView() const { return m_tableView; }
    HistoryTableModel *model() const { return m_model; }
    // The open detail popover, or null.
    Popover *popover() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fetchMissingImages(const std::shared_ptr<Status> &status);
    // Whether a double-click at `timestamp` is the one whose first press closed the popover; the
    // closing press is forgotten either way.
    bool takeDoubleClickThatClosedThePopover(quint64 timestamp);

    SettingManager &m_settings;
    Clock &m_clock;
    ImageStore &m_images;
    HistoryTableModel *m_model = nullptr;
    QTableView *m_tableView = nullptr;
    QPointer<Popover> m_popover;
    // When a press beside the popover closed it last; the double-click that press began only closes.
    std::optional<quint64> m_popoverClosedByPressAt;
    std::unique_ptr<ClockTimer> m_timer;
};
