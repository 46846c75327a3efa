/*
 * Stops Escape here by accepting it, even when no onEscape is set, so the dialog does not see it.
 */
#include "ChannelSelectionContentView.h"

#include <QKeyEvent>

void ChannelSelectionContentView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        if (onEscape) {
            onEscape();
        }
        return;
    }
    QWidget::keyPressEvent(event);
}
