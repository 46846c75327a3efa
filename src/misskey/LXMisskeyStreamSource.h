#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariantMap>

// One channel a Misskey account subscribes on its stream: a timeline, the main channel, or one
// antenna, user list or followed channel with its id and name. A plain value; the stored form
// (`dictionaryRepresentation`) is what saved accounts hold, so the type numbers and texts are fixed.
class LXMisskeyStreamSource
{
public:
    enum Type : unsigned
    {
        Global = 0,
        Local = 1,
        Home = 2,
        Hybrid = 3,
        Main = 4,
        Antenna = 5,
        UserList = 6,
        Channel = 7,
    };

    LXMisskeyStreamSource() = default;
    explicit LXMisskeyStreamSource(unsigned type) : m_type(type) {}
    // From a stored map: the kind by its exact "type" text, for antennas, lists and channels the id
    // and name too. Any other "type", or none, gives the global timeline without ids.
    static LXMisskeyStreamSource fromDictionary(const QVariantMap &dictionary);
    // Home, main, local, global, hybrid: what the sheet always offers, in this order.
    static QList<LXMisskeyStreamSource> defaultSources();

    unsigned type() const { return m_type; }
    void setType(unsigned type) { m_type = type; }
    QString antennaId() const { return m_antennaId; }
    void setAntennaId(const QString &id) { m_antennaId = id; }
    QString antennaName() const { return m_antennaName; }
    void setAntennaName(const QString &name) { m_antennaName = name; }
    QString userListId() const { return m_userListId; }
    void setUserListId(const QString &id) { m_userListId = id; }
    QString userListName() const { return m_userListName; }
    void setUserListName(const QString &name) { m_userListName = name; }
    QString channelId() const { return m_channelId; }
    void setChannelId(const QString &id) { m_channelId = id; }
    QString channelName() const { return m_channelName; }
    void setChannelName(const QString &name) { m_channelName = name; }

    // The stored map: "type" and, for kinds 5 to 7, their id and name; empty above 7.
    QVariantMap dictionaryRepresentation() const;
    // The localised name shown in the sheet and the detail panel.
    QString displayName() const;
    // The channel name the server knows; the global timeline above 7.
    QString channelForAPI() const;
    // The "params" of the channel's connect message (an absent id is sent as empty text).
    QJsonObject connectParams() const;

    // Equal when the stored maps are: names count as well as ids.
    bool operator==(const LXMisskeyStreamSource &other) const;

private:
    unsigned m_type = Global;
    QString m_antennaId;
    QString m_antennaName;
    QString m_userListId;
    QString m_userListName;
    QString m_channelId;
    QString m_channelName;
};

size_t qHash(const LXMisskeyStreamSource &source, size_t seed = 0);
