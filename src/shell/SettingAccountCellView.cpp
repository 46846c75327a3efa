#include "SettingAccountCellView.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyle>

namespace {

constexpr int kMargin = 6;
constexpr int kServiceImageSize = 32;
constexpr int kStatusImageSize = 12;
constexpr int kFallbackImageSize = 32;

// A status image drawn by hand, for desktops whose icon theme lacks the status icons.
QIcon drawnStatusImage(const SettingAccountCellObject &object)
{
    QPixmap pixmap(kFallbackImageSize, kFallbackImageSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(2, 2, kFallbackImageSize - 4, kFallbackImageSize - 4);
    if (object.needsAuthentication) {
        QPainterPath triangle;
        triangle.moveTo(bounds.center().x(), bounds.top());
        triangle.lineTo(bounds.bottomRight());
        triangle.lineTo(bounds.bottomLeft());
        triangle.closeSubpath();
        painter.setPen(QPen(QColor(0x8a, 0x6d, 0x00), 1.5));
        painter.setBrush(QColor(0xf5, 0xc2, 0x11));
        painter.drawPath(triangle);
        painter.setPen(QPen(Qt::black, 3, Qt::SolidLine, Qt::RoundCap));
        const qreal x = bounds.center().x();
        painter.drawLine(QPointF(x, bounds.top() + 10), QPointF(x, bounds.bottom() - 9));
        painter.drawPoint(QPointF(x, bounds.bottom() - 4));
    } else {
        const QColor fill = object.isConnected ? QColor(0x2e, 0xb8, 0x4b) : QColor(0x9a, 0x9a, 0x9a);
        painter.setPen(QPen(fill.darker(130), 1.5));
        painter.setBrush(fill);
        painter.drawEllipse(bounds);
    }
    painter.end();
    return QIcon(pixmap);
}

QString themeIconName(const SettingAccountCellObject &object)
{
    if (object.needsAuthentication) {
        return QStringLiteral("dialog-warning");
    }
    return object.isConnected ? QStringLiteral("user-available") : QStringLiteral("user-offline");
}

} // namespace

SettingAccountCellView::SettingAccountCellView(QObject *parent) : QStyledItemDelegate(parent)
{}

QString SettingAccountCellView::statusText(const SettingAccountCellObject &object)
{
    if (object.needsAuthentication) {
        return tr("Need authentication");
    }
    return object.isConnected ? tr("Connected") : tr("Disconnected");
}

QIcon SettingAccountCellView::statusImage(const SettingAccountCellObject &object)
{
    const QIcon themed = QIcon::fromTheme(themeIconName(object));
    return themed.isNull() ? drawnStatusImage(object) : themed;
}

void SettingAccountCellView::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                   const QModelIndex &index) const
{
    const auto object = index.data(CellObjectRole).value<SettingAccountCellObject>();
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget *widget = option.widget;
    QStyle *style = widget != nullptr ? widget->style() : QApplication::style();

    painter->save();
    // Only the row's background and selection: the contents are laid out below.
    opt.text.clear();
    opt.icon = QIcon();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const QRect rect = option.rect;
    const bool selected = (option.state & QStyle::State_Selected) != 0;
    const QIcon::Mode mode = selected ? QIcon::Selected : QIcon::Normal;
    const QRect imageRect(rect.left() + kMargin, rect.center().y() - kServiceImageSize / 2 + 1, kServiceImageSize,
                          kServiceImageSize);
    object.serviceImage.paint(painter, imageRect, Qt::AlignCenter, mode);

    const int textLeft = imageRect.right() + 1 + kMargin + 2;
    const int textWidth = std::max(0, rect.right() - kMargin - textLeft);
    const QPalette::ColorGroup group =
        (option.state & QStyle::State_Enabled) != 0 ? QPalette::Normal : QPalette::Disabled;
    painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));

    QFont nameFont = option.font;
    painter->setFont(nameFont);
    const QFontMetrics nameMetrics(nameFont);
    const QRect nameRect(textLeft, rect.top() + 4, textWidth, rect.height() / 2 - 4);
    painter->drawText(nameRect, Qt::AlignLeft | Qt::AlignBottom,
                      nameMetrics.elidedText(object.accountName, Qt::ElideRight, textWidth));

    QFont statusFont = option.font;
    statusFont.setPointSizeF(std::max(6.0, option.font.pointSizeF() * 0.85));
    painter->setFont(statusFont);
    const QFontMetrics statusMetrics(statusFont);
    const int statusTop = rect.top() + rect.height() / 2 + 2;
    const int statusHeight = std::max(kStatusImageSize, statusMetrics.height());
    const QRect statusImageRect(textLeft, statusTop + (statusHeight - kStatusImageSize) / 2, kStatusImageSize,
                                kStatusImageSize);
    statusImage(object).paint(painter, statusImageRect, Qt::AlignCenter, mode);
    const int statusTextLeft = statusImageRect.right() + 1 + 4;
    const int statusTextWidth = std::max(0, rect.right() - kMargin - statusTextLeft);
    painter->drawText(QRect(statusTextLeft, statusTop, statusTextWidth, statusHeight), Qt::AlignLeft | Qt::AlignVCenter,
                      statusMetrics.elidedText(statusText(object), Qt::ElideRight, statusTextWidth));
    painter->restore();
}

QSize SettingAccountCellView::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    return {QStyledItemDelegate::sizeHint(option, index).width(), RowHeight};
}
