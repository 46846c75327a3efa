#include "SlackChannelListModel.h"

SlackChannelListModel::SlackChannelListModel(std::function<bool(const QString &)> isChecked,
                                             std::function<void(int, bool)> toggled, QObject *parent)
    : QAbstractListModel(parent), m_isChecked(std::move(isChecked)), m_toggled(std::move(toggled))
{}

void SlackChannelListModel::reload(const QList<Row> &rows, bool busy)
{
    beginResetModel();
    m_rows = rows;
    m_enabled.clear();
    m_enabled.reserve(rows.size());
    for (const Row &row : rows) {
        m_enabled.append(!busy && (row.isListedBySlack || m_isChecked(row.channelId)));
    }
    endResetModel();
}

int SlackChannelListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant SlackChannelListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size()) {
        return {};
    }
    const Row &row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return row.label();
    case Qt::CheckStateRole:
        return m_isChecked(row.channelId) ? Qt::Checked : Qt::Unchecked;
    case Qt::UserRole:
        return row.channelId;
    default:
        return {};
    }
}

bool SlackChannelListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::CheckStateRole || !index.isValid() || index.row() >= m_rows.size() || !m_enabled.at(index.row())) {
        return false;
    }
    m_toggled(index.row(), value.value<Qt::CheckState>() == Qt::Checked);
    Q_EMIT dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

Qt::ItemFlags SlackChannelListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid() || index.row() >= m_rows.size()) {
        return Qt::NoItemFlags;
    }
    return m_enabled.at(index.row()) ? Qt::ItemIsUserCheckable | Qt::ItemIsEnabled : Qt::ItemIsUserCheckable;
}

QVariant SlackChannelListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The list's one column.
    if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        return QStringLiteral("channel");
    }
    return {};
}
