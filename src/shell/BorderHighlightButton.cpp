/*
 * Paints an icon-only, checkable tool button whose checked state appears as a rounded outline
 * drawn over the ordinary tool-button face.
 */
#include "BorderHighlightButton.h"

#include <QPainter>
#include <QStyleOptionToolButton>
#include <QStylePainter>

BorderHighlightButton::BorderHighlightButton(QWidget *parent) : QToolButton(parent)
{
    setCheckable(true);
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
}

QRectF BorderHighlightButton::highlightRect() const
{
    // At a width of 64 the rectangle spans 2 to 63, so the 2-wide pen centred on it covers 1 to 64
    // and is not clipped.
    return {2.0, 2.0, width() - 3.0, height() - 3.0};
}

void BorderHighlightButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    // The outline marks the chosen image; the style's checked panel would mark it a second time.
    option.state &= ~QStyle::State_On;
    painter.drawComplexControl(QStyle::CC_ToolButton, option);

    if (!isChecked()) {
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Highlight), LineWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(highlightRect(), CornerRadius, CornerRadius);
}
