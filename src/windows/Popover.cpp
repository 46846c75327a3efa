#include "Popover.h"

#include <QGuiApplication>
#include <QLayout>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>

namespace {
constexpr int kGap = 4; // between the anchor and the popover
}

Popover::Popover(QWidget *parent) : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint)
{
    setFrameShape(QFrame::StyledPanel);
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
}

void Popover::setContentWidget(QWidget *content)
{
    delete m_content;
    m_content = content;
    if (content != nullptr) {
        layout()->addWidget(content);
    }
}

void Popover::showRelativeToRect(const QRect &anchor, Edge edge)
{
    const QScreen *screen = QGuiApplication::screenAt(anchor.center());
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    // The content's own size: adjustSize() makes a window whose layout can stretch at least 200 × 100.
    ensurePolished();
    QSize fitting = sizeHint();
    if (layout()->hasHeightForWidth()) {
        fitting.setHeight(layout()->totalHeightForWidth(fitting.width()));
    }
    fitting = fitting.expandedTo(minimumSizeHint());
    if (screen != nullptr) {
        fitting = fitting.boundedTo(screen->availableGeometry().size());
    }
    resize(fitting);
    const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(anchor.topLeft(), size());
    move(positionFor(anchor, size(), edge, area));
    show();
    raise();
    activateWindow();
    if (m_content != nullptr) {
        m_content->setFocus(Qt::PopupFocusReason);
    }
}

QPoint Popover::positionFor(const QRect &anchor, const QSize &size, Edge edge, const QRect &screen)
{
    QPoint position;
    if (edge == Edge::Top) {
        position.setX(anchor.center().x() - size.width() / 2);
        position.setY(anchor.top() - kGap - size.height());
        if (position.y() < screen.top()) {
            position.setY(anchor.bottom() + 1 + kGap);
        }
    } else {
        position.setX(anchor.right() + 1 + kGap);
        position.setY(anchor.center().y() - size.height() / 2);
        if (position.x() + size.width() > screen.right() + 1) {
            position.setX(anchor.left() - kGap - size.width());
        }
    }
    // Keep it whole on the screen, preferring its top-left corner when it is larger than the screen.
    position.setX(qMax(screen.left(), qMin(position.x(), screen.right() + 1 - size.width())));
    position.setY(qMax(screen.top(), qMin(position.y(), screen.bottom() + 1 - size.height())));
    return position;
}

void Popover::showEvent(QShowEvent *event)
{
    m_closingPressTimestamp.reset();
    QFrame::showEvent(event);
}

void Popover::mousePressEvent(QMouseEvent *event)
{
    // A popup is sent the presses beside it too; the base class closes it on those.
    if (!rect().contains(event->position().toPoint())) {
        m_closingPressTimestamp = event->timestamp();
    }
    QFrame::mousePressEvent(event);
}

void Popover::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    Q_EMIT popoverDidClose();
}
