#pragma once

#include "SlackChannelSelectionWindowController.h"

#include <QAbstractListModel>
#include <QList>

#include <functional>

// The picker's list: one checkable item per row, labelled as the row. Whether a row can be toggled
// is decided when the list is reloaded, not when one of its checkboxes changes. Items are never
// selectable.
class SlackChannelListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    using Row = SlackChannelSelectionWindowController::Row;

    // `isChecked` tells a channel's checked state; `toggled` hears a row's checkbox change.
    SlackChannelListModel(std::function<bool(const QString &)> isChecked, std::function<void(int, bool)> toggled,
                          QObject *parent = nullptr);

    // Shows `rows`; a row is enabled when it is checked now or Slack lists it, and nothing is
    // enabled while `busy`.
    void reload(const QList<Row> &rows, bool busy);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::function<bool(const QString &)> m_isChecked;
    std::function<void(int, bool)> m_toggled;
    QList<Row> m_rows;
    QList<bool> m_enabled;
};
