#pragma once

#include <QIcon>
#include <QMetaType>
#include <QString>
#include <QStyledItemDelegate>

// One row of the preferences window's account list: what the row shows of an account. A plain
// value, rebuilt with the list.
struct SettingAccountCellObject
{
    bool isConnected = false;
    bool needsAuthentication = false;
    QIcon serviceImage;
    QString accountName;
};
Q_DECLARE_METATYPE(SettingAccountCellObject)

// Paints the rows of the account list (44 px high): the service image, the account name and, below
// it, the connection status as an image and a text. The list reads each row's
// `SettingAccountCellObject` from `CellObjectRole`. Owned by the list view it is set on.
class SettingAccountCellView : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int CellObjectRole = Qt::UserRole + 1;
    static constexpr int RowHeight = 44;

    explicit SettingAccountCellView(QObject *parent = nullptr);

    // "Need authentication", "Connected" or "Disconnected", localized.
    static QString statusText(const SettingAccountCellObject &object);
    // The desktop theme's status icon, or a drawn one when the theme has none.
    static QIcon statusImage(const SettingAccountCellObject &object);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
