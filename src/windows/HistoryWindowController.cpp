#include "HistoryWindowController.h"

#include "Clock.h"
#include "DummyStatus.h"
#include "HistoryTableModel.h"
#include "ImageStore.h"
#include "Popover.h"
#include "RainDropDetailViewController.h"
#include "SettingManager.h"
#include "WindowPlacement.h"
#include "WindowsLogging.h"

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleHints>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr auto kTrimInterval = 5s;

// One piece of the "content" cell as it is drawn on a single line.
struct Piece
{
    QString text; // empty for an image
    QFont font;
    std::optional<QColor> color;
    QImage image;
    QSizeF imageSize;
};

QString oneLine(QString text)
{
    // The cell has one line: line breaks read as spaces, as in a drop.
    for (QChar &c : text) {
        switch (c.unicode()) {
        case 0x000A:
        case 0x000B:
        case 0x000C:
        case 0x000D:
        case 0x0085:
        case 0x2028:
        case 0x2029:
            c = QLatin1Char(' ');
            break;
        default:
            break;
        }
    }
    return text;
}

std::vector<Piece> piecesOf(const RichText &text, const QFont &fallbackFont)
{
    std::vector<Piece> pieces;
    for (const RichText::Run &run : text.runs()) {
        const RichTextAttributes &attributes = run.attributes;
        const QFont font = attributes.font.value_or(fallbackFont);
        if (attributes.attachment) {
            const QImage image = attributes.attachment->tryGetImage();
            QSizeF size = attributes.attachment->bounds;
            if (size.isEmpty()) {
                size = image.isNull() ? QSizeF(HistoryTableModel::ImageHeight, HistoryTableModel::ImageHeight)
                                      : QSizeF(image.size());
            }
            // An image that arrived after the cell was shaped is still held to the row's image height.
            if (size.height() > HistoryTableModel::ImageHeight) {
                size = QSizeF(std::floor(size.width() * HistoryTableModel::ImageHeight / size.height()),
                              HistoryTableModel::ImageHeight);
            }
            for (int i = 0; i < run.length; ++i) {
                pieces.push_back({QString(), font, std::nullopt, image, size});
            }
            continue;
        }
        pieces.push_back({oneLine(text.string().mid(run.start, run.length)), font, attributes.foregroundColor, {}, {}});
    }
    return pieces;
}

// Draws the "content" cell: the rich text on one line, inline images at their (small) size, cut off
// with an ellipsis where the column ends.
class HistoryContentDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QVariant value = index.data(HistoryTableModel::RichTextRole);
        if (!value.canConvert<RichText>()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        opt.text.clear(); // the background and selection only; the text is ours
        const QWidget *widget = opt.widget;
        QStyle *style = widget != nullptr ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        const QRectF area = QRectF(opt.rect).adjusted(margin, 0, -margin, 0);
        const bool selected = opt.state.testFlag(QStyle::State_Selected);
        const QPalette::ColorGroup group = !opt.state.testFlag(QStyle::State_Enabled) ? QPalette::Disabled
                                           : opt.state.testFlag(QStyle::State_Active) ? QPalette::Active
                                                                                      : QPalette::Inactive;
        const QColor defaultColor = opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
        const std::vector<Piece> pieces = piecesOf(value.value<RichText>(), opt.font);

        // One baseline for all text, centred in the row; images are centred on their own.
        qreal ascent = 0;
        qreal descent = 0;
        for (const Piece &piece : pieces) {
            if (!piece.text.isEmpty()) {
                const QFontMetricsF metrics(piece.font);
                ascent = std::max(ascent, metrics.ascent());
                descent = std::max(descent, metrics.descent());
            }
        }
        const qreal baseline = std::round(area.top() + (area.height() - ascent - descent) / 2 + ascent);

        painter->save();
        painter->setClipRect(area);
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        qreal x = area.left();
        for (const Piece &piece : pieces) {
            const qreal room = area.right() - x;
            if (room <= 0) {
                break;
            }
            if (piece.text.isEmpty()) {
                if (piece.imageSize.width() > room) {
                    break;
                }
                const QRectF target(x, std::round(area.top() + (area.height() - piece.imageSize.height()) / 2),
                                    piece.imageSize.width(), piece.imageSize.height());
                if (!piece.image.isNull()) {
                    painter->drawImage(target, piece.image);
                }
                x += piece.imageSize.width();
                continue;
            }
            const QFontMetricsF metrics(piece.font);
            const qreal width = metrics.horizontalAdvance(piece.text);
            const bool fits = width <= room;
            const QString shown = fits ? piece.text : metrics.elidedText(piece.text, Qt::ElideRight, room);
            painter->setFont(piece.font);
            painter->setPen(!selected && piece.color ? *piece.color : defaultColor);
            painter->drawText(QPointF(x, baseline), shown);
            if (!fits) {
                break;
            }
            x += width;
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QVariant value = index.data(HistoryTableModel::RichTextRole);
        if (!value.canConvert<RichText>()) {
            return QStyledItemDelegate::sizeHint(option, index);
        }
        qreal width = 0;
        qreal height = HistoryTableModel::ImageHeight;
        for (const Piece &piece : piecesOf(value.value<RichText>(), option.font)) {
            if (piece.text.isEmpty()) {
                width += piece.imageSize.width();
                continue;
            }
            const QFontMetricsF metrics(piece.font);
            width += metrics.horizontalAdvance(piece.text);
            height = std::max(height, metrics.height());
        }
        const QStyle *style = option.widget != nullptr ? option.widget->style() : QApplication::style();
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, option.widget) + 1;
        return {static_cast<int>(std::ceil(width)) + 2 * margin, static_cast<int>(std::ceil(height))};
    }
};

} // namespace

HistoryWindowController::HistoryWindowController(SettingManager &settings, Clock &clock, ImageStore &images,
                                                 QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_settings(settings)
    , m_clock(clock)
    , m_images(images)
    , m_model(new HistoryTableModel(this))
    , m_tableView(new QTableView(this))
    , m_timer(clock.createTimer())
{
    setWindowTitle(tr("History"));
    // Closing the history must never end a program that lives in the tray.
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(720, 420);

    m_model->setImageStore(&m_images);
    m_tableView->setModel(m_model);
    m_tableView->setItemDelegateForColumn(HistoryTableModel::ContentColumn, new HistoryContentDelegate(m_tableView));
    m_tableView->setItemDelegateForColumn(HistoryTableModel::UserColumn, new HistoryContentDelegate(m_tableView));
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->setWordWrap(false);
    m_tableView->setShowGrid(false);
    m_tableView->setAlternatingRowColors(true);
    m_tableView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_tableView->verticalHeader()->hide();
    // Every row is one line high, so the table never measures rows one by one.
    const int rowHeight = std::max(fontMetrics().height(), static_cast<int>(HistoryTableModel::ImageHeight)) + 6;
    m_tableView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_tableView->verticalHeader()->setDefaultSectionSize(rowHeight);
    QHeaderView *header = m_tableView->horizontalHeader();
    header->setSectionResizeMode(HistoryTableModel::ContentColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(HistoryTableModel::UserColumn, QHeaderView::Interactive);
    header->setSectionResizeMode(HistoryTableModel::TimestampColumn, QHeaderView::ResizeToContents);
    header->resizeSection(HistoryTableModel::UserColumn, 160);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tableView);

    connect(m_tableView, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex &index) { tableViewDidDoubleClick(index.row()); });
    m_tableView->viewport()->installEventFilter(this);

    m_timer->setCallback([this] { cleanOldStatuses(); });
    m_timer->start(kTrimInterval);
}

HistoryWindowController::~HistoryWindowController()
{
    m_timer->stop();
}

HistoryWindowController &HistoryWindowController::shared()
{
    // A widget belongs to the main thread, so that is the only thread that may make it.
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    static QPointer<HistoryWindowController> instance;
    if (instance.isNull()) {
        instance = new HistoryWindowController(SettingManager::sharedManager(), Clock::system(), ImageStore::shared());
    }
    return *instance;
}

void HistoryWindowController::addStatus(const std::shared_ptr<Status> &status)
{
    if (!status) {
        return;
    }
    m_model->append(status);
    fetchMissingImages(status);
}

void HistoryWindowController::markStatusDeleted(const StatusIdentity &identity)
{
    m_model->markDeleted(identity);
}

void HistoryWindowController::replaceEditedStatus(const std::shared_ptr<Status> &status)
{
    if (status && m_model->replaceEdited(status)) {
        fetchMissingImages(status);
    }
}

void HistoryWindowController::fetchMissingImages(const std::shared_ptr<Status> &status)
{
    // The history shows more of a status than its drop may have (past the cut, the content
    // warning), and at its own size, so it has the store fetch every picture for its rows.
    const QPointer<HistoryWindowController> self(this);
    const std::weak_ptr<Status> weakStatus = status;
    for (const RichText::Run &run : status->attributedSpoilerOrText().runs()) {
        const std::shared_ptr<TextAttachment> attachment = run.attributes.attachment;
        if (!attachment || !attachment->tryGetImage().isNull() || !attachment->url.isValid()) {
            continue;
        }
        // The row looks the picture up in the store when drawn; nothing here keeps it.
        m_images.fetch(attachment->url, HistoryTableModel::pictureSize(), this,
                       [self, weakStatus](const std::shared_ptr<const AnimatedImage> &image) {
                           if (!image || !self) {
                               return; // a broken image keeps its empty place
                           }
                           if (const std::shared_ptr<Status> status = weakStatus.lock()) {
                               self->m_model->contentChanged(status.get());
                           }
                       });
    }
}

void HistoryWindowController::cleanOldStatuses()
{
    const QList<std::shared_ptr<Status>> &statuses = m_model->statuses();
    const QDateTime now = m_clock.currentDateTime();
    const double duration = m_settings.historyPreserveDuration();
    qsizetype expired = 0;
    while (expired < statuses.size()) {
        const QDateTime created = m_model->rowCreated(expired);
        if (!created.isValid() || static_cast<double>(created.msecsTo(now)) / 1000.0 <= duration) {
            break;
        }
        ++expired;
    }
    const qsizetype limit = std::max<qint64>(0, m_settings.historyPreserveLimit());
    const qsizetype remaining = statuses.size() - expired;
    const qsizetype excess = std::max<qsizetype>(0, remaining - limit);
    if (expired + excess > 0) {
        qCDebug(lcWindows) << "history: trimming" << expired << "expired and" << excess << "beyond the limit";
    }
    // One removal of the leading stretch: the rows below keep their selection.
    m_model->removeOldest(expired + excess);
}

const QList<std::shared_ptr<Status>> &HistoryWindowController::statuses() const
{
    return m_model->statuses();
}

Popover *HistoryWindowController::popover() const
{
    return m_popover;
}

void HistoryWindowController::showWindow()
{
    if (!isVisible()) {
        // Where the window manager puts it, but never larger than the screen.
        resize(WindowPlacement::onScreen(*this, geometry()).size());
    }
    show();
    raise();
    activateWindow();
}

void HistoryWindowController::tableViewDidDoubleClick(int clickedRow)
{
    const std::shared_ptr<Status> status = m_model->statusAt(clickedRow);
    if (!status || dynamic_cast<const DummyStatus *>(status.get()) != nullptr) {
        return;
    }
    if (m_popover.isNull()) {
        auto *popover = new Popover(this);
        popover->setContentWidget(new RainDropDetailViewController(status, m_settings, m_images, m_clock));
        connect(popover, &Popover::popoverDidClose, this, [this, popover] {
            m_popoverClosedByPressAt = popover->closingPressTimestamp();
            if (m_popover == popover) {
                popoverDidClose();
            }
        });
        m_popover = popover;
    }
    if (m_popover->isShown()) {
        Popover *open = m_popover;
        m_popover = nullptr;
        open->close();
        open->deleteLater();
        return;
    }
    const QRect cell = m_tableView->visualRect(m_model->index(clickedRow, HistoryTableModel::ContentColumn));
    const QRect anchor(m_tableView->viewport()->mapToGlobal(cell.topLeft()), cell.size());
    m_popover->showRelativeToRect(anchor, Popover::Edge::Right);
}

bool HistoryWindowController::eventFilter(QObject *watched, QEvent *event)
{
    // A press beside the open popover closes it (and Qt may hand it on to the row under the
    // cursor); the next press reaches the table as the second of a double-click, which would open
    // a popover again at once. A double-click that began by closing the popover only closes it:
    // its second press counts as a plain one.
    if (watched == m_tableView->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        auto *doubleClick = static_cast<QMouseEvent *>(event);
        if (takeDoubleClickThatClosedThePopover(doubleClick->timestamp())) {
            QMouseEvent press(QEvent::MouseButtonPress, doubleClick->position(), doubleClick->scenePosition(),
                              doubleClick->globalPosition(), doubleClick->button(), doubleClick->buttons(),
                              doubleClick->modifiers(), doubleClick->pointingDevice());
            press.setTimestamp(doubleClick->timestamp());
            QCoreApplication::sendEvent(watched, &press);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool HistoryWindowController::takeDoubleClickThatClosedThePopover(quint64 timestamp)
{
    const std::optional<quint64> closedAt = std::exchange(m_popoverClosedByPressAt, std::nullopt);
    const auto interval = static_cast<quint64>(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    // Time stamps only grow (wrapping aside, when this is simply false).
    return closedAt && timestamp >= *closedAt && timestamp - *closedAt <= interval;
}

void HistoryWindowController::popoverDidClose()
{
    if (m_popover.isNull()) {
        return;
    }
    // Closed by a click elsewhere or Escape; the next double-click makes a fresh one.
    m_popover->deleteLater();
    m_popover = nullptr;
}
