#include "LXMastodonList.h"

#include <QJsonValue>

LXMastodonList::LXMastodonList(QString listId, QString title) : m_listId(std::move(listId)), m_title(std::move(title))
{}

LXMastodonList::LXMastodonList(const QJsonObject &json)
    : m_listId(json.value(QLatin1String("id")).toString()), m_title(json.value(QLatin1String("title")).toString())
{}
