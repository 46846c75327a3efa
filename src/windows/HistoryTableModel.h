#pragma once

#include "RichText.h"
#include "Status.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QList>

#include <memory>

class ImageStore;

// The rows of the history window: every status the overlay put on screen, oldest first, with the
// three cells the table shows. Owned by HistoryWindowController, which appends and trims; rows are
// inserted and removed one stretch at a time so the table keeps its selection and scroll position.
class HistoryTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column
    {
        ContentColumn = 0,
        UserColumn,
        TimestampColumn,
        ColumnCount
    };

    enum Role
    {
        // The "content" and "user" cells as rich text (a RichText), what the table's delegate draws.
        RichTextRole = Qt::UserRole + 1,
        // On the header: the column's identifier ("content", "user", "timestamp").
        ColumnIdentifierRole,
    };

    // Inline images taller than this are scaled down to it in the "content" cell.
    static constexpr qreal ImageHeight = 20.0;

    explicit HistoryTableModel(QObject *parent = nullptr);

    // Where the rows look their inline pictures up when drawn: they keep none themselves.
    void setImageStore(const ImageStore *images) { m_images = images; }
    // The size, in device pixels, inline pictures are fetched at for the rows.
    static QSize pictureSize();

    static QString columnIdentifier(int column);

    const QList<std::shared_ptr<Status>> &statuses() const { return m_statuses; }
    std::shared_ptr<Status> statusAt(int row) const;

    void append(std::shared_ptr<Status> status);
    // When the row came: the creation time of the status it was added with, kept when an edit
    // replaces the status, so the rows stay in the order the trim walks.
    QDateTime rowCreated(qsizetype row) const;
    // The status of `identity` was deleted: its rows are marked so and drawn struck through.
    void markDeleted(const StatusIdentity &identity);
    // `status` is the edited version of the status of its identity: its rows show it from now on
    // (rows of a deleted status stay as they are). Whether a row took it.
    bool replaceEdited(const std::shared_ptr<Status> &status);
    // The "content" cell of `status` must be drawn again (an inline image arrived).
    void contentChanged(const Status *status);
    // Removes the `count` oldest rows (all of them when there are fewer).
    void removeOldest(qsizetype count);

    // The cell values by column, for any status; inline pictures that have not arrived with the
    // status come from `images` when it holds them.
    static RichText contentValue(const Status &status, const ImageStore *images = nullptr);
    static QString userValue(const Status &status);
    static QString timestampValue(const Status &status);
    // The current locale's short time format without seconds.
    static QString hoursAndMinutesFormat();

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    void rowsChanged(qsizetype row);

    QList<std::shared_ptr<Status>> m_statuses;
    QList<QDateTime> m_rowCreated; // beside m_statuses
    const ImageStore *m_images = nullptr;
};
