#pragma once

#include <QStyledItemDelegate>

// Draws one row of the channel picker's list as a checkbox whose title is the row's label, pinned
// to the row's left edge and vertically centred, and toggles it on a click anywhere on the checkbox
// or with Space. A row the model does not enable is drawn disabled and ignores both.
class SlackChannelRowView : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int rowHeight = 24;

    using QStyledItemDelegate::QStyledItemDelegate;

    // The checkbox's place within a row drawn in `rowRect` (coordinates of the view's viewport).
    static QRect checkboxRect(const QRect &rowRect, const QWidget *view);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

protected:
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
};
