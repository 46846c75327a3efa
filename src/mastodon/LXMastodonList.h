#pragma once

#include <QJsonObject>
#include <QString>

// One of the user's lists, as "/api/v1/lists" gives it. A plain value.
class LXMastodonList
{
public:
    LXMastodonList() = default;
    LXMastodonList(QString listId, QString title);
    // Reads "id" and "title".
    explicit LXMastodonList(const QJsonObject &json);

    QString listId() const { return m_listId; }
    QString title() const { return m_title; }

private:
    QString m_listId;
    QString m_title;
};
