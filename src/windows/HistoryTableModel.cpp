#include "HistoryTableModel.h"

#include "ColourEmoji.h"
#include "ImageStore.h"
#include "OutsideText.h"
#include "User.h"

#include <QGuiApplication>
#include <QLocale>
#include <QRegularExpression>
#include <QtMath>

HistoryTableModel::HistoryTableModel(QObject *parent) : QAbstractTableModel(parent)
{}

QString HistoryTableModel::columnIdentifier(int column)
{
    switch (column) {
    case ContentColumn:
        return QStringLiteral("content");
    case UserColumn:
        return QStringLiteral("user");
    case TimestampColumn:
        return QStringLiteral("timestamp");
    default:
        return {};
    }
}

std::shared_ptr<Status> HistoryTableModel::statusAt(int row) const
{
    if (row < 0 || row >= m_statuses.size()) {
        return nullptr;
    }
    return m_statuses.at(row);
}

void HistoryTableModel::append(std::shared_ptr<Status> status)
{
    if (!status) {
        return;
    }
    const int row = static_cast<int>(m_statuses.size());
    beginInsertRows({}, row, row);
    m_rowCreated.append(status->objectCreated());
    m_statuses.append(std::move(status));
    endInsertRows();
}

QDateTime HistoryTableModel::rowCreated(qsizetype row) const
{
    return row >= 0 && row < m_rowCreated.size() ? m_rowCreated.at(row) : QDateTime();
}

void HistoryTableModel::rowsChanged(qsizetype row)
{
    Q_EMIT dataChanged(index(static_cast<int>(row), 0), index(static_cast<int>(row), ColumnCount - 1));
}

void HistoryTableModel::markDeleted(const StatusIdentity &identity)
{
    if (!identity.isValid()) {
        return;
    }
    for (qsizetype row = 0; row < m_statuses.size(); ++row) {
        const std::shared_ptr<Status> &status = m_statuses.at(row);
        if (status->identity() == identity) {
            status->setDeleted(true);
            rowsChanged(row);
        }
    }
}

bool HistoryTableModel::replaceEdited(const std::shared_ptr<Status> &status)
{
    if (!status || !status->identity().isValid()) {
        return false;
    }
    bool replaced = false;
    const StatusIdentity identity = status->identity();
    for (qsizetype row = 0; row < m_statuses.size(); ++row) {
        if (m_statuses.at(row)->identity() == identity && !m_statuses.at(row)->isDeleted()) {
            m_statuses[row] = status;
            rowsChanged(row);
            replaced = true;
        }
    }
    return replaced;
}

void HistoryTableModel::contentChanged(const Status *status)
{
    // Newest first: images arrive soon after their row was added.
    for (qsizetype row = m_statuses.size() - 1; row >= 0; --row) {
        if (m_statuses.at(row).get() == status) {
            const QModelIndex cell = index(static_cast<int>(row), ContentColumn);
            Q_EMIT dataChanged(cell, cell);
            return;
        }
    }
}

void HistoryTableModel::removeOldest(qsizetype count)
{
    count = std::min(count, m_statuses.size());
    if (count <= 0) {
        return;
    }
    beginRemoveRows({}, 0, static_cast<int>(count) - 1);
    m_statuses.remove(0, count);
    m_rowCreated.remove(0, count);
    endRemoveRows();
}

QSize HistoryTableModel::pictureSize()
{
    const int side = qCeil(ImageHeight * (qGuiApp != nullptr ? qGuiApp->devicePixelRatio() : 1.0));
    return {side, side};
}

RichText HistoryTableModel::contentValue(const Status &status, const ImageStore *images)
{
    // The warning rather than the text, whatever the drops do: the history is a list to scan.
    RichText content = status.attributedSpoilerOrText();
    if (images != nullptr) {
        for (const RichText::Run &run : content.runs()) {
            const std::shared_ptr<TextAttachment> &attachment = run.attributes.attachment;
            if (!attachment || !attachment->url.isValid() || !attachment->tryGetImage().isNull()) {
                continue;
            }
            const auto picture = images->cached(attachment->url, pictureSize());
            if (!picture) {
                continue;
            }
            // This cell's own attachment: the status goes on holding no picture.
            auto shown = std::make_shared<TextAttachment>(*attachment);
            shown->image = picture->firstFrame();
            shown->animation = picture->isAnimated() ? picture : nullptr;
            RichTextAttributes withPicture;
            withPicture.attachment = std::move(shown);
            content.addAttributes(run.start, run.length, withPicture);
        }
    }
    RichTextAttributes font;
    font.font = QGuiApplication::font();
    // A deleted post stays readable in the list, struck through.
    font.font->setStrikeOut(status.isDeleted());
    content.addAttributes(0, content.length(), font);
    ColourEmoji::applyTo(content, QGuiApplication::font());
    content.resizeImagesWithHeight(ImageHeight, qGuiApp != nullptr ? qGuiApp->devicePixelRatio() : 1.0);
    return content;
}

QString HistoryTableModel::userValue(const Status &status)
{
    const std::shared_ptr<User> user = status.user();
    if (!user) {
        return QStringLiteral("");
    }
    // Servers send an empty display name for users who never set one; the handle is better then.
    return user->screenName().isEmpty() ? user->username() : user->screenName();
}

QString HistoryTableModel::timestampValue(const Status &status)
{
    const QDateTime when = status.createdAt().isValid() ? status.createdAt() : status.objectCreated();
    if (!when.isValid()) {
        return QStringLiteral("");
    }
    return QLocale().toString(when.toLocalTime().time(), hoursAndMinutesFormat());
}

QString HistoryTableModel::hoursAndMinutesFormat()
{
    // Some locales' short time format carries seconds (the C locale's is "HH:mm:ss"); the history
    // shows hours and minutes only.
    static const QRegularExpression seconds(QStringLiteral("[^hHmaApPt\\s]?\\s*s+(?:[.,]z+)?"));
    QString format = QLocale().timeFormat(QLocale::ShortFormat);
    format.remove(seconds);
    return format.trimmed();
}

int HistoryTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_statuses.size());
}

int HistoryTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant HistoryTableModel::data(const QModelIndex &index, int role) const
{
    const std::shared_ptr<Status> status = index.isValid() ? statusAt(index.row()) : nullptr;
    if (!status) {
        return {};
    }
    switch (index.column()) {
    case ContentColumn:
        if (role == RichTextRole) {
            return QVariant::fromValue(contentValue(*status, m_images));
        }
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
            // Plain text for accessibility, keyboard search and the tool tip of a cut-off line.
            QString text = status->attributedSpoilerOrText().string();
            text.remove(RichText::AttachmentCharacter);
            if (status->isDeleted()) {
                //: A history row whose post its author or server removed; %1 is the post's text.
                text = tr("Deleted: %1").arg(text);
            }
            return role == Qt::ToolTipRole ? OutsideText::toolTip(text) : text;
        }
        return {};
    case UserColumn:
        if (role == RichTextRole) {
            // Display names carry emoji as often as posts do; drawn as the content is, in colour.
            RichText name(userValue(*status));
            ColourEmoji::applyTo(name, QGuiApplication::font());
            return QVariant::fromValue(name);
        }
        return role == Qt::DisplayRole ? QVariant(userValue(*status)) : QVariant();
    case TimestampColumn:
        return role == Qt::DisplayRole ? QVariant(timestampValue(*status)) : QVariant();
    default:
        return role == Qt::DisplayRole ? QVariant(QStringLiteral("")) : QVariant();
    }
}

QVariant HistoryTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal) {
        return {};
    }
    if (role == ColumnIdentifierRole) {
        return columnIdentifier(section);
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    switch (section) {
    case ContentColumn:
        return tr("Content");
    case UserColumn:
        return tr("User");
    case TimestampColumn:
        return tr("Time");
    default:
        return {};
    }
}

Qt::ItemFlags HistoryTableModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}
