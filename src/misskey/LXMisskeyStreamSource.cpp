#include "LXMisskeyStreamSource.h"

#include <QCoreApplication>
#include <QHash>

#include <array>

namespace {

// Stored "type" text and channel name, indexed by type.
constexpr std::array<const char *, 8> storedNames = {"global", "local",   "home",     "hybrid",
                                                     "main",   "antenna", "userList", "channel"};
constexpr std::array<const char *, 8> channelNames = {
    "globalTimeline", "localTimeline", "homeTimeline", "hybridTimeline", "main", "antenna", "userList", "channel"};

const QString kType = QStringLiteral("type");
const QString kAntennaId = QStringLiteral("antennaId");
const QString kAntennaName = QStringLiteral("antennaName");
const QString kUserListId = QStringLiteral("userListId");
const QString kUserListName = QStringLiteral("userListName");
const QString kChannelId = QStringLiteral("channelId");
const QString kChannelName = QStringLiteral("channelName");

QString tr(const char *text)
{
    return QCoreApplication::translate("LXMisskeyStreamSource", text);
}

} // namespace

LXMisskeyStreamSource LXMisskeyStreamSource::fromDictionary(const QVariantMap &dictionary)
{
    LXMisskeyStreamSource source;
    const QVariant type = dictionary.value(kType);
    if (type.typeId() != QMetaType::QString) {
        return source;
    }
    const QString text = type.toString();
    for (unsigned kind = 0; kind < storedNames.size(); ++kind) {
        if (text == QLatin1String(storedNames[kind])) {
            source.m_type = kind;
            break;
        }
    }
    switch (source.m_type) {
    case Antenna:
        source.m_antennaId = dictionary.value(kAntennaId).toString();
        source.m_antennaName = dictionary.value(kAntennaName).toString();
        break;
    case UserList:
        source.m_userListId = dictionary.value(kUserListId).toString();
        source.m_userListName = dictionary.value(kUserListName).toString();
        break;
    case Channel:
        source.m_channelId = dictionary.value(kChannelId).toString();
        source.m_channelName = dictionary.value(kChannelName).toString();
        break;
    default:
        break;
    }
    return source;
}

QList<LXMisskeyStreamSource> LXMisskeyStreamSource::defaultSources()
{
    return {LXMisskeyStreamSource(Home), LXMisskeyStreamSource(Main), LXMisskeyStreamSource(Local),
            LXMisskeyStreamSource(Global), LXMisskeyStreamSource(Hybrid)};
}

QVariantMap LXMisskeyStreamSource::dictionaryRepresentation() const
{
    if (m_type >= storedNames.size()) {
        return {};
    }
    QVariantMap map{{kType, QString::fromLatin1(storedNames[m_type])}};
    switch (m_type) {
    case Antenna:
        map.insert(kAntennaId, m_antennaId);
        map.insert(kAntennaName, m_antennaName);
        break;
    case UserList:
        map.insert(kUserListId, m_userListId);
        map.insert(kUserListName, m_userListName);
        break;
    case Channel:
        map.insert(kChannelId, m_channelId);
        map.insert(kChannelName, m_channelName);
        break;
    default:
        break;
    }
    return map;
}

QString LXMisskeyStreamSource::displayName() const
{
    switch (m_type) {
    case Global:
        return tr("Global Timeline");
    case Local:
        return tr("Local Timeline");
    case Home:
        return tr("Home Timeline");
    case Hybrid:
        return tr("Hybrid Timeline");
    case Main:
        return tr("Main (Reply and Renote)");
    case Antenna:
        return tr("Antenna - %1").arg(m_antennaName);
    case UserList:
        return tr("List - %1").arg(m_userListName);
    case Channel:
        return tr("Channel - %1").arg(m_channelName);
    default:
        return {};
    }
}

QString LXMisskeyStreamSource::channelForAPI() const
{
    return QString::fromLatin1(m_type < channelNames.size() ? channelNames[m_type] : channelNames[Global]);
}

QJsonObject LXMisskeyStreamSource::connectParams() const
{
    switch (m_type) {
    case Antenna:
        return {{QStringLiteral("antennaId"), m_antennaId}};
    case UserList:
        return {{QStringLiteral("listId"), m_userListId}};
    case Channel:
        return {{QStringLiteral("channelId"), m_channelId}};
    default:
        return {};
    }
}

bool LXMisskeyStreamSource::operator==(const LXMisskeyStreamSource &other) const
{
    return dictionaryRepresentation() == other.dictionaryRepresentation();
}

size_t qHash(const LXMisskeyStreamSource &source, size_t seed)
{
    return qHash(source.type(), seed) ^ qHash(source.antennaId(), seed) ^ qHash(source.userListId(), seed) ^
           qHash(source.channelId(), seed);
}
