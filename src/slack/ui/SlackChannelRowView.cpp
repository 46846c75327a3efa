#include "SlackChannelRowView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

namespace {

const QStyle *styleOf(const QWidget *view)
{
    return view != nullptr ? view->style() : QApplication::style();
}

} // namespace

QRect SlackChannelRowView::checkboxRect(const QRect &rowRect, const QWidget *view)
{
    const QStyle *style = styleOf(view);
    const QFontMetrics metrics(view != nullptr ? view->font() : QApplication::font());
    const int trailing = style->pixelMetric(QStyle::PM_LayoutRightMargin, nullptr, view);
    const int indicator = style->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, view);
    const int height = qMin(rowRect.height(), qMax(indicator, metrics.height()) + 2);
    return {rowRect.left(), rowRect.top() + (rowRect.height() - height) / 2, qMax(0, rowRect.width() - trailing),
            height};
}

void SlackChannelRowView::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QWidget *view = option.widget;
    const QStyle *style = styleOf(view);
    QStyleOptionButton button;
    button.rect = checkboxRect(option.rect, view);
    button.fontMetrics = option.fontMetrics;
    button.direction = option.direction;
    button.palette = option.palette;
    const bool enabled = (index.flags() & Qt::ItemIsEnabled) != 0;
    button.state = QStyle::State_None;
    if (enabled) {
        button.state |= QStyle::State_Enabled;
    } else {
        button.palette.setCurrentColorGroup(QPalette::Disabled);
    }
    if (option.state & QStyle::State_HasFocus) {
        button.state |= QStyle::State_HasFocus;
    }
    button.state |=
        index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked ? QStyle::State_On : QStyle::State_Off;
    const int textWidth = button.rect.width() - style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, view) -
                          style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, view);
    button.text =
        option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, qMax(0, textWidth));
    style->drawControl(QStyle::CE_CheckBox, &button, painter, view);
}

QSize SlackChannelRowView::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return {option.rect.width(), rowHeight};
}

bool SlackChannelRowView::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                      const QModelIndex &index)
{
    const Qt::ItemFlags flags = index.flags();
    if (!(flags & Qt::ItemIsEnabled) || !(flags & Qt::ItemIsUserCheckable)) {
        return false;
    }
    bool toggle = false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton ||
            !checkboxRect(option.rect, option.widget).contains(mouse->position().toPoint())) {
            return false;
        }
        // Like a checkbox button: the press is taken, the release toggles.
        toggle = event->type() == QEvent::MouseButtonRelease;
        break;
    }
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key != Qt::Key_Space && key != Qt::Key_Select) {
            return false;
        }
        toggle = true;
        break;
    }
    default:
        return false;
    }
    if (toggle) {
        const bool on = index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
        model->setData(index, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    }
    return true;
}
